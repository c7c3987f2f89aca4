#pragma once

#include "core/CatalogRecords.h"
#include "core/TaskOwner.h"

#include <QPointer>
#include <QWidget>

class QPlainTextEdit;
class QProgressBar;
class QTabWidget;
class QTableWidget;

namespace vorn {

class StructureLoadBanner;
class StructureModel;

// The catalog records of the selected relation: its columns above; its constraints, indexes,
// triggers, policies and a view's definition in tabs below. Reads the workspace's structure model
// and loads it when the model holds no columns yet; a failed load shows its error with Retry.
class StructureView : public QWidget {
    Q_OBJECT
public:
    explicit StructureView(StructureModel& model, QWidget* parent = nullptr);

    // The tabs registered into the screen that show for the relation, in registration order.
    QList<QWidget*> registeredTabs() const;

    // The Default / Identity cell's text: identity, generation, else the default expression.
    static QString defaultOrIdentityText(const ColumnInfo& column);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void fillColumns();
    void fillDetails();
    void updateRegisteredTabs();
    void updateDefinitionTab();

    QPointer<StructureModel> model_;
    StructureLoadBanner* banner_;
    QTableWidget* columns_;
    QTabWidget* tabs_;
    QTableWidget* constraints_;
    QTableWidget* indexes_;
    QTableWidget* triggers_;
    QTableWidget* policies_;
    QPlainTextEdit* definition_;
    QList<QPointer<QWidget>> registeredTabs_; // by registered tab; null where none shows
    QProgressBar* spinner_;
    TaskOwner tasks_;
};

} // namespace vorn
