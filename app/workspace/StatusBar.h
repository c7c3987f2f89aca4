#pragma once

#include <QFrame>
#include <QPointer>
#include <QTimer>

class QLabel;
class QPushButton;

namespace vorn {

class SymbolLabel;
class WorkspaceModel;

// The strip under the workspace's screens: the connection's state with a way to reconnect after
// a loss (with why the last attempt failed and when the next starts), a warning while a
// transaction is open or failed, and on the Data screen a summary of the shown page. Reads
// everything from the model.
class StatusBar : public QFrame {
    Q_OBJECT
public:
    explicit StatusBar(WorkspaceModel& workspace, QWidget* parent = nullptr);

    // The connection badge's text; empty while connected.
    QString connectionText() const;
    // The transaction badge's text; empty while idle.
    QString transactionText() const;
    // The Data screen's page summary; empty on other screens.
    QString dataStatusText() const;

private:
    void refresh();
    void watchDataBrowse();
    void refreshDataStatus();

    QPointer<WorkspaceModel> workspace_;
    QWidget* connectionBadge_;
    SymbolLabel* connectionLabel_;
    QPushButton* reconnect_;
    SymbolLabel* transactionBadge_;
    QLabel* dataStatus_;
    QMetaObject::Connection dataBrowseWatch_;
    QTimer countdown_; // redraws the wait before the next reconnect attempt
};

} // namespace vorn
