/*
 * Tests three pure helpers: the size of a table card from its row counts and content width, a
 * schema's palette index from a djb2 hash of its name, and the hover text for a foreign-key edge.
 */
#include "data/diagram/ERDNodeMetrics.h"
#include "data/diagram/ERDEdgeDetail.h"
#include "data/diagram/ERDSchemaTint.h"

#include <gtest/gtest.h>

using namespace vorn;

// An empty card is 160x32; five columns and one footer make it 140 tall. The width cases fit
// content + 20, held between 160 and 340: 140 gives 160, 141 gives 161, and 320 and 400 both give
// 340.
TEST(ERDNodeMetrics, CardSize) {
    struct Case {
        int columns, footers;
        double content;
        ERDSize expected;
    };
    const Case cases[] = {
        {0, 0, 0, {160, 32}},   {5, 1, 200, {220, 140}}, {0, 0, 400, {340, 32}},
        {0, 0, 140, {160, 32}}, {0, 0, 141, {161, 32}},  {0, 0, 320, {340, 32}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ERDNodeMetrics::size(c.columns, c.footers, c.content), c.expected)
            << c.columns << " " << c.footers << " " << c.content;
    }
}

TEST(ERDSchemaTint, StableDjb2Index) {
    struct Case {
        QString name;
        int count;
        int expected;
    };
    // A count of zero, a negative count or a count of 1 always gives index 0, and the empty name
    // still hashes to a value.
    const Case cases[] = {
        {"", 8, 5},       {"public", 8, 4}, {"auth", 8, 7},   {"sales", 8, 5},   {"a", 8, 6},
        {"\u00E9", 8, 1}, {"public", 7, 0}, {"public", 0, 0}, {"public", -3, 0}, {"anything", 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ERDSchemaTint::paletteIndex(c.name, c.count), c.expected) << c.name.toStdString();

    // Bytes beyond the BMP and far past 64-bit overflow still give an index in range, the same
    // as hashing the UTF-8 bytes directly.
    QString long_ = QString(200, QLatin1Char('z')) + QStringLiteral("\u00E9\u20AC\U0001F600");
    long_.append(QChar(0xD800)); // a lone surrogate
    // Reference djb2 over the UTF-8 bytes: start at 5381, multiply by 33 and add each unsigned
    // byte, wrapping modulo 2^64.
    std::uint64_t h = 5381;
    for (const char b : long_.toUtf8())
        h = h * 33 + std::uint8_t(b);
    EXPECT_EQ(ERDSchemaTint::paletteIndex(long_, 8), int(h % 8));
    EXPECT_EQ(ERDSchemaTint::paletteIndex(long_, 1000003), int(h % 1000003));
}

// Hover text has three lines: the constraint name; the referencing and referenced tables with
// their columns joined by ", "; and both referential actions on one line. The separator characters
// are written as UTF-8 bytes, hence the toUtf8() comparison.
TEST(ERDEdgeDetail, HoverText) {
    ForeignKeyInfo fk;
    fk.constraintName = "fk_orders_customer";
    fk.fromSchema = "public";
    fk.fromTable = "orders";
    fk.fromColumns = {"customer_id"};
    fk.toSchema = "public";
    fk.toTable = "customers";
    fk.toColumns = {"id"};
    fk.onDelete = ForeignKeyAction::cascade;
    fk.onUpdate = ForeignKeyAction::noAction;
    EXPECT_EQ(ERDEdgeDetail::hoverText(fk).toUtf8(),
              "fk_orders_customer\npublic.orders(customer_id) \xE2\x86\x92 public.customers(id)\n"
              "ON DELETE CASCADE \xC2\xB7 ON UPDATE NO ACTION");

    fk.fromColumns = {"a", "b"};
    fk.toColumns = {"x", "y"};
    fk.onDelete = ForeignKeyAction::setNull;
    fk.onUpdate = ForeignKeyAction::setDefault;
    EXPECT_EQ(ERDEdgeDetail::hoverText(fk).toUtf8(),
              "fk_orders_customer\npublic.orders(a, b) \xE2\x86\x92 public.customers(x, y)\n"
              "ON DELETE SET NULL \xC2\xB7 ON UPDATE SET DEFAULT");

    // With no columns, both sides print as empty parentheses rather than being left out.
    fk.fromColumns = {};
    fk.toColumns = {};
    fk.onDelete = ForeignKeyAction::restrict;
    EXPECT_EQ(ERDEdgeDetail::hoverText(fk).toUtf8(),
              "fk_orders_customer\npublic.orders() \xE2\x86\x92 public.customers()\n"
              "ON DELETE RESTRICT \xC2\xB7 ON UPDATE SET DEFAULT");
}
