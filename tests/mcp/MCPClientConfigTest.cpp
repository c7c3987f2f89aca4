/*
 * Checks MCPClientConfig, which renders a JSON server entry for each client target, and
 * MCPClientTargets, which lists the targets with display labels and raw values for storing a
 * choice. Snippets are compared as exact text for layout and also parsed back, so escaping and the
 * set of members are checked apart from formatting.
 */
#include "mcp/MCPClientConfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace vorn;

TEST(MCPClientTarget, CasesLabelsAndRawValues) {
    EXPECT_EQ(MCPClientTargets::allCases(),
              (QList<MCPClientTarget>{MCPClientTarget::claudeCode, MCPClientTarget::cursor,
                                      MCPClientTarget::generic}));
    QStringList labels;
    for (MCPClientTarget target : MCPClientTargets::allCases()) {
        labels << MCPClientTargets::label(target);
        // Raw values round-trip for every target; fromRawValue matches case-sensitively, so a
        // spelling like a label, or an empty string, gives nullopt.
        EXPECT_EQ(MCPClientTargets::fromRawValue(MCPClientTargets::rawValue(target)), target);
    }
    EXPECT_EQ(labels, (QStringList{"Claude Code", "Cursor", "Generic (streamable-http)"}));
    EXPECT_EQ(MCPClientTargets::rawValue(MCPClientTarget::claudeCode), "claudeCode");
    EXPECT_EQ(MCPClientTargets::fromRawValue("Cursor"), std::nullopt);
    EXPECT_EQ(MCPClientTargets::fromRawValue(""), std::nullopt);
}

TEST(MCPClientConfig, EndpointURL) {
    // The URL is http, then the host as passed, the port in decimal and the fixed path /mcp; the
    // ends of the port range, 1 and 65535, come through unchanged.
    EXPECT_EQ(MCPClientConfig::endpointURL("127.0.0.1", 52000), "http://127.0.0.1:52000/mcp");
    EXPECT_EQ(MCPClientConfig::endpointURL("127.0.0.1", 1), "http://127.0.0.1:1/mcp");
    EXPECT_EQ(MCPClientConfig::endpointURL("127.0.0.1", 65535), "http://127.0.0.1:65535/mcp");
    EXPECT_EQ(MCPClientConfig::endpointURL("::1", 80), "http://::1:80/mcp"); // host as given
}

// The layout uses two-space indentation, holds a single named server entry, and puts the token
// after "Bearer " in an Authorization header; this target also has a type line set to http.
TEST(MCPClientConfig, ClaudeCodeLayout) {
    EXPECT_EQ(MCPClientConfig::snippet(MCPClientTarget::claudeCode, 52000, "T", "127.0.0.1"),
              "{\n"
              "  \"mcpServers\": {\n"
              "    \"vorn\": {\n"
              "      \"type\": \"http\",\n"
              "      \"url\": \"http://127.0.0.1:52000/mcp\",\n"
              "      \"headers\": {\n"
              "        \"Authorization\": \"Bearer T\"\n"
              "      }\n"
              "    }\n"
              "  }\n"
              "}");
}

TEST(MCPClientConfig, CursorHasNoTypeLine) {
    const QStringList lines =
        MCPClientConfig::snippet(MCPClientTarget::cursor, 52000, "T", "127.0.0.1").split('\n');
    // Ten lines, one fewer than the other targets, because the url line follows the server name
    // directly.
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[2], "    \"vorn\": {");
    EXPECT_EQ(lines[3], "      \"url\": \"http://127.0.0.1:52000/mcp\",");
}

TEST(MCPClientConfig, SnippetsAreJsonWithExactlyTheirMembers) {
    // The token mixes a quote, a backslash, control characters, a slash, a non-ASCII letter and a
    // character outside the Basic Multilingual Plane, so parsing the snippet back shows that each
    // one is escaped or kept correctly.
    const QString token = QString("a\"b\\c") + QChar(1) + "\t\n\r/\u00e9" + QChar(0x1f) +
                          QString::fromUcs4(U"\U0001F600");
    const struct {
        MCPClientTarget target;
        std::optional<QString> type;
        int lines;
    } cases[] = {{MCPClientTarget::claudeCode, "http", 11},
                 {MCPClientTarget::cursor, std::nullopt, 10},
                 {MCPClientTarget::generic, "streamable-http", 11}};
    for (const auto& c : cases) {
        const QString snippet = MCPClientConfig::snippet(c.target, 1234, token, "127.0.0.1");
        // The line count stays fixed despite the newline inside the token, which holds only if
        // that newline is written as an escape.
        EXPECT_EQ(snippet.count('\n') + 1, c.lines);
        EXPECT_FALSE(snippet.endsWith('\n'));
        EXPECT_FALSE(snippet.contains(" \n")) << "trailing spaces";

        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(snippet.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << snippet.toStdString();
        QJsonObject server{{"url", "http://127.0.0.1:1234/mcp"},
                           {"headers", QJsonObject{{"Authorization", "Bearer " + token}}}};
        if (c.type)
            server.insert("type", *c.type);
        // Comparing whole objects shows that each snippet has exactly these members, with a type
        // member only where the case names one.
        EXPECT_EQ(document.object(), (QJsonObject{{"mcpServers", QJsonObject{{"vorn", server}}}}));
    }
    // Control characters get the short escapes or four lower-case hex digits.
    const QString snippet =
        MCPClientConfig::snippet(MCPClientTarget::generic, 1, token, "127.0.0.1");
    // Quote and backslash get backslash escapes, and tab, newline and carriage return get their
    // short forms. U+0001 and U+001F get four lower-case hex digits, while the slash, the accented
    // letter and the emoji are written as they are.
    EXPECT_TRUE(snippet.contains(QString("\"Bearer a\\\"b\\\\c\\u0001\\t\\n\\r/\u00e9\\u001f") +
                                 QString::fromUcs4(U"\U0001F600") + "\""))
        << snippet.toStdString();
}
