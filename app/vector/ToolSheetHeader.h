#pragma once

#include <QString>

class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace vorn {

// The top of a vector tool's sheet: its title over a subtitle on the left, Done (which accepts
// the sheet) on the right, and the line that shows the tool's error, for the sheet to place.
// Object names start with `name` ("recall-lab" gives "recall-lab-title" … "recall-lab-error").
struct ToolSheetHeader {
    QHBoxLayout* row = nullptr; // widgets the tool adds go before Done
    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
    QPushButton* done = nullptr;
    QLabel* error = nullptr;

    ToolSheetHeader(QDialog& sheet, const QString& name, const QString& title);
    // Puts `widget` on the right, just before Done.
    void addBeforeDone(QWidget* widget);
};

} // namespace vorn
