#pragma once

#include <QLabel>
#include <QPointer>

namespace vorn {

class WorkspaceModel;

// The status bar's summary of the Data screen's page ("data-status"); hidden on other screens
// and while no relation is selected.
class DataStatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit DataStatusLabel(WorkspaceModel& workspace, QWidget* parent = nullptr);

private:
    // Follows the data model of the new selection.
    void watchModel();
    void refresh();

    QPointer<WorkspaceModel> workspace_;
    QMetaObject::Connection modelWatch_;
};

} // namespace vorn
