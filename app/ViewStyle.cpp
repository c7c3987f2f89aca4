#include "app/ViewStyle.h"

#include <QFrame>
#include <QPalette>
#include <QWidget>

#include <algorithm>

namespace vorn {

QFont captionFont(QFont font) {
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

QFrame* horizontalDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace vorn
