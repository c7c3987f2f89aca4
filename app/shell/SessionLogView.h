#pragma once

#include "core/SessionLog.h"

#include <QHash>
#include <QPointer>
#include <QStackedWidget>
#include <QUuid>

class QScrollArea;
class QVBoxLayout;

namespace vorn {

class AppModel;
class ContentUnavailableView;
class WorkspaceModel;

// The statements the program ran on the user's behalf in the active workspace, newest first:
// the data editor's changes and the agents' queries. Follows whichever workspace is active.
class SessionLogView : public QStackedWidget {
    Q_OBJECT
public:
    explicit SessionLogView(AppModel& app, QWidget* parent = nullptr);

    // The header's time: the locale's hours, minutes and seconds.
    static QString timeText(const QDateTime& timestamp);
    // "0 rows", "1 row", "12 rows".
    static QString rowCountText(qint64 count);
    // "MCP", or "MCP · pid 4711" when the backend is known.
    static QString mcpBadgeText(const SessionLogEntry& entry);

    // The rows' entry ids, top to bottom.
    QList<QUuid> shownEntries() const;

private:
    void activeWorkspaceChanged();
    void refresh();
    QWidget* makeRow(const SessionLogEntry& entry);
    void clearRows();

    QPointer<AppModel> app_;
    QPointer<WorkspaceModel> workspace_;
    ContentUnavailableView* noConnection_;
    ContentUnavailableView* empty_;
    QScrollArea* list_;
    QVBoxLayout* rowsLayout_;
    QHash<QUuid, QWidget*> rows_;
};

} // namespace vorn
