/*
 * Checks the parsers that turn streamed chat replies into delta, done and error events. LineBuffer
 * splits incoming bytes into decoded lines and holds an unfinished line or UTF-8 sequence until
 * more bytes arrive or flush is called. The provider parsers emit events only when a line ends or
 * on flush. Each parser is fed whole, unterminated and in random chunks, and must give the same
 * events each way; the model-list parsers are checked as well.
 */
#include "data/assistant/AIStreamParsers.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <memory>

using namespace vorn;

namespace {

using ParserFactory = std::unique_ptr<StreamParser> (*)();

// Lets a case name a parser type as a plain function pointer that creates a fresh parser.
template <class P> std::unique_ptr<StreamParser> make() {
    return std::make_unique<P>();
}

// Feeds all the bytes in one call and then flushes, so a last line without a line feed still
// yields its events.
StreamEvents feedWhole(StreamParser& parser, const QByteArray& bytes) {
    StreamEvents events = parser.consume(bytes);
    events.append(parser.flush());
    return events;
}

// Feeds the bytes in pieces of random sizes (1..max), then flushes.
StreamEvents feedChunked(StreamParser& parser, const QByteArray& bytes, quint32 seed, int max) {
    QRandomGenerator random(seed);
    StreamEvents events;
    qsizetype at = 0;
    while (at < bytes.size()) {
        // Each piece is 1 to max bytes but never runs past the end: with 3 bytes left and a draw
        // of 5, 3 are fed.
        const qsizetype size = std::min<qsizetype>(random.bounded(1, max + 1), bytes.size() - at);
        events.append(parser.consume(QByteArrayView(bytes).sliced(at, size)));
        at += size;
    }
    events.append(parser.flush());
    return events;
}

StreamEvent delta(const char* text) {
    return StreamEvent::delta(QString::fromUtf8(text));
}

} // namespace

TEST(LineBuffer, SplitsOnLineFeedsAndStripsOneCarriageReturn) {
    LineBuffer lines;
    // A line feed ends a line and one carriage return just before it is dropped, so b\r\r\n leaves
    // b\r.
    EXPECT_EQ(lines.append("a\r\nb\r\r\n"), (QStringList{"a", "b\r"}));
    EXPECT_EQ(lines.append("c\rd"), QStringList{});
    // A lone carriage return inside a line is kept, and two line feeds give the held line and then
    // an empty one.
    EXPECT_EQ(lines.append("\n\n"), (QStringList{"c\rd", ""}));
    // Nothing is held after the last line feed, so flush gives nothing. A held lone \r flushes as
    // an empty line, stripped as it would be before a line feed, and the buffer is then empty.
    EXPECT_EQ(lines.flush(), std::nullopt);
    lines.append("\r");
    EXPECT_EQ(lines.flush(), QString());
    EXPECT_EQ(lines.flush(), std::nullopt);
}

TEST(LineBuffer, DecodesCharactersSplitAcrossAppendsAndReplacesBadBytes) {
    const QByteArray text = QString::fromUtf8("h\xc3\xa9 \xf0\x9f\x90\x98").toUtf8() + "\n";
    LineBuffer lines;
    QStringList got;
    // Feeding one byte at a time splits the two- and four-byte characters across appends, yet the
    // line decodes whole; a byte that is not valid UTF-8 becomes U+FFFD.
    for (char byte : text)
        got.append(lines.append(QByteArrayView(&byte, 1)));
    EXPECT_EQ(got, QStringList{QString::fromUtf8("h\xc3\xa9 \xf0\x9f\x90\x98")});
    EXPECT_EQ(lines.append("a\xff"
                           "b\n"),
              QStringList{QStringLiteral("a\uFFFDb")});
}

struct LineCase {
    const char* name;
    ParserFactory parser;
    const char* line;
    StreamEvents events;
};

class StreamParserLines : public testing::TestWithParam<LineCase> {};

TEST_P(StreamParserLines, ParsesOneLine) {
    const LineCase& c = GetParam();
    auto parser = c.parser();
    // Each case runs on two fresh parsers, so no state carries over between the two runs.
    EXPECT_EQ(feedWhole(*parser, QByteArray(c.line) + "\n"), c.events);
    // The same line without its line feed is parsed by flush().
    auto unterminated = c.parser();
    EXPECT_EQ(feedWhole(*unterminated, c.line), c.events);
}

