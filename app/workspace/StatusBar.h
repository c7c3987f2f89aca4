#pragma once

#include <QFrame>
#include <QPointer>
#include <QTimer>

class QPushButton;

namespace vorn {

class SymbolLabel;
class WorkspaceModel;

// The strip under the workspace's screens: the connection's state with a way to reconnect after
// a loss (with why the last attempt failed and when the next starts), a warning while a
// transaction is open or failed, and the items features registered (such as the Data screen's
// page summary). Reads everything from the model.
class StatusBar : public QFrame {
    Q_OBJECT
public:
    explicit StatusBar(WorkspaceModel& workspace, QWidget* parent = nullptr);

    // The connection badge's text; empty while connected.
    QString connectionText() const;
    // The transaction badge's text; empty while idle.
    QString transactionText() const;
    // The text of a registered item's label by its object name; empty while it is hidden.
    QString itemText(const QString& objectName) const;

private:
    void refresh();

    QPointer<WorkspaceModel> workspace_;
    QWidget* connectionBadge_;
    SymbolLabel* connectionLabel_;
    QPushButton* reconnect_;
    SymbolLabel* transactionBadge_;
    QTimer countdown_; // redraws the wait before the next reconnect attempt
};

} // namespace vorn
