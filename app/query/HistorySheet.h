#pragma once

#include "core/QueryHistoryEntry.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class QLineEdit;
class QListWidget;
class QMenu;

namespace vorn {

class AppModel;
class WorkspaceModel;

// The application's query history, newest first, with a filter on the SQL. An entry's SQL goes
// into the workspace's active query tab or onto the clipboard; the history itself is only read.
class HistorySheet : public QDialog {
    Q_OBJECT
public:
    explicit HistorySheet(WorkspaceModel& workspace, QWidget* parent = nullptr);
    ~HistorySheet() override;

    // The entries whose SQL contains the filter, ignoring case; all of them for an empty filter.
    // The filter is used as typed (not trimmed). History order (oldest first) is kept.
    static QList<QueryHistoryEntry> filteredEntries(const QList<QueryHistoryEntry>& history,
                                                    const QString& filter);
    // "1500 ms"
    static QString durationText(double seconds);

    // The entries listed now, top (newest) first.
    QList<QueryHistoryEntry> shownEntries() const;
    // Appends the SQL to the active tab's text (after an empty line) or makes it the text of an
    // empty tab, then closes the sheet; without an active tab it only closes.
    void insertIntoEditor(const QString& sql);
    // Puts the SQL on the clipboard; the sheet stays open.
    static void copy(const QString& sql);
    // The row's context menu ("Insert into Editor", "Copy"); the caller owns it.
    QMenu* contextMenu(int row);

    QLineEdit* filterField() const { return filter_; }
    QListWidget* list() const { return list_; }

private:
    void rebuild();
    void applyFilter();
    const QueryHistoryEntry* entryAt(int row) const;

    QPointer<WorkspaceModel> workspace_;
    QPointer<AppModel> appModel_;
    // The whole history, newest first, one list row each.
    QList<QueryHistoryEntry> entries_;
    QLineEdit* filter_ = nullptr;
    QListWidget* list_ = nullptr;
};

} // namespace vorn
