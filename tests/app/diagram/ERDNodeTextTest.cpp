/*
 * Fixes the card fonts and measurement rules of ERDNodeText. Every card font must resolve to the
 * family bundled in the resources, so text widths are the same on any machine. measuredSize turns
 * a graph node and its footer lines into a card size. The tests pin its numbers: a width between
 * 160 and 340, 20 of horizontal padding, 12 between a column's name and type, 62 more when a
 * column carries key badges, and 18 of indent for footer lines. Height is 26, plus 18 for each
 * column or footer row, plus 6.
 */
#include "app/diagram/ERDNodeText.h"

#include <QFile>
#include <QFontInfo>
#include <gtest/gtest.h>

namespace vorn {
namespace {

// Builds a node from a schema, a name and optional columns. With no columns, measuredSize sees a
// header only.
ERDGraph::Node node(QString schema, QString name, QList<ERDGraph::Column> columns = {}) {
    return {ERDTableKey(std::move(schema), std::move(name)), std::move(columns)};
}

TEST(ERDNodeText, CardFontsAreTheBundledFamilyWhateverTheMachineHas) {
    // Both the regular and the bold face must be present as resources, since the header font is
    // bold and the name font is not.
    for (const char* file :
         {":/vorn/resources/fonts/DejaVuSans.ttf", ":/vorn/resources/fonts/DejaVuSans-Bold.ttf"})
        EXPECT_TRUE(QFile::exists(QString::fromLatin1(file))) << file;
    EXPECT_EQ(ERDNodeText::family(), QStringLiteral("DejaVu Sans"));
    // QFontInfo reports the family actually matched rather than the one requested, so this fails
    // if any card font fell back to another family.
    for (const QFont* font : {&ERDNodeText::headerFont(), &ERDNodeText::nameFont(),
                              &ERDNodeText::typeFont(), &ERDNodeText::badgeFont()})
        EXPECT_EQ(QFontInfo(*font).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(ERDNodeText::headerFont().pixelSize(), 11);
    EXPECT_EQ(ERDNodeText::typeFont().pixelSize(), 10);
    EXPECT_EQ(ERDNodeText::badgeFont().pixelSize(), 8);
    EXPECT_TRUE(QFontInfo(ERDNodeText::headerFont()).bold());
    EXPECT_FALSE(QFontInfo(ERDNodeText::nameFont()).bold());
    // The palette must hold exactly eight entries.
    EXPECT_EQ(ERDNodeText::palette().size(), 8);
}

// Fixed numbers from the font's own advances: a fallback font or hinting would change them.
TEST(ERDNodeText, WidthsAreTheFontsDesignAdvancesRoundedUp) {
    // An empty string measures 0; no minimum is applied at this level.
    EXPECT_EQ(ERDNodeText::width(QString(), ERDNodeText::nameFont()), 0);
    const double name = ERDNodeText::width(QStringLiteral("customer_id"), ERDNodeText::nameFont());
    const double header =
        ERDNodeText::width(QStringLiteral("customer_id"), ERDNodeText::headerFont());
    // Widths are whole numbers rounded up. The same text measures 68 in the name font and 76 in
    // the bold 11-pixel header font.
    EXPECT_EQ(name, std::ceil(name));
    EXPECT_GT(header, name);
    EXPECT_EQ(name, 68);
    EXPECT_EQ(header, 76);
}

TEST(ERDNodeText, EmptyCardIsHeaderAndPaddingAtTheMinimumWidth) {
    // With no columns and no footer the height is 26 + 6 = 32, and the width is raised to the 160
    // minimum.
    const ERDSize size =
        ERDNodeText::measuredSize(node(QStringLiteral("public"), QStringLiteral("t")), {});
    EXPECT_EQ(size, (ERDSize{160, 32}));
}

TEST(ERDNodeText, WidthFollowsTheWidestLineBetweenMinimumAndMaximum) {
    // Twenty 'n' characters make the row wider than the 160 minimum once padding is added.
    const QString longName(20, u'n');
    const ERDGraph::Column plain{longName, QStringLiteral("integer"), false, false};
    ERDGraph::Column keyed = plain;
    keyed.isPrimaryKey = true;
    keyed.isForeignKey = true;

    // One column row is the name width, a gap of 12, and the type width. The two asserts keep the
    // padded width, with or without badges, strictly between 160 and 340, so the sums below are
    // measured values and not clamped ones.
    const double row = ERDNodeText::width(longName, ERDNodeText::nameFont()) + 12 +
                       ERDNodeText::width(QStringLiteral("integer"), ERDNodeText::typeFont());
    ASSERT_GT(row + 20, 160);
    ASSERT_LT(row + 62 + 20, 340);
    const ERDSize plainSize =
        ERDNodeText::measuredSize(node(QStringLiteral("s"), QStringLiteral("t"), {plain}), {});
    const ERDSize keyedSize =
        ERDNodeText::measuredSize(node(QStringLiteral("s"), QStringLiteral("t"), {keyed}), {});
    // One row gives a height of 26 + 18 + 6 = 50 and a width of row + 20.
    EXPECT_EQ(plainSize, (ERDSize{row + 20, 50}));
    // A column flagged as both primary and foreign key widens the card by 62.
    EXPECT_EQ(keyedSize.width - plainSize.width, 62);

    // Title, column or footer line: none makes a card wider than 340.
    const QString huge(200, u'w');
    // A 200-character table name, column name or footer line each clamps the width to 340.
    EXPECT_EQ(ERDNodeText::measuredSize(node(QStringLiteral("s"), huge), {}).width, 340);
    EXPECT_EQ(ERDNodeText::measuredSize(node(QStringLiteral("s"), QStringLiteral("t"),
                                             {{huge, QStringLiteral("text"), false, false}}),
                                        {})
                  .width,
              340);
    EXPECT_EQ(
        ERDNodeText::measuredSize(node(QStringLiteral("s"), QStringLiteral("t")), {huge}).width,
        340);
}

TEST(ERDNodeText, FooterLinesAddRowsAndIndentedWidth) {
    const QString line = QStringLiteral("sales.order_lines.product_id, variant_id");
    const ERDSize size = ERDNodeText::measuredSize(
        node(QStringLiteral("s"), QStringLiteral("t"),
             {{QStringLiteral("id"), QStringLiteral("int"), true, false}}),
        {line, QStringLiteral("x.y")});
    // One column row and two footer lines make three rows: 26 + 54 + 6 = 86.
    EXPECT_EQ(size.height, 26 + 18 * 3 + 6);
    // Footer lines are indented by 18 and padded by 20, so the longer line gives its width + 38,
    // unless the 160 minimum is larger.
    EXPECT_EQ(size.width,
              std::max(160.0, ERDNodeText::width(line, ERDNodeText::nameFont()) + 18 + 20));
}

} // namespace
} // namespace vorn
