#pragma once

#include <QColor>
#include <QFont>

class QFrame;
class QWidget;

namespace vorn {

// The caption size of a font: one point smaller, never below 7 points.
QFont captionFont(QFont font);
// Paints a label's text in `color`, on a window or on a list's base background alike.
void setTextColor(QWidget* widget, const QColor& color);
// A sunken horizontal line between two parts of a screen.
QFrame* horizontalDivider(QWidget* parent);

} // namespace vorn
