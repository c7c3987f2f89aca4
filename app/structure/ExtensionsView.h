#pragma once

#include <QPointer>
#include <QWidget>

class QTableWidget;

namespace vorn {

class WorkspaceModel;

// The extensions installed in the connected database, as the session found them at connect;
// pgvector carries a badge.
class ExtensionsView : public QWidget {
    Q_OBJECT
public:
    explicit ExtensionsView(WorkspaceModel& workspace, QWidget* parent = nullptr);

    // Only the extension named exactly "vector" is pgvector.
    static bool isPgvector(const QString& name);

private:
    void refresh();

    QPointer<WorkspaceModel> workspace_;
    QTableWidget* table_;
};

} // namespace vorn
