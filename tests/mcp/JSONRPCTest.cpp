/*
 * Checks the JSON-RPC layer in three parts. JSONRPCRequest::parse sorts a body into a request or
 * one of two failures. The id rules turn JSON ids into string ids or 64-bit number ids.
 * JSONRPCResponse builds the compact envelopes that are sent back. The helpers unwrap the variant
 * that parse returns, so each case reads as one expectation; requestOf also records a failed
 * expectation when parse refuses a body, and objectOf does the same when an envelope is not valid
 * JSON.
 */
#include "mcp/JSONRPC.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

using Failure = JSONRPCRequest::Failure;

// Yields the failure when parse refuses the body and nullopt when it accepts it, so a case that
// expects a failure also fails on an accepted body.
std::optional<Failure> failureOf(const QByteArray& body) {
    const auto parsed = JSONRPCRequest::parse(body);
    if (const auto* failure = std::get_if<Failure>(&parsed))
        return *failure;
    return std::nullopt;
}

JSONRPCRequest requestOf(const QByteArray& body) {
    const auto parsed = JSONRPCRequest::parse(body);
    EXPECT_TRUE(std::holds_alternative<JSONRPCRequest>(parsed)) << body.toStdString();
    if (const auto* request = std::get_if<JSONRPCRequest>(&parsed))
        return *request;
    // Reached only after the expectation above has failed; the default request lets the caller's
    // own checks go on instead of stopping the test.
    return {};
}

QJsonObject objectOf(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << body.toStdString();
    return document.object();
}

} // namespace

// By these cases, a body that is not a JSON object or array, or that has text after its value, is
// notJSON. Well-formed JSON of the wrong shape is notARequest: an array, a missing, empty or
// non-string method, a jsonrpc member other than the string "2.0", a response, or an id that is
// neither string nor number.
TEST(JSONRPCRequest, RefusedBodies) {
    struct Case {
        QByteArray body;
        Failure expected;
    };
    // The lone 0xff byte cannot occur in UTF-8, so that body counts as not JSON even though its
    // structure is sound.
    const std::vector<Case> cases{
        {"", Failure::notJSON},
        {"abc", Failure::notJSON},
        {"42", Failure::notJSON},
        {"\"ping\"", Failure::notJSON},
        {"null", Failure::notJSON},
        {R"({"method":"ping"} trailing)", Failure::notJSON},
        {"{\"method\":\"p\xffing\"}", Failure::notJSON},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", Failure::notARequest},
        {"{}", Failure::notARequest},
        {R"({"id":1})", Failure::notARequest},
        {R"({"id":1,"method":""})", Failure::notARequest},
        {R"({"id":1,"method":7})", Failure::notARequest},
        {R"({"id":1,"method":null})", Failure::notARequest},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", Failure::notARequest},
        {R"({"jsonrpc":2,"id":1,"method":"ping"})", Failure::notARequest},
        {R"({"jsonrpc":null,"id":1,"method":"ping"})", Failure::notARequest},
        {R"({"jsonrpc":"2.0","id":1,"result":{}})", Failure::notARequest}, // a response
        // An id that is neither a string nor a number makes no notification.
        {R"({"id":null,"method":"m"})", Failure::notARequest},
        {R"({"id":true,"method":"m"})", Failure::notARequest},
        {R"({"id":[1],"method":"m"})", Failure::notARequest},
        {R"({"id":{"a":1},"method":"m"})", Failure::notARequest},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf(c.body), c.expected) << c.body.toStdString();
}

// A body needs only a method: jsonrpc and id may be absent. Absent params read as an empty object,
// and so do params that are an array, string, null or number, while the id is still kept.
TEST(JSONRPCRequest, AcceptedShapes) {
    const JSONRPCRequest bare = requestOf(R"({"method":"ping"})");
    EXPECT_EQ(bare.method, "ping");
    EXPECT_EQ(bare.id, std::nullopt);
    EXPECT_TRUE(bare.params.isEmpty());

    const JSONRPCRequest full = requestOf(
        R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"query","n":1}})");
    EXPECT_EQ(full.id, JSONRPCID::string("a"));
    EXPECT_EQ(full.method, "tools/call");
    EXPECT_EQ(full.params.value("name").toString(), "query");
    EXPECT_EQ(full.params.size(), 2);

    for (const char* params : {"[1,2]", "\"x\"", "null", "3"}) {
        const JSONRPCRequest request =
            requestOf(QByteArray(R"({"id":1,"method":"m","params":)") + params + "}");
        EXPECT_TRUE(request.params.isEmpty()) << params;
        EXPECT_EQ(request.id, JSONRPCID::number(1)) << params;
    }
}

