/*
 * Helpers that build and style the small widgets the screens share: caption and headline labels,
 * dividers, byte-size text and read-only record tables. Each builder returns a new widget under
 * the given parent, so Qt's parent ownership frees it with that parent. fitRecordColumns sizes
 * columns from the rows a table holds, so it belongs after a recordTable has been filled.
 */
#include "app/widgets/ViewStyle.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QTableWidget>
#include <QWidget>

#include <algorithm>

namespace vorn {

QFont captionFont(QFont font) {
    // A 9-point font gives 8 points, and a 7.5-point font gives 7 rather than 6.5; a font sized in
    // pixels reports -1 points and so becomes 7 points.
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
    return font;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    // Labels paint with WindowText on a window and with Text on a list's Base background.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* secondaryCaption(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(captionFont(label->font()));
    // A palette role rather than a fixed colour, so the caption follows palette changes such as
    // light to dark.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* headlineLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont headline = label->font();
    headline.setBold(true);
    label->setFont(headline);
    return label;
}

QFrame* horizontalDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QString byteCountText(qint64 bytes) {
    // One decimal in SI units (powers of 1000) in the user's locale number format: 16,384 bytes
    // gives 16.4 kB.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QTableWidget* recordTable(const QStringList& titles, QWidget* parent) {
    auto* table = new QTableWidget(0, int(titles.size()), parent);
    table->setHorizontalHeaderLabels(titles);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setSortingEnabled(false);
    table->setContextMenuPolicy(Qt::NoContextMenu);
    table->setWordWrap(false);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return table;
}

void fitRecordColumns(QTableWidget* table) {
    constexpr int widest = 480;
    // Widths come from the rows present now, so rows added later do not widen a column until this
    // runs again; a 700-pixel column is cut to 480, and a 120-pixel one is kept.
    table->resizeColumnsToContents();
    for (int column = 0; column < table->columnCount(); ++column)
        if (table->columnWidth(column) > widest)
            table->setColumnWidth(column, widest);
}

} // namespace vorn
