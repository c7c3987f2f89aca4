/*
 * Checks that SQLIdentifier::quote wraps every name in double quotes and doubles each quote inside
 * it, so empty, dotted, spaced, non-ASCII and injection-shaped names each stay one identifier, and
 * that qualified quotes both parts and joins them with a dot.
 */
#include "core/SQLIdentifier.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;

TEST(SQLIdentifier, QuotesEveryNameAndDoublesEmbeddedQuotes) {
    const struct {
        QString name;
        QString quoted;
    } cases[] = {
        {"users", "\"users\""},
        {"Users", "\"Users\""},
        {"a\"b", "\"a\"\"b\""},
        {"\"\"", "\"\"\"\"\"\""},
        {"", "\"\""},
        {"a.b", "\"a.b\""},
        {"order items", "\"order items\""},
        {"größe", "\"größe\""},
        {"x\"; DROP TABLE t; --", "\"x\"\"; DROP TABLE t; --\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SQLIdentifier::quote(c.name), c.quoted) << c.name.toStdString();
}

TEST(SQLIdentifier, QualifiedQuotesBothParts) {
    EXPECT_EQ(SQLIdentifier::qualified("public", "order items"), "\"public\".\"order items\"");
    // The 22 is made up of 8 for the quoted schema, 1 for the dot and 13 for the quoted table
    // name.
    EXPECT_EQ(SQLIdentifier::qualified("public", "order items").size(), 22);
    EXPECT_EQ(SQLIdentifier::qualified("a.b", "c"), "\"a.b\".\"c\"");
    EXPECT_NE(SQLIdentifier::qualified("a.b", "c"), SQLIdentifier::qualified("a", "b.c"));
}
