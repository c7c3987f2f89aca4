/*
 * Checks jsonString, which turns a QString into a quoted JSON string literal. A table pins the
 * exact escapes, and a second test feeds the output through Qt's JSON reader to show the text
 * comes back unchanged.
 */
#include "core/JSONString.h"

#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace vorn;

TEST(JSONString, EscapesQuotesBackslashesAndControlCharacters) {
    const struct {
        QString text;
        QString literal;
    } cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {QString(QChar(0)) + QChar(0x1f) + QChar(0x0b), R"("\u0000\u001f\u000b")"},
        {"/ \x7f", "\"/ \x7f\""},
        {"größe 😀", "\"größe 😀\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonString(c.text), c.literal) << c.text.toStdString();
}

// Qt's JSON reader is the judge: every code unit below U+0080 and a surrogate pair read back as
// they went in.
TEST(JSONString, ReadsBackAsTheSameText) {
    QString text;
    for (char16_t c = 0; c < 0x80; ++c)
        text += QChar(c);
    text += QStringLiteral("é😀");
    const QByteArray document = "[" + jsonString(text).toUtf8() + "]";
    QJsonParseError error;
    const QJsonArray array = QJsonDocument::fromJson(document, &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(array.at(0).toString(), text);
}