// Both data: and data: followed by a space are accepted, white space around the payload is
// trimmed, and a space before data: makes the line ignored. Comment, event, ping and unparseable
// lines give no event. Empty content gives no delta for OpenAIStreamParser but an empty delta for
// AnthropicStreamParser, and for OllamaStreamParser an error field wins over content.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamParserLines,
    testing::Values(
        LineCase{"openai_delta",
                 make<OpenAIStreamParser>,
                 R"(data: {"choices":[{"delta":{"content":"Hi"}}]})",
                 {delta("Hi")}},
        LineCase{"openai_no_blank",
                 make<OpenAIStreamParser>,
                 R"(data:{"choices":[{"delta":{"content":"Hi"}}]})",
                 {delta("Hi")}},
        LineCase{"openai_done", make<OpenAIStreamParser>, "data: [DONE]", {StreamEvent::done()}},
        LineCase{"openai_done_tight_cr",
                 make<OpenAIStreamParser>,
                 "data:[DONE]\r",
                 {StreamEvent::done()}},
        LineCase{"openai_error",
                 make<OpenAIStreamParser>,
                 "data: \t{\"error\":null} ",
                 {StreamEvent::error(R"({"error":null})")}},
        LineCase{"openai_empty_content",
                 make<OpenAIStreamParser>,
                 R"(data: {"choices":[{"delta":{"content":""}}]})",
                 {}},
        LineCase{"openai_role_only",
                 make<OpenAIStreamParser>,
                 R"(data: {"choices":[{"delta":{"role":"assistant"}}]})",
                 {}},
        LineCase{"openai_null_content",
                 make<OpenAIStreamParser>,
                 R"(data: {"choices":[{"delta":{"content":null},"finish_reason":"stop"}]})",
                 {}},
        LineCase{"openai_no_choices", make<OpenAIStreamParser>, R"(data: {"choices":[]})", {}},
        LineCase{"openai_leading_space",
                 make<OpenAIStreamParser>,
                 R"( data: {"choices":[{"delta":{"content":"x"}}]})",
                 {}},
        LineCase{"openai_comment", make<OpenAIStreamParser>, ": keep-alive", {}},
        LineCase{"openai_not_json", make<OpenAIStreamParser>, "data: hello", {}},
        LineCase{"openai_array", make<OpenAIStreamParser>, "data: [1,2]", {}},
        LineCase{
            "anthropic_delta",
            make<AnthropicStreamParser>,
            R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})",
            {delta("Hi")}},
        LineCase{"anthropic_empty_delta",
                 make<AnthropicStreamParser>,
                 R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":""}})",
                 {delta("")}},
        LineCase{
            "anthropic_json_delta",
            make<AnthropicStreamParser>,
            R"(data: {"type":"content_block_delta","delta":{"type":"input_json_delta","text":"x"}})",
            {}},
        LineCase{"anthropic_stop",
                 make<AnthropicStreamParser>,
                 R"(data: {"type":"message_stop"})",
                 {StreamEvent::done()}},
        LineCase{"anthropic_error",
                 make<AnthropicStreamParser>,
                 R"(data: {"type":"error","error":{"type":"overloaded_error"}}  )",
                 {StreamEvent::error(R"({"type":"error","error":{"type":"overloaded_error"}})")}},
        LineCase{"anthropic_no_type", make<AnthropicStreamParser>, R"(data: {"delta":{}})", {}},
        LineCase{"anthropic_ping", make<AnthropicStreamParser>, R"(data: {"type":"ping"})", {}},
        LineCase{"anthropic_event_line", make<AnthropicStreamParser>, "event: message_stop", {}},
        LineCase{"ollama_delta_and_done",
                 make<OllamaStreamParser>,
                 R"({"message":{"content":"x"},"done":true})",
                 {delta("x"), StreamEvent::done()}},
        LineCase{"ollama_final",
                 make<OllamaStreamParser>,
                 R"({"message":{"content":""},"done":true})",
                 {StreamEvent::done()}},
        LineCase{"ollama_not_done",
                 make<OllamaStreamParser>,
                 R"({"message":{"content":"y"},"done":false})",
                 {delta("y")}},
        LineCase{"ollama_error_wins",
                 make<OllamaStreamParser>,
                 "  {\"error\":\"no model\",\"message\":{\"content\":\"x\"}}\t",
                 {StreamEvent::error(R"({"error":"no model","message":{"content":"x"}})")}},
        LineCase{"ollama_blank", make<OllamaStreamParser>, "   ", {}},
        LineCase{"ollama_garbage", make<OllamaStreamParser>, "{not json", {}}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(StreamParser, RandomChunkingGivesTheSameEvents) {
    // This stream mixes CRLF and blank lines, a comment, multi-byte characters, an error, [DONE]
    // and a last line without a line feed that flush must parse. Events after done are still
    // emitted.
    const QByteArray openAI =
        "data: {\"choices\":[{\"delta\":{\"content\":\"h\xc3\xa9\"}}]}\r\n\r\n"
        ": comment\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"\xf0\x9f\x90\x98\"}}]}\n"
        "data: {\"error\":{\"message\":\"slow down\"}}\n"
        "data: [DONE]\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"tail\"}}]}";
    const QByteArray ollama = "{\"message\":{\"content\":\"a\"}}\n\n{\"message\":{\"content\":"
                              "\"\xc3\xa9\"},\"done\":true}";
    const struct {
        ParserFactory parser;
        QByteArray bytes;
    } streams[] = {{make<OpenAIStreamParser>, openAI}, {make<OllamaStreamParser>, ollama}};
    for (const auto& stream : streams) {
        auto whole = stream.parser();
        const StreamEvents expected = feedWhole(*whole, stream.bytes);
        ASSERT_FALSE(expected.isEmpty());
        // Forty seeds with maximum piece sizes of 1 to 7 bytes cut lines and UTF-8 sequences at
        // many points, and each result must equal the whole-fed one.
        for (quint32 seed = 1; seed <= 40; ++seed) {
            auto parser = stream.parser();
            ASSERT_EQ(feedChunked(*parser, stream.bytes, seed, 1 + int(seed % 7)), expected)
                << "seed " << seed;
        }
    }
    // The whole-fed result is also checked against an exact list, so events lost the same way by
    // both feeding paths still fail.
    auto whole = make<OpenAIStreamParser>();
    EXPECT_EQ(feedWhole(*whole, openAI),
              (StreamEvents{StreamEvent::delta(QString::fromUtf8("h\xc3\xa9")),
                            StreamEvent::delta(QString::fromUtf8("\xf0\x9f\x90\x98")),
                            StreamEvent::error(R"({"error":{"message":"slow down"}})"),
                            StreamEvent::done(), delta("tail")}));
}

