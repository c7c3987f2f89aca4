/*
 * Measures the ER diagram's table cards in diagram points and supplies their fonts and accent
 * colours. The bundled DejaVu Sans faces are registered once, on the first call to family. The
 * fonts use fixed pixel sizes and no hinting, so a measured width does not depend on the screen.
 * measuredSize takes the widest of the card's header, column rows and footer lines, and passes it
 * with the row counts to ERDNodeMetrics::size. Every font and the palette are function-local
 * statics, built once on first use.
 */
#include "app/diagram/ERDNodeText.h"

#include "data/diagram/ERDNodeMetrics.h"

#include <QFontDatabase>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace vorn::ERDNodeText {

namespace {

// Room a row keeps beside its texts: the gap between name and type, the key badges.
constexpr double nameTypeGap = 12;
constexpr double primaryKeyBadge = 22;
constexpr double foreignKeyBadge = 40;
constexpr double footerIndent = 18;

QString loadFamily() {
    QString loaded;
    for (const char* file :
         {":/vorn/resources/fonts/DejaVuSans.ttf", ":/vorn/resources/fonts/DejaVuSans-Bold.ttf"}) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        // Both files are registered so the bold face is available, but only the first family name
        // found is kept.
        if (loaded.isEmpty() && !families.isEmpty())
            loaded = families.first();
    }
    // If neither file loads, the family is requested by name and Qt matches it against the
    // installed fonts.
    return loaded.isEmpty() ? QStringLiteral("DejaVu Sans") : loaded;
}

QFont cardFont(int pixelSize, QFont::Weight weight) {
    QFont font(family());
    // Pixels are diagram points at zoom 1: the screen's resolution plays no part.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    // Unhinted advances are the font's own design widths, the same on every rasteriser.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferMatch);
    return font;
}

} // namespace

QString family() {
    static const QString loaded = loadFamily();
    return loaded;
}

const QFont& headerFont() {
    static const QFont font = cardFont(11, QFont::Bold);
    return font;
}

const QFont& nameFont() {
    static const QFont font = cardFont(11, QFont::Normal);
    return font;
}

const QFont& typeFont() {
    static const QFont font = cardFont(10, QFont::Normal);
    return font;
}

const QFont& badgeFont() {
    static const QFont font = cardFont(8, QFont::Bold);
    return font;
}

const QList<QColor>& palette() {
    static const QList<QColor> colours{
        QColor(0, 122, 255),  // blue
        QColor(175, 82, 222), // purple
        QColor(48, 176, 199), // teal
        QColor(255, 149, 0),  // orange
        QColor(255, 45, 85),  // pink
        QColor(88, 86, 214),  // indigo
        QColor(52, 199, 89),  // green
        QColor(162, 132, 94), // brown
    };
    return colours;
}

double width(const QString& text, const QFont& font) {
    if (text.isEmpty())
        return 0;
    // Rounding up keeps text from clipping: an advance of 53.2 gives 54. Empty text skips the
    // metrics and gives 0.
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

ERDSize measuredSize(const ERDGraph::Node& node, const QStringList& footerLines) {
    // Starting from the header width keeps a card with no columns as wide as its title.
    double widest = width(node.key.description(), headerFont());
    for (const ERDGraph::Column& column : node.columns) {
        // For example, a name 40 wide and a type 30 wide give 40 + 12 + 30 = 82, and a column that
        // is both a primary and a foreign key reaches 82 + 22 + 40 = 144.
        double row =
            width(column.name, nameFont()) + nameTypeGap + width(column.typeName, typeFont());
        if (column.isPrimaryKey)
            row += primaryKeyBadge;
        if (column.isForeignKey)
            row += foreignKeyBadge;
        widest = std::max(widest, row);
    }
    for (const QString& line : footerLines)
        widest = std::max(widest, width(line, nameFont()) + footerIndent);
    // Only the width is measured here; the card's height follows from the column and footer
    // counts.
    return ERDNodeMetrics::size(int(node.columns.size()), int(footerLines.size()), widest);
}

} // namespace vorn::ERDNodeText