// Numeric ids go to qint64 by truncating toward zero and saturating at the ends of the range. For
// example, 7.9 gives 7, -7.9 gives -7, and 9223372036854775808, one past the maximum, gives the
// maximum; integers that fit are kept exactly even past 2^53.
TEST(JSONRPCRequest, IdDerivation) {
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    struct Case {
        const char* id; // nullptr: member absent
        std::optional<JSONRPCID> expected;
    };
    const std::vector<Case> cases{
        {nullptr, std::nullopt},
        {"7", JSONRPCID::number(7)},
        {"\"7\"", JSONRPCID::string("7")},
        {"\"\"", JSONRPCID::string("")},
        {"7.9", JSONRPCID::number(7)},
        {"-7.9", JSONRPCID::number(-7)},
        {"0", JSONRPCID::number(0)},
        {"-0.0", JSONRPCID::number(0)},
        {"1e3", JSONRPCID::number(1000)},
        // Exact beyond 2^53: ids are never squeezed through a double when they fit 64 bits.
        {"9007199254740993", JSONRPCID::number(9007199254740993)},
        {"-9223372036854775808", JSONRPCID::number(min)},
        {"9223372036854775808", JSONRPCID::number(max)},
        {"1e300", JSONRPCID::number(max)},
        {"-1e300", JSONRPCID::number(min)},
    };
    for (const Case& c : cases) {
        // The body is built by hand so that a case can leave the id out entirely, which must give
        // nullopt rather than some id.
        QByteArray body = R"({"method":"m")";
        if (c.id)
            body += QByteArray(R"(,"id":)") + c.id;
        body += "}";
        EXPECT_EQ(requestOf(body).id, c.expected) << (c.id ? c.id : "absent");
    }
    // A string id and a number id with the same digits stay distinct, so an answer can carry the
    // id back in the type it came in.
    EXPECT_NE(JSONRPCID::string("7"), JSONRPCID::number(7));
}

// Each envelope checked here holds jsonrpc "2.0", the id, and either a result or an error object
// with code and message; a missing id is written as JSON null, as for a parse error whose id
// cannot be known.
TEST(JSONRPCResponse, Envelopes) {
    EXPECT_EQ(objectOf(JSONRPCResponse::result(JSONRPCID::number(7), {})),
              (QJsonObject{{"jsonrpc", "2.0"}, {"id", 7}, {"result", QJsonObject{}}}));
    EXPECT_EQ(objectOf(JSONRPCResponse::result(JSONRPCID::string("x"), {{"a", true}})),
              (QJsonObject{{"jsonrpc", "2.0"}, {"id", "x"}, {"result", QJsonObject{{"a", true}}}}));

    const QByteArray error =
        JSONRPCResponse::error(std::nullopt, JSONRPC::parseError, "Parse error");
    EXPECT_EQ(objectOf(error),
              (QJsonObject{{"jsonrpc", "2.0"},
                           {"id", QJsonValue::Null},
                           {"error", QJsonObject{{"code", -32700}, {"message", "Parse error"}}}}));
    // Compactness is checked on the raw bytes because objectOf would accept pretty-printed JSON
    // just as well; "Parse error" itself holds no ", ", so only formatting could trip this check.
    EXPECT_FALSE(error.contains("\": ") || error.contains(", ") || error.contains('\n'))
        << "not compact: " << error.toStdString();

    // A large id goes back exactly as it came.
    const QByteArray big = JSONRPCResponse::result(JSONRPCID::number(9007199254740993), {});
    EXPECT_TRUE(big.contains("\"id\":9007199254740993")) << big.toStdString();

    // Message text is escaped, not spliced.
    const QJsonObject escaped = objectOf(JSONRPCResponse::error(
        JSONRPCID::number(1), JSONRPC::methodNotFound, "Method not found: \"}\n\\"));
    // The message holds a quote, a brace, a newline and a backslash; reading it back unchanged
    // shows it was written as an escaped JSON string.
    EXPECT_EQ(escaped["error"]["message"].toString(), "Method not found: \"}\n\\");
}
