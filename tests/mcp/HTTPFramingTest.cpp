/*
 * Tests HTTPFraming::parse, which turns a byte buffer into one of three verdicts: a whole request,
 * incomplete, or invalid. Fixed tables pin the rules for the request line, headers,
 * Content-Length, keep-alive and the size limit. A randomized round checks the contract a listener
 * relies on: feeding the same bytes in arbitrary chunks reaches the same first verdict that is not
 * incomplete as parsing them all at once.
 */
#include "mcp/HTTPFraming.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

using Kind = HTTPParseResult::Kind;

// A complete request whose body is the two bytes "{}".
const QByteArray simple = "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";

// Defaults to the production size limit.
HTTPParseResult parse(const QByteArray& data, qint64 max = HTTPFraming::defaultMaxRequestSize) {
    return HTTPFraming::parse(data, max);
}

// Fails the test on any verdict other than a request, but still returns an empty request so that
// the caller's checks run.
ParsedHTTPRequest parsedRequest(const QByteArray& data) {
    const HTTPParseResult result = parse(data);
    EXPECT_EQ(result.kind, Kind::request) << data.toStdString();
    return result.request.value_or(ParsedHTTPRequest{});
}

} // namespace

namespace vorn {
// A googletest printer, placed in namespace vorn so argument-dependent lookup finds it. Failed
// comparisons then show the verdict and request summary instead of raw bytes.
void PrintTo(const HTTPParseResult& result, std::ostream* out) {
    *out << (result.kind == Kind::request      ? "request"
             : result.kind == Kind::incomplete ? "incomplete"
                                               : "invalid");
    if (result.request)
        *out << " " << result.request->method.toStdString() << " body "
             << result.request->body.size() << " keepAlive " << result.request->keepAlive;
}
} // namespace vorn

TEST(HTTPFraming, SimplePostAndWhatFollowsIt) {
    const ParsedHTTPRequest request = parsedRequest(simple);
    EXPECT_EQ(request.method, "POST");
    // Header names are stored lowercased; lookups by name are exact.
    EXPECT_EQ(request.headers, (QMap<QString, QString>{{"content-length", "2"}}));
    EXPECT_EQ(request.body, "{}");
    EXPECT_TRUE(request.keepAlive);
    EXPECT_EQ(request.header("content-length"), "2");
    EXPECT_EQ(request.header("Content-Length"), std::nullopt); // no case folding on lookup

    // Dropping the last body byte makes the request incomplete.
    EXPECT_EQ(parse(simple.chopped(1)), HTTPParseResult::needMore());
    // Bytes after the body belong to no request.
    EXPECT_EQ(parse(simple + "GET"), parse(simple));
}

TEST(HTTPFraming, OutcomeTable) {
    struct Case {
        const char* name;
        QByteArray data;
        Kind expected;
    };
    const QByteArray bad = "POST /mcp HTTP/1.1\r\nX: \xC3\x28\r\n\r\n";
    // The head ends only at CR LF CR LF. An empty first line or a missing target is invalid, and
    // so is a head that is not valid UTF-8, including truncated and surrogate encodings. The
    // version may be missing.
    const std::vector<Case> cases{
        {"empty buffer", "", Kind::incomplete},
        {"head without its end", "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n", Kind::incomplete},
        {"bare LF line ends never end the head", "POST /mcp HTTP/1.1\n\n{}", Kind::incomplete},
        {"empty first line", "\r\n\r\n", Kind::invalid},
        {"leading CR LF", "\r\nPOST /mcp HTTP/1.1\r\n\r\n", Kind::invalid},
        {"method alone", "POST\r\n\r\n", Kind::invalid},
        {"method and target only", "post /mcp\r\n\r\n", Kind::request},
        {"head not UTF-8", bad, Kind::invalid},
        {"truncated UTF-8 sequence in head", "POST /\xE2\x82 HTTP/1.1\r\n\r\n", Kind::invalid},
        {"surrogate encoded in head", "POST /\xED\xA0\x80 HTTP/1.1\r\n\r\n", Kind::invalid},
        {"line without colon is skipped", "POST / HTTP/1.1\r\nnonsense\r\n\r\n", Kind::request},
        {"body shorter than announced", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345",
         Kind::incomplete},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.data).kind, c.expected) << c.name;
}