TEST(StreamParser, EventsArriveWhenTheLineFeedDoes) {
    OpenAIStreamParser parser;
    const QByteArray line = R"(data: {"choices":[{"delta":{"content":"Hi"}}]})";
    // No event comes out while the line is incomplete; the line feed releases it, and flush then
    // has nothing left.
    for (char byte : line)
        EXPECT_TRUE(parser.consume(QByteArrayView(&byte, 1)).isEmpty());
    EXPECT_EQ(parser.consume("\n"), StreamEvents{delta("Hi")});
    EXPECT_TRUE(parser.flush().isEmpty());
}

TEST(ModelLists, ReadTheNamesInOrder) {
    // ModelsList keeps entries whose id is a string, in order and including an empty id or a
    // repeat, and skips the others; OllamaModels reads name instead.
    EXPECT_EQ(
        ModelsList::parse(R"({"data":[{"id":"a"},{"name":"b"},{"id":""},{"id":3},{"id":"a"}]})"),
        (QStringList{"a", "", "a"}));
    EXPECT_EQ(
        OllamaModels::parse(R"({"models":[{"name":"llama3:8b"},{"id":"x"},{"name":"qwen"}]})"),
        (QStringList{"llama3:8b", "qwen"}));
    // An empty list is a service without models; anything that is no list is not the service.
    EXPECT_EQ(ModelsList::parse(R"({"data":[],"object":"list"})"), QStringList());
    EXPECT_EQ(OllamaModels::parse(R"({"models":[]})"), QStringList());
    // Each parser rejects the other's list shape as well as non-JSON, non-object and empty input,
    // so an empty list can be told apart from a different service.
    for (const char* bad : {"not json", "<html>", "[1]", "{}", R"({"data":{}})", R"({"models":[]})",
                            R"({"data":null})", ""})
        EXPECT_EQ(ModelsList::parse(bad), std::nullopt) << bad;
    for (const char* bad : {"not json", "[1]", R"({"data":[]})", R"({"models":"x"})", ""})
        EXPECT_EQ(OllamaModels::parse(bad), std::nullopt) << bad;
}
