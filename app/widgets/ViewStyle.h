#pragma once

#include <QColor>
#include <QFont>

#include <QStringList>

class QFrame;
class QLabel;
class QTableWidget;
class QWidget;

namespace vorn {

// The caption size of a font: one point smaller, never below 7 points.
QFont captionFont(QFont font);
// Paints a label's text in `color`, on a window or on a list's base background alike.
void setTextColor(QWidget* widget, const QColor& color);
// A label in the caption font and the secondary text colour.
QLabel* secondaryCaption(QWidget* parent);
// A sheet's bold title.
QLabel* headlineLabel(const QString& text, QWidget* parent);
// A sunken horizontal line between two parts of a screen.
QFrame* horizontalDivider(QWidget* parent);

// A byte count in decimal units: "512 bytes", "16.4 kB", "2.1 MB".
QString byteCountText(qint64 bytes);
// A read-only table of catalog records under the given column titles: no selection, sorting,
// context menu or editing; rows are filled by the caller.
QTableWidget* recordTable(const QStringList& titles, QWidget* parent);
// Fits a record table's columns to their contents, none wider than a third of a wide window, so
// long definitions do not push the other columns out of sight.
void fitRecordColumns(QTableWidget* table);

} // namespace vorn