TEST(HTTPFraming, ContentLengthSyntaxAndRange) {
    struct Case {
        const char* value;
        std::optional<qsizetype> bodyLength; // nothing: invalid
    };
    // An optional single plus sign, leading zeros and surrounding Unicode spaces are accepted, and
    // "-0" is read as 0. The digits must be ASCII. Values above the size limit are invalid even
    // when they fit in 64 bits.
    const std::vector<Case> cases{
        {"2", 2},
        {"+2", 2},
        {"  2\t", 2},
        {"0", 0},
        {"-0", 0},
        {"002", 2},
        {"\xC2\xA0"
         "2",
         2}, // no-break space is a space separator, so it is trimmed
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"2 bytes", std::nullopt},
        {"2 2", std::nullopt},
        {"0x2", std::nullopt},
        {"+", std::nullopt},
        {"++2", std::nullopt},
        {"\xD9\xA2", std::nullopt},             // ARABIC-INDIC DIGIT TWO is not an ASCII digit
        {"9223372036854775807", std::nullopt},  // beyond the limit
        {"9223372036854775808", std::nullopt},  // beyond 64 bits
        {"-9223372036854775808", std::nullopt}, // fits, but negative
        {"99999999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        const QByteArray data =
            QByteArray("POST / HTTP/1.1\r\nContent-Length:") + c.value + "\r\n\r\n{}";
        const HTTPParseResult result = parse(data);
        if (c.bodyLength) {
            ASSERT_EQ(result.kind, Kind::request) << c.value;
            // The expected body is "{}" cut to the announced length, so with length 0 the trailing
            // bytes are ignored.
            EXPECT_EQ(result.request->body, QByteArray("{}").left(*c.bodyLength)) << c.value;
        } else {
            EXPECT_EQ(result.kind, Kind::invalid) << c.value;
        }
    }
}

TEST(HTTPFraming, SizeLimitComesFirstAndIsInclusive) {
    // The limit is checked against the whole buffer before anything else: a buffer equal to the
    // limit is served, while one byte more is invalid.
    const qint64 max = simple.size();
    EXPECT_EQ(parse(simple, max).kind, Kind::request);
    EXPECT_EQ(parse(simple + "x", max).kind, Kind::invalid); // even though the request is whole

    // A head that never ends is incomplete until the buffer passes the limit.
    const QByteArray endless = "POST / HTTP/1.1\nX: y\n" + QByteArray(100, 'a');
    EXPECT_EQ(parse(endless, endless.size()).kind, Kind::incomplete);
    EXPECT_EQ(parse(endless + "a", endless.size()).kind, Kind::invalid);

    // An announced length equal to the limit passes the range test; one more byte does not.
    const QByteArray head = "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n";
    // A Content-Length equal to the limit waits for the body, while one above it is invalid before
    // any body arrives.
    EXPECT_EQ(parse(head, 100).kind, Kind::incomplete);
    const QByteArray over = "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n";
    EXPECT_EQ(parse(over, 100).kind, Kind::invalid);

    // The real limit: a 1 MiB buffer is served, one byte more is not.
    const QByteArray prefix = "POST / HTTP/1.1\r\nContent-Length: ";
    const qint64 mib = HTTPFraming::defaultMaxRequestSize;
    // The prefix is 33 bytes, so bodySize = 1048576 - 33 - 7 - 4 = 1048532. That number has 7
    // digits, and with the 4-byte blank line the buffer is exactly 1 MiB.
    qint64 bodySize = mib - prefix.size() - 7 - 4; // 7 digits of the length
    const QByteArray full =
        prefix + QByteArray::number(bodySize) + "\r\n\r\n" + QByteArray(bodySize, 'b');
    ASSERT_EQ(full.size(), mib);
    EXPECT_EQ(parse(full).kind, Kind::request);
    EXPECT_EQ(parse(full + "b").kind, Kind::invalid);
}

