#pragma once

#include "app/browse/DataBrowseModel.h"
#include "app/browse/EditPreviewSheet.h"
#include "app/browse/InsertRowSheet.h"
#include "app/widgets/CellViewerSheet.h"
#include "app/widgets/ResultGridView.h"
#include "app/workspace/WorkspaceExtensions.h"
#include "app/workspace/WorkspaceModel.h"
#include "core/TaskOwner.h"

#include <QByteArray>
#include <QDialog>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vorn {

// One filter rule of the filter bar: column, operator, value, apply and remove. It edits the
// rule with its id in the model's list.
class FilterRuleRow : public QWidget {
    Q_OBJECT
public:
    FilterRuleRow(DataBrowseModel& model, QUuid ruleID, QWidget* parent = nullptr);

    QUuid ruleID() const { return ruleID_; }
    // Shows the rule as the model holds it now.
    void refresh();
    // Moves the rule to another column: its type and kind become the column's, and an operator
    // the new kind does not offer gives way to the kind's first one.
    void chooseColumn(const QString& name);
    void chooseOperator(FilterOperator op);

    QComboBox* columnPicker() const { return column_; }
    QComboBox* operatorPicker() const { return operator_; }
    QLineEdit* valueField() const { return value_; }

signals:
    void applyRequested();

private:
    std::optional<FilterRule> rule() const;
    void edit(const std::function<void(FilterRule&)>& change);

    QPointer<DataBrowseModel> model_;
    QUuid ruleID_;
    QComboBox* column_ = nullptr;
    QComboBox* operator_ = nullptr;
    QLineEdit* value_ = nullptr;
};

// The Data screen: the filter bar, the page of the selected relation in the result grid, and
// the pagination bar, with the sheets and alerts of row editing. All data lives in the model;
// the screen holds only which sheet or alert shows.
class DataBrowseView : public QWidget {
    Q_OBJECT
public:
    explicit DataBrowseView(DataBrowseModel& model, QWidget* parent = nullptr);
    ~DataBrowseView() override;

    DataBrowseModel* model() const { return model_; }
    ResultGridView* grid() const { return grid_; }

    // The relation can be edited but for a missing key: editing explains why it cannot.
    bool keylessExplanationApplies() const;

    // Stages an edit; previews it or runs it at once, as the "showEditPreview" setting says.
    void requestEdit(const RowKeyValues& keySnapshot, int columnIndex,
                     const std::optional<QString>& newText);
    void openCellViewer(int row, int column);
    void openInsertSheet();
    void addFilterRule();
    // Back to the first page and load it.
    void reload();

    // The filter bar's buttons of the tools menus registered for the Data screen, in
    // registration order.
    const QList<QToolButton*>& toolMenuButtons() const { return toolButtons_; }
    // The open sheet of a registered tool, by the sheet's class; null when none is open.
    QDialog* toolSheet(const QByteArray& className) const;
    template <typename Sheet> Sheet* toolSheet() const {
        return qobject_cast<Sheet*>(toolSheet(QByteArray(Sheet::staticMetaObject.className())));
    }

    // The sheets and alerts while they show.
    EditPreviewSheet* editPreview() const { return editPreview_; }
    CellViewerSheet* cellViewer() const { return cellViewer_; }
    InsertRowSheet* insertSheet() const { return insertSheet_; }
    QMessageBox* readOnlyAlert() const { return readOnlyAlert_; }
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
    QMessageBox* errorAlert() const { return errorAlert_; }
    QList<FilterRuleRow*> ruleRows() const { return ruleRows_; }

private:
    class ToolContext;

    void showImportSheet();
    QWidget* buildFilterBar();
    QWidget* buildPaginationBar();
    void modelChanged();
    void updateGrid();
    void updateFilterBar();
    void updatePaginationBar();
    void updateToolMenus();
    void presentToolSheet(QDialog* sheet);
    void updateErrorAlert();
    void showReadOnlyExplanation();
    void confirmDelete(QList<RowKeyValues> keySnapshots);
    template <typename Sheet> void present(Sheet* sheet, QPointer<Sheet>& slot);

    QPointer<DataBrowseModel> model_;
    ResultGridView* grid_ = nullptr;
    QProgressBar* loading_ = nullptr;
    // Filter bar.
    QCheckBox* filtersEnabled_ = nullptr;
    QCheckBox* rawWhereEnabled_ = nullptr;
    QLineEdit* rawWhere_ = nullptr;
    QList<QToolButton*> toolButtons_;
    QVBoxLayout* ruleLayout_ = nullptr;
    QWidget* ruleArea_ = nullptr;
    QList<FilterRuleRow*> ruleRows_;
    std::optional<QList<ColumnInfo>> toolMenuColumns_; // the columns the tools menus were built for
    QList<QAction*> rowToolEntries_;                   // entries that wait for a selected row
    // Pagination bar.
    QToolButton* insertButton_ = nullptr;
    QToolButton* deleteButton_ = nullptr;
    QToolButton* previousButton_ = nullptr;
    QToolButton* nextButton_ = nullptr;
    QLabel* range_ = nullptr;
    QComboBox* pageSize_ = nullptr;
    QAction* importAction_ = nullptr;

    QPointer<EditPreviewSheet> editPreview_;
    QPointer<CellViewerSheet> cellViewer_;
    QPointer<InsertRowSheet> insertSheet_;
    QHash<QByteArray, QPointer<QDialog>> toolSheets_;
    QPointer<QMessageBox> readOnlyAlert_;
    QPointer<QMessageBox> deleteConfirmation_;
    QPointer<QMessageBox> errorAlert_;
    std::unique_ptr<ToolContext> toolContext_;
    TaskOwner tasks_;
};

} // namespace vorn
