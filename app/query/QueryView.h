#pragma once

#include "core/TaskOwner.h"

#include <QDialog>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QHBoxLayout;
class QLabel;
class QMessageBox;
class QShortcut;
class QStackedWidget;
class QToolButton;

namespace vorn {

class HistorySheet;
class QueryTabModel;
class QueryTabView;
class WorkspaceModel;

// One tab of the strip: its title with the dirty mark and a close button. A click anywhere on it
// makes its tab the active one.
class QueryTabChip : public QFrame {
    Q_OBJECT
public:
    QueryTabChip(QueryTabModel* tab, bool active, QWidget* parent = nullptr);

    QueryTabModel* tab() const;
    bool isActive() const { return active_; }
    // The title with " •" while the tab has unsaved changes.
    QString shownTitle() const;

signals:
    void activateRequested();
    void closeRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<QueryTabModel> tab_;
    bool active_ = false;
    QLabel* title_ = nullptr;
    QToolButton* close_ = nullptr;
};

// The Query screen of a workspace: the strip of query tabs, the view of the active tab, the
// toolbar buttons and the shortcuts for closing and cycling tabs. The tabs themselves belong to
// the workspace; the screen only decides when closing a tab needs the user's answer.
class QueryView : public QWidget {
    Q_OBJECT
public:
    explicit QueryView(WorkspaceModel& workspace, QWidget* parent = nullptr);
    ~QueryView() override;

    // "report.sql" for a tab bound to that file, "Query" otherwise.
    static QString tabTitle(const QueryTabModel& tab);
    // "Save changes to “report.sql”?"
    static QString closePromptTitle(const QString& title);

    // Closes the tab, first asking to save when it is bound to a file with unsaved changes.
    void requestClose(QueryTabModel* tab);
    // The tab whose close waits for the prompt's answer.
    QueryTabModel* pendingClose() const;
    // The open close prompt, or null.
    QMessageBox* closePrompt() const;
    // Opens the query history; does nothing while it is open.
    void showHistory();
    HistorySheet* historySheet() const;
    // A button registered into the strip, by object name, and the sheet it opened while that
    // is open; null otherwise. A click opens the sheet while the button is enabled and no sheet
    // of it is open.
    QToolButton* button(const QString& objectName) const;
    QDialog* buttonSheet(const QString& objectName) const;

    QueryTabView* tabView() const { return tabView_; }

private:
    void rebuildStrip();
    void refreshBody();
    void refreshShortcuts();
    void refreshButtons();
    void openButtonSheet(qsizetype index);
    bool isScreenShown() const;
    void answerPrompt(int role);
    static QCoro::Task<void> saveAndClose(QPointer<WorkspaceModel> workspace,
                                          QPointer<QueryTabModel> tab);

    QPointer<WorkspaceModel> workspace_;
    QPointer<QueryTabModel> pendingClose_;
    QPointer<QMessageBox> prompt_;
    QPointer<HistorySheet> history_;
    QList<QPointer<QDialog>> buttonSheets_; // by registered button

    QWidget* strip_ = nullptr;
    QHBoxLayout* chips_ = nullptr;
    QList<QToolButton*> buttons_; // the registered buttons, in registration order
    QStackedWidget* body_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QueryTabView* tabView_ = nullptr;
    QShortcut* closeShortcut_ = nullptr;
    QShortcut* nextShortcut_ = nullptr;
    QShortcut* previousShortcut_ = nullptr;
    TaskOwner tasks_; // saves before closing
};

} // namespace vorn
