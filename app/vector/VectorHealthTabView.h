#pragma once

#include "app/vector/VectorHealthModel.h"
#include "app/vector/VectorHealthSection.h"
#include "app/workspace/WorkspaceExtensions.h"
#include "core/CatalogRecords.h"
#include "core/TaskOwner.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vorn {

// The Vector tab of the Structure screen: one section per vector column of the relation. Each
// time the tab is shown it makes fresh health models and loads them one after another; when it
// is hidden it stops the loads still to come and cancels the work of every model.
class VectorHealthTabView : public QScrollArea {
    Q_OBJECT
public:
    VectorHealthTabView(RelationStructure structure, QList<ColumnInfo> vectorColumns,
                        QWidget* parent = nullptr);
    ~VectorHealthTabView() override;

    const QList<ColumnInfo>& vectorColumns() const { return vectorColumns_; }
    // The relation as loaded again; the next start reads it.
    void setStructure(RelationStructure structure) { structure_ = std::move(structure); }
    QList<VectorHealthModel*> models() const;
    QList<VectorHealthSection*> sections() const { return sections_; }

    // New models for the current relation, loaded in turn (what showing the tab does).
    void start();
    // Ends the loading loop and cancels every model (what hiding the tab does).
    void stop();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QCoro::Task<void> loadInTurn(quint64 generation, QList<QPointer<VectorHealthModel>> models);

    RelationStructure structure_;
    const QList<ColumnInfo> vectorColumns_;
    QWidget* content_;
    QVBoxLayout* layout_;
    QList<VectorHealthSection*> sections_;
    quint64 generation_ = 0;
    TaskOwner tasks_;
};

} // namespace vorn