TEST(HTTPFraming, RequestLine) {
    struct Case {
        const char* line;
        const char* method;
        bool keepAlive;
    };
    // The method is uppercased with full Unicode case mapping (ß becomes SS). Only spaces split
    // the line, so a tab stays inside the method. A missing version counts as HTTP/1.1 and extra
    // tokens are ignored. Keep-alive needs the exact text "HTTP/1.1".
    const std::vector<Case> cases{
        {"POST /mcp HTTP/1.1", "POST", true},
        {"   post    /mcp    HTTP/1.1   ", "POST", true},
        {"post /mcp", "POST", true}, // version taken as HTTP/1.1
        {"POST /mcp HTTP/1.1 extra", "POST", true},
        {"POST /mcp HTTP/1.0", "POST", false},
        {"POST /mcp http/1.1", "POST", false},       // version compared case-sensitively
        {"POST\t/mcp HTTP/1.1", "POST\t/MCP", true}, // a tab does not separate
        {"stra\xC3\x9F"
         "e /",
         "STRASSE", true}, // full case mapping
    };
    for (const Case& c : cases) {
        const ParsedHTTPRequest request = parsedRequest(QByteArray(c.line) + "\r\n\r\n");
        EXPECT_EQ(request.method, QString::fromUtf8(c.method)) << c.line;
        EXPECT_EQ(request.keepAlive, c.keepAlive) << c.line;
    }
}

TEST(HTTPFraming, ConnectionHeaderAndKeepAlive) {
    struct Case {
        const char* version;
        const char* connection; // nullptr: no header
        bool keepAlive;
    };
    // HTTP/1.1 keeps the connection alive unless the trimmed value is "close" in any case. A comma
    // list is compared whole. Other versions never keep alive.
    const std::vector<Case> cases{
        {"HTTP/1.1", nullptr, true},
        {"HTTP/1.1", "keep-alive", true},
        {"HTTP/1.1", "Close", false},
        {"HTTP/1.1", "  CLOSE  ", false},
        {"HTTP/1.1", "keep-alive, close", true}, // lists are not read
        {"HTTP/1.0", nullptr, false},
        {"HTTP/1.0", "keep-alive", false},
        {"HTTP/2", nullptr, false},
    };
    for (const Case& c : cases) {
        QByteArray data = QByteArray("POST / ") + c.version + "\r\n";
        if (c.connection)
            data += QByteArray("Connection: ") + c.connection + "\r\n";
        data += "\r\n";
        EXPECT_EQ(parsedRequest(data).keepAlive, c.keepAlive)
            << c.version << " " << (c.connection ? c.connection : "-");
    }
}

TEST(HTTPFraming, HeaderLines) {
    // A later duplicate replaces an earlier one. Names are trimmed and lowercased, and values are
    // trimmed. An empty name is kept, while a line without a colon is dropped.
    const ParsedHTTPRequest request = parsedRequest("POST / HTTP/1.1\r\n"
                                                    "Authorization: Bearer first\r\n"
                                                    "authorization:   Bearer second \t\r\n"
                                                    "  Origin\t : http://127.0.0.1:5000\r\n"
                                                    "X-Empty:\r\n"
                                                    ": no name\r\n"
                                                    "no colon here\r\n"
                                                    "X-Odd: a\rb\nc\r\n"
                                                    "\r\n");
    const QMap<QString, QString> expected{
        {"authorization", "Bearer second"},
        {"origin", "http://127.0.0.1:5000"}, // value keeps the colons after the first
        {"x-empty", ""},
        {"", "no name"},
        {"x-odd", "a\rb\nc"}, // lone CR and LF do not end a line
    };
    EXPECT_EQ(request.headers, expected);
}

