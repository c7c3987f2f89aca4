#pragma once

#include <QFrame>
#include <QPointer>

class QPushButton;

namespace vorn {

class SymbolLabel;
class WorkspaceModel;

// The strip under the workspace's screens: the connection's state with a way to reconnect after
// a loss, and a warning while a transaction is open or failed. Reads everything from the model.
class StatusBar : public QFrame {
    Q_OBJECT
public:
    explicit StatusBar(WorkspaceModel& workspace, QWidget* parent = nullptr);

    // The connection badge's text; empty while connected.
    QString connectionText() const;
    // The transaction badge's text; empty while idle.
    QString transactionText() const;

private:
    void refresh();

    QPointer<WorkspaceModel> workspace_;
    QWidget* connectionBadge_;
    SymbolLabel* connectionLabel_;
    QPushButton* reconnect_;
    SymbolLabel* transactionBadge_;
};

} // namespace vorn
