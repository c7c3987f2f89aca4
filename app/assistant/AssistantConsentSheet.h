#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace vorn {

// The consent question over the assistant panel: Escape cancels, Return allows.
class AssistantConsentSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 380;
    explicit AssistantConsentSheet(QWidget* parent);
    void setDescription(const QString& text);
    QLabel* description() const { return description_; }
    QPushButton* allowButton() const { return allow_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QLabel* description_ = nullptr;
    QPushButton* allow_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace vorn