TEST(HTTPFraming, BodyIsNeverDecoded) {
    // The body is taken by length as raw bytes, including NUL and CR LF CR LF.
    const QByteArray body("\xff\x00\xfe\r\n\r\n", 7);
    const ParsedHTTPRequest request =
        parsedRequest("POST / HTTP/1.1\r\nContent-Length: 7\r\n\r\n" + body);
    EXPECT_EQ(request.body, body);
}

// The listener frames after every chunk; however the bytes are cut, the first verdict that is
// not "incomplete" must be the one the whole buffer gives.
TEST(HTTPFraming, RandomRechunkingMatchesWholeRequests) {
    // A fixed seed makes every round reproducible.
    QRandomGenerator random(20261214);
    const auto randomText = [&random](int maxLength) {
        QByteArray text;
        const int length = random.bounded(maxLength + 1);
        for (int i = 0; i < length; ++i)
            text += char(random.bounded(0x21, 0x7f));
        return text;
    };

    for (int round = 0; round < 1000; ++round) {
        QByteArray data = random.bounded(4) == 0 ? "GET" : "POST";
        // Colons in the random target and header names are replaced, so random text cannot add
        // header separators.
        data += " /" + randomText(10).replace(':', '/') + " HTTP/1." +
                QByteArray::number(random.bounded(2)) + "\r\n";
        const int headerCount = random.bounded(5);
        for (int i = 0; i < headerCount; ++i)
            data += "X-" + randomText(8).replace(':', '-') + ": " + randomText(30) + "\r\n";
        if (random.bounded(3) == 0)
            data += "Connection: close\r\n";
        QByteArray body;
        for (int i = random.bounded(3000); i > 0; --i)
            body += char(random.bounded(256)); // any bytes, CR LF CR LF included by chance
        // One round in ten announces 5 bytes more than are sent. The whole buffer is then
        // incomplete, and the chunked feed must also end incomplete.
        const bool mislabelled = random.bounded(10) == 0;
        data += "Content-Length: " + QByteArray::number(body.size() + (mislabelled ? 5 : 0)) +
                "\r\n\r\n" + body;
        // A buffer over the limit is refused as a whole; bytes behind a complete request only
        // matter when they arrive in the same chunk, so the two are not mixed here.
        qint64 max = 1048576;
        // One round in eight sets the limit just below the buffer size, so the whole buffer is
        // invalid. Of the other rounds, half append a second request.
        if (random.bounded(8) == 0)
            max = data.size() - 1 - random.bounded(20);
        else if (random.bounded(2) == 0)
            data += "POST / HTTP/1.1\r\n\r\n"; // a second request behind the first
        const HTTPParseResult whole = HTTPFraming::parse(data, max);

        QByteArray buffer;
        HTTPParseResult verdict = HTTPParseResult::needMore();
        qsizetype offset = 0;
        // Chunks are 1 to 8 or 1 to 700 bytes. Feeding stops at the first verdict that is not
        // incomplete, so any later bytes are never seen.
        while (offset < data.size() && verdict.kind == Kind::incomplete) {
            const qsizetype chunk = std::min<qsizetype>(
                data.size() - offset, 1 + random.bounded(random.bounded(2) ? 8 : 700));
            buffer += data.mid(offset, chunk);
            offset += chunk;
            verdict = HTTPFraming::parse(buffer, max);
        }
        ASSERT_EQ(verdict, whole) << "round " << round;
        // A limit above 1048575 means the default was kept. In those rounds, with an honest
        // length, the body must come back unchanged.
        if (!mislabelled && max > 1048575) {
            ASSERT_EQ(whole.kind, Kind::request) << "round " << round;
            ASSERT_EQ(whole.request->body, body) << "round " << round;
        }
    }
}
