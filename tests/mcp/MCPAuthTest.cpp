/*
 * Checks MCPAuth::authorize, which turns an expected token, an optional Authorization header, an
 * optional Origin header and a set of allowed origins into authorized, unauthorized or
 * forbiddenOrigin. The helper fixes the token and by default sends no origin against two loopback
 * origins, so most cases vary only the header.
 */
#include "mcp/MCPAuth.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// 43 URL-safe base64 characters, as the server model makes them.
const QString token = "q3F_tY8-2b4eKc9LmN0pQrStUvWxYz1234567890AbC";
const QSet<QString> origins{"http://127.0.0.1:52000", "http://localhost:52000"};

MCPAuthDecision check(std::optional<QString> authorization, std::optional<QString> origin = {},
                      const QSet<QString>& allowed = origins) {
    return MCPAuth::authorize(token, authorization, origin, allowed);
}

} // namespace

// By these cases, the scheme word matches in any letter case and one or more spaces separate it
// from the token. Whitespace around the whole value is dropped, and anything other than exactly
// one token after the scheme is refused.
TEST(MCPAuth, AuthorizationHeaderForms) {
    struct Case {
        std::optional<QString> header;
        MCPAuthDecision expected;
    };
    const auto ok = MCPAuthDecision::authorized;
    const auto no = MCPAuthDecision::unauthorized;
    const std::vector<Case> cases{
        {"Bearer " + token, ok},
        {"bearer " + token, ok},
        {"BEARER " + token, ok},
        {"Bearer    " + token, ok},
        {"  Bearer " + token, ok},
        {"Bearer " + token + "   ", ok},
        {"Bearer " + token + "\t", ok},
        {std::nullopt, no},
        {"", no},
        {token, no},
        {"Basic " + token, no},
        {"Bearer", no},
        {"Bearer ", no},
        {"Bearer    ", no},
        {"Bearer \t", no},
        {"Bearer\t" + token, no}, // only a space separates the scheme
        {"Bearer " + token.left(21) + " " + token.mid(21), no},
        {"Bearer " + token + " extra", no},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check(c.header), c.expected) << c.header.value_or("<none>").toStdString();
}

TEST(MCPAuth, TokenMustMatchExactly) {
    QString lastChanged = token;
    // Index 42 is the last of the 43 characters, and 'D' replaces the 'C' there, so a mismatch at
    // the very end must still be caught.
    lastChanged[42] = 'D';
    EXPECT_EQ(check("Bearer " + lastChanged), MCPAuthDecision::unauthorized);
    EXPECT_EQ(check("Bearer " + token + "x"), MCPAuthDecision::unauthorized);
    EXPECT_EQ(check("Bearer " + token.toLower()), MCPAuthDecision::unauthorized);
    // Every strict prefix, from 1 to 42 characters, must fail, so a comparison that stops at the
    // shorter length would show up here.
    for (qsizetype length = 1; length < token.size(); ++length)
        EXPECT_EQ(check("Bearer " + token.left(length)), MCPAuthDecision::unauthorized) << length;

    // Trailing NULs must not vanish into a truncated length comparison, whatever their count.
    for (qsizetype count : {1, 255, 256, 512, 65536}) {
        const QString padded = token + QString(count, QChar(0));
        EXPECT_EQ(check("Bearer " + padded), MCPAuthDecision::unauthorized) << count;
    }

    // An empty expected token can never be presented.
    EXPECT_EQ(MCPAuth::authorize("", QString("Bearer "), {}, origins),
              MCPAuthDecision::unauthorized);
    EXPECT_EQ(MCPAuth::authorize("", QString("Bearer  "), {}, origins),
              MCPAuthDecision::unauthorized);
}

// The origin is judged before the token. A disallowed origin gives forbiddenOrigin with the right
// token or with no header at all. Only the exact string matches, so a trailing slash, another
// port, another letter case or scheme, or a leading space each fail.
TEST(MCPAuth, OriginIsCheckedFirstAndExactly) {
    const QString good = "Bearer " + token;
    EXPECT_EQ(check(good, "http://127.0.0.1:52000"), MCPAuthDecision::authorized);
    EXPECT_EQ(check(good, "http://localhost:52000"), MCPAuthDecision::authorized);
    EXPECT_EQ(check(std::nullopt, "http://127.0.0.1:52000"), MCPAuthDecision::unauthorized);

    for (const QString origin :
         {"http://127.0.0.1:52000/", "http://127.0.0.1:52001", "http://LOCALHOST:52000",
          "HTTP://127.0.0.1:52000", "https://127.0.0.1:52000", "null", "", "http://evil.test",
          " http://127.0.0.1:52000"}) {
        EXPECT_EQ(check(good, origin), MCPAuthDecision::forbiddenOrigin) << origin.toStdString();
        EXPECT_EQ(check(std::nullopt, origin), MCPAuthDecision::forbiddenOrigin)
            << origin.toStdString();
    }
    // An origin that is present against an empty allowed set is forbidden, while an absent origin
    // passes the origin check whatever the set holds.
    EXPECT_EQ(check(good, "http://127.0.0.1:52000", {}), MCPAuthDecision::forbiddenOrigin);
    EXPECT_EQ(check(good, std::nullopt, {}), MCPAuthDecision::authorized);
}
