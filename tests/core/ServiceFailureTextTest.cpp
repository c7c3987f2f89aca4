#include "core/ServiceFailureText.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace vorn;

TEST(ServiceFailureText, AnErrorPageIsSummedUpByItsTitleOrItsWords) {
    const struct {
        const char* page;
        std::optional<QString> shown;
    } cases[] = {
        {"<html><head><title>502 Bad Gateway</title></head><body>x</body></html>",
         "502 Bad Gateway"},
        {"<HTML><TITLE lang=en>Gone &amp; away</TITLE  ></HTML>", "Gone & away"},
        // A title element that never closes gives none: the page's words are shown.
        {"<html><title>Half<body>Words</body>", "Half Words"},
        // Only an element named title is one.
        {"<html><titlebar>Not a title</titlebar><p>Shown</p>", "Not a title Shown"},
        {"<html><style>p{}</style><p>A</p><script >x()</script ><!-- c --><p>B</p>", "A B"},
        // A script, style or comment left open hides the rest, as in a browser.
        {"<html><p>Shown</p><script>hidden()", "Shown"},
        {"<html><p>Shown</p><!-- hidden", "Shown"},
        {"<html><p>Shown</p><scripts>x</scripts>", "Shown x"},
        // A '<' that opens no tag is text.
        {"<html><p>1 < 2", "1 < 2"},
        {"<html><body></body></html>", ""},
        {"{\"error\":\"<html>\"}", std::nullopt},
        {"plain text", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServiceFailureText::htmlPageTitle(QString::fromUtf8(c.page)), c.shown) << c.page;

    const QString longTitle = QString(300, u'x');
    EXPECT_EQ(ServiceFailureText::htmlPageTitle("<title>" + longTitle + "</title>"),
              QString(199, u'x') + u'…');
}

// A cut falls between characters: a character of two UTF-16 units that a cut would split is left
// out whole, at the end of a long title and at the end of the part of a page that is read.
TEST(ServiceFailureText, ACutNeverSplitsACharacter) {
    const QString emoji = QStringLiteral("\U0001F600");
    const QString title = QString(198, u'x') + emoji + QString(100, u'y');
    EXPECT_EQ(ServiceFailureText::htmlPageTitle("<title>" + title + "</title>"),
              QString(198, u'x') + u'…');

    const QString start = QStringLiteral("<html>") +
                          QString(ServiceFailureText::scannedLength - 9, u' ') +
                          QStringLiteral("ab");
    ASSERT_EQ(start.size(), ServiceFailureText::scannedLength - 1);
    EXPECT_EQ(ServiceFailureText::htmlPageTitle(start + emoji + QStringLiteral("</html>")), "ab");
}

// Pages made to be slow to read: each takes a moment, since only the start of a page is read and
// every part of that once (a megabyte of "<script>" took minutes when each unclosed one was
// followed to the end of the page).
TEST(ServiceFailureText, HostilePagesAreReadInLinearTime) {
    const qsizetype size = 1024 * 1024;
    const struct {
        const char* name;
        QString start;
        QString repeated;
        QString shown;
    } cases[] = {
        {"unclosed scripts", "<html>", "<script>", ""},
        {"unclosed styles", "<html>", "<style>x", ""},
        {"unclosed comments", "<html><p>a</p>", "<!--", "a"},
        {"end tags that end nothing", "<html><script>", "</script", ""},
        {"titles that never close", "", "<title >", ""},
        {"tags that never close", "<html>", "<", QString(199, u'<') + u'…'},
        {"entities", "<html>", "&amp;&#", QStringLiteral("&&#").repeated(67).left(199) + u'…'},
    };
    for (const auto& c : cases) {
        const QString page = c.start + c.repeated.repeated(size / c.repeated.size());
        QElapsedTimer timer;
        timer.start();
        const std::optional<QString> shown = ServiceFailureText::htmlPageTitle(page);
        EXPECT_LT(timer.elapsed(), 500) << c.name;
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}
