#pragma once

#include "data/diagram/ERDGeometry.h"
#include "data/diagram/ERDGraph.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>

namespace vorn {

// What a diagram card's size and text depend on: the card fonts, the schema palette, text widths
// and the size of a table's card. The model sizes cards with it and the canvas draws with it, so a
// card is drawn exactly as large as it was placed. The fonts come with the program (DejaVu Sans,
// sized in pixels without hinting), so a card measures the same on every machine and screen.
// Needs a QGuiApplication; the values are made once, on first use, and shared.
namespace ERDNodeText {

// The family of the bundled card font.
QString family();

const QFont& headerFont(); // 11, bold: the card title
const QFont& nameFont();   // 11, regular: column names and footer lines
const QFont& typeFont();   // 10, regular: column types
const QFont& badgeFont();  // 8, bold: the key badges

// The schema colours, in order: blue, purple, teal, orange, pink, indigo, green, brown.
const QList<QColor>& palette();

// The advance width of text in font, rounded up to the next whole point.
double width(const QString& text, const QFont& font);

// The card of a node with these footer lines, in diagram points.
ERDSize measuredSize(const ERDGraph::Node& node, const QStringList& footerLines);

} // namespace ERDNodeText
} // namespace vorn
