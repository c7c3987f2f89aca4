#pragma once

#include "app/vector/VectorHealthModel.h"
#include "app/workspace/TaskOwner.h"
#include "app/workspace/WorkspaceExtensions.h"
#include "core/CatalogRecords.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vorn {

class SymbolLabel;

// One vector column's part of the Vector tab: header, statistics line, a card per vector index
// with its findings, the no-index warning, the recall check row and the error. Shows the model;
// its buttons start a recall check and stop the model's running work.
class VectorHealthSection : public QWidget {
    Q_OBJECT
public:
    explicit VectorHealthSection(VectorHealthModel& model, QWidget* parent = nullptr);

    VectorHealthModel* model() const { return model_; }
    // "1000 rows · 250 NULL (25.0%) · 75 zero-norm (10.0%) · 3 dims"
    static QString statsLine(const VectorIndexHealth::Stats& stats);

private:
    void refresh();
    void rebuildCards();
    QWidget* card(const VectorHealthModel::IndexReport& report);

    QPointer<VectorHealthModel> model_;
    QProgressBar* loading_;
    QLabel* stats_;
    QLabel* noIndex_;
    QVBoxLayout* cards_;
    QList<VectorHealthModel::IndexReport> shownReports_;
    bool cardsBuilt_ = false;
    QWidget* recallRow_;
    QPushButton* stop_;
    QLabel* progress_;
    QPushButton* check_;
    QLabel* recallResult_;
    QLabel* error_;
    TaskOwner tasks_;
};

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
