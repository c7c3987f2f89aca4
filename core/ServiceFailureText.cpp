#include "core/ServiceFailureText.h"

#include "core/UnicodeText.h"

#include <QRegularExpression>

#include <algorithm>

namespace vorn {

namespace {

// The titles of error pages use few entities; numeric ones cover the rest.
QString decodeEntities(const QString& text) {
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|"
                                                          "[a-zA-Z]{2,6});"));
    QString decoded;
    qsizetype from = 0;
    auto match = entity.globalMatch(text);
    while (match.hasNext()) {
        const QRegularExpressionMatch found = match.next();
        decoded += QStringView(text).mid(from, found.capturedStart() - from);
        from = found.capturedEnd();
        const QString name = found.captured(1);
        char32_t code = 0;
        if (name.startsWith(u"#x") || name.startsWith(u"#X"))
            code = name.mid(2).toUInt(nullptr, 16);
        else if (name.startsWith(u'#'))
            code = name.mid(1).toUInt();
        else if (name == u"amp")
            code = u'&';
        else if (name == u"lt")
            code = u'<';
        else if (name == u"gt")
            code = u'>';
        else if (name == u"quot")
            code = u'"';
        else if (name == u"apos")
            code = u'\'';
        else if (name == u"nbsp")
            code = u' ';
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            decoded += found.captured(0); // unknown: as it stands
        else
            decoded += QString::fromUcs4(&code, 1);
    }
    decoded += QStringView(text).mid(from);
    return decoded;
}

bool isNameCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'-';
}

// Whether the element name `name` stands at `at` (after "<" or "</"), in any case, and ends there.
bool nameAt(QStringView page, qsizetype at, QLatin1StringView name) {
    if (!page.sliced(at).startsWith(name, Qt::CaseInsensitive))
        return false;
    const qsizetype end = at + name.size();
    return end == page.size() || !isNameCharacter(page[end]);
}

// The first end tag "</name>" (blanks allowed before its '>') from `from` on: where it starts and
// where it ends. Each search starts where the last one failed, so the page is read once.
struct EndTag {
    qsizetype start;
    qsizetype end;
};
std::optional<EndTag> endTag(QStringView page, qsizetype from, QLatin1StringView name) {
    for (qsizetype at = page.indexOf(u"</", from); at >= 0; at = page.indexOf(u"</", at + 2)) {
        if (!nameAt(page, at + 2, name))
            continue;
        qsizetype end = at + 2 + name.size();
        while (end < page.size() && page[end].isSpace())
            ++end;
        if (end < page.size() && page[end] == u'>')
            return EndTag{at, end + 1};
    }
    return std::nullopt;
}

// The markup between <title …> and </title>, when the page has both.
std::optional<QStringView> titleOf(QStringView page) {
    static constexpr QLatin1StringView title("title");
    for (qsizetype at = page.indexOf(u'<'); at >= 0; at = page.indexOf(u'<', at + 1)) {
        if (!nameAt(page, at + 1, title))
            continue;
        // The first title element decides: a later one could only close where this one does.
        const qsizetype open = page.indexOf(u'>', at);
        if (open < 0)
            return std::nullopt;
        const std::optional<EndTag> close = endTag(page, open + 1, title);
        if (!close)
            return std::nullopt;
        return page.sliced(open + 1, close->start - open - 1);
    }
    return std::nullopt;
}

// The text a page shows: scripts, styles and comments dropped (one left open hides the rest, as
// it does in a browser), each other tag a blank. One pass: every search goes forward from where
// the last one stopped, and once no '>' follows, none is looked for again.
QString visibleText(QStringView page) {
    static constexpr QLatin1StringView hiddenElements[] = {QLatin1StringView("script"),
                                                           QLatin1StringView("style")};
    QString visible;
    bool tagEndsLeft = true;
    qsizetype at = 0;
    while (at < page.size()) {
        const qsizetype open = page.indexOf(u'<', at);
        visible += page.sliced(at, (open < 0 ? page.size() : open) - at);
        if (open < 0)
            break;
        at = open;
        if (page.sliced(at).startsWith(u"<!--")) {
            const qsizetype end = page.indexOf(u"-->", at + 4);
            if (end < 0)
                break;
            at = end + 3;
            continue;
        }
        const auto hidden =
            std::find_if(std::begin(hiddenElements), std::end(hiddenElements),
                         [&](QLatin1StringView name) { return nameAt(page, at + 1, name); });
        if (hidden != std::end(hiddenElements)) {
            const std::optional<EndTag> close = endTag(page, at + 1 + hidden->size(), *hidden);
            if (!close)
                break;
            at = close->end;
            continue;
        }
        const qsizetype end = tagEndsLeft ? page.indexOf(u'>', at + 1) : -1;
        if (end < 0) { // a '<' that opens no tag is text
            tagEndsLeft = false;
            visible += page[at++];
            continue;
        }
        visible += u' ';
        at = end + 1;
    }
    return visible;
}

} // namespace

std::optional<QString> ServiceFailureText::htmlPageTitle(QStringView body) {
    const QStringView page = body.first(wholeCharactersLength(body, scannedLength));
    // A page begins with markup; JSON or plain text that mentions a tag is no page.
    const QString start =
        page.first(std::min<qsizetype>(page.size(), 1024)).trimmed().toString().toLower();
    if (!start.startsWith(u'<') ||
        !(start.contains(QStringLiteral("<html")) ||
          start.contains(QStringLiteral("<!doctype html")) ||
          start.contains(QStringLiteral("<head")) || start.contains(QStringLiteral("<title"))))
        return std::nullopt;
    // A title is a line; one that goes on is cut where a reader stops.
    constexpr qsizetype longest = 200;
    const auto shown = [](QStringView markup) {
        QString text = decodeEntities(markup.toString()).simplified();
        if (text.size() > longest)
            text = text.left(wholeCharactersLength(text, longest - 1)) + u'…';
        return text;
    };
    if (const std::optional<QStringView> title = titleOf(page))
        return shown(*title);
    // No title: the words the page shows, without its scripts, styles and tags.
    return shown(visibleText(page));
}

QString ServiceFailureText::hostNotFound(const QString& host) {
    return QStringLiteral("Host ") + host + QStringLiteral(" not found");
}

QString ServiceFailureText::connectionRefused(const QUrl& url) {
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    return QStringLiteral("Connection refused by %1 port %2").arg(url.host()).arg(port);
}

} // namespace vorn
