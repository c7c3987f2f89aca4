#pragma once

#include "core/CatalogRecords.h"

#include <QPointer>
#include <QWidget>

class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace vorn {

class ContentUnavailableView;
class StructureLoadBanner;
class StructureModel;

// The foreign keys of the selected relation, from the workspace's structure model. Loads nothing
// by itself; until the model has been read it says so instead of claiming there are none.
class RelationsView : public QWidget {
    Q_OBJECT
public:
    explicit RelationsView(StructureModel& model, QWidget* parent = nullptr);

    // The model's foreign-key constraints, in its order.
    static QList<ConstraintInfo> foreignKeys(const QList<ConstraintInfo>& constraints);

    // Opens the workspace's diagram with this table on it.
    void viewInDiagram();

private:
    void refresh();

    QPointer<StructureModel> model_;
    QPushButton* viewInDiagram_;
    StructureLoadBanner* banner_;
    QStackedWidget* stack_;
    QTableWidget* table_;
    ContentUnavailableView* empty_;
    ContentUnavailableView* notLoaded_;
};

} // namespace vorn
