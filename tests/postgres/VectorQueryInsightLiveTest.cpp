// The literal-and-comment stripper against the server's own lexer: whenever the server runs a
// marker function hidden somewhere in a crafted text, the stripped text must still name it.
#include "SessionTestSupport.h"

#include "data/sql/SQLStripper.h"

#include <QRandomGenerator>

using namespace vorn;
using namespace vorn::test;

namespace {

// Fragments that open or close literals, identifiers and comments, or look as if they did.
const QStringList fragments = {
    "'",       "''",        "\"",     "\"\"",    "$$",     "$a$",        "x$a$",     "1$a$",
    "$_b$",    "--",        "-- c\n", "-- c\r",  "/*",     "*/",         "/* /* */", "/*/",
    "E'",      "e'\\'",     "xe'",    "\\'",     "U&'",    "B'",         "\n",       "\r\n",
    " ",       "'\u0301",   "\u0301", "é$a$",    "'a'\n'", "E'a'\n'\\'", "AS \"'\"", "AS x$a$",
    "AS y$a$", "AS \"--\"", ";",      "$a$ $a$", "'\\",    "\"a\"\"\"",
};

QString crafted(QRandomGenerator& random, const QString& marker) {
    QString text = QStringLiteral("SELECT 1");
    const int before = random.bounded(4);
    for (int i = 0; i < before; ++i)
        text += ' ' + fragments[random.bounded(fragments.size())];
    text += QStringLiteral(", ") + marker + QStringLiteral("() ");
    const int after = random.bounded(4);
    for (int i = 0; i < after; ++i)
        text += fragments[random.bounded(fragments.size())] + ' ';
    return text;
}

} // namespace

TEST(VectorQueryInsightLive, StrippedTextKeepsEveryFunctionTheServerRuns) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    auto session = connectedSession();
    const QString marker = uniqueName(QStringLiteral("vorn_marker")).toLower();
    run(*session, QStringLiteral("CREATE FUNCTION public.%1() RETURNS int LANGUAGE plpgsql AS "
                                 "$body$ BEGIN RAISE NOTICE 'marker ran'; RETURN 1; END $body$")
                      .arg(marker));
    // A type whose name ends in "e": "probe_e'...'" is a typed literal, not an escape string.
    const QString probeType = marker + QStringLiteral("_probe_e");
    run(*session, QStringLiteral("CREATE DOMAIN public.%1 AS text").arg(probeType));

    // Texts that hide the call from a stripper that scans characters, ignores quoted identifiers
    // or nesting, or opens dollar quotes inside identifiers. The server runs each of them.
    const QStringList hiding = {
        "SELECT 1 AS \"'\", M() AS \"'\"",
        "SELECT 1 AS x$a$, M(), 2 AS y$a$",
        "SELECT 1 /* /* */ ' */, M() --'",
        "SELECT 'a'\u0301, M() -- '",
        "SELECT 1 -- c\r, M()",
        "SELECT probe_e'a\\' , M() --'",
        "SELECT 'a' -- c\n'\\', M() -- '",
    };
    QStringList corpus;
    for (const QString& text : hiding)
        corpus << QString(text)
                      .replace(QStringLiteral("M()"), marker + QStringLiteral("()"))
                      .replace(QStringLiteral("probe_e"), probeType);
    QRandomGenerator random(20261214);
    for (int i = 0; i < 1500; ++i)
        corpus << crafted(random, marker);

    int ran = 0;
    for (const QString& text : corpus) {
        auto result = await(session->execute(text));
        if (!result.ok() || !result->notices.join('\n').contains(QStringLiteral("marker ran")))
            continue;
        ++ran;
        EXPECT_TRUE(SQLStripper::strippingLiteralsAndComments(text).contains(marker))
            << "the server ran the marker in: " << text.toStdString();
    }
    // The hiding texts all ran, and so did a good part of the rest.
    for (const QString& text : corpus.mid(0, hiding.size())) {
        auto result = await(session->execute(text));
        EXPECT_TRUE(result.ok() && result->notices.join('\n').contains("marker ran"))
            << text.toStdString();
    }
    EXPECT_GT(ran, 150);
    run(*session, QStringLiteral("DROP FUNCTION public.%1()").arg(marker));
    run(*session, QStringLiteral("DROP DOMAIN public.%1").arg(probeType));
}
