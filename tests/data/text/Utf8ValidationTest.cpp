#include "data/text/Utf8Validation.h"

#include <QStringDecoder>

#include <gtest/gtest.h>

using namespace vorn;

// The offset is where a reader should look; Qt's strict decoder agrees on valid or not.
TEST(Utf8Validation, FirstInvalidByte) {
    const std::pair<QByteArray, std::optional<qsizetype>> cases[] = {
        {"", std::nullopt},
        {"plain ascii,1\n", std::nullopt},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", std::nullopt},
        {"ab\xe9z", 2},               // Latin 1 é
        {"ab\xc0\xaf", 2},            // overlong slash
        {"\xed\xa0\x80", 0},          // a surrogate
        {"ok\xf4\x90\x80\x80", 2},    // above U+10FFFF
        {"abc\xe2\x82", 3},           // cut by the end
        {"\xe2\x82\xac\xe2(\xac", 3}, // a continuation missing
        {"x\x80", 1},                 // a lone continuation byte
    };
    for (const auto& [bytes, offset] : cases) {
        EXPECT_EQ(firstInvalidUtf8Byte(bytes), offset) << bytes.toHex().constData();
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        (void)QString(decoder.decode(bytes));
        EXPECT_EQ(decoder.hasError(), offset.has_value()) << bytes.toHex().constData();
    }
}
