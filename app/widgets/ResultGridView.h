#pragma once

#include "app/widgets/ResultGridModel.h"
#include "core/QueryResult.h"
#include "data/grid/CellEditorSpec.h"
#include "data/grid/ExportWriter.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <functional>
#include <optional>

#include <QMenu>
class QAction;
class QLineEdit;

namespace vorn {

// Context-menu extras a host passes to the grid.
struct GridContextActions {
    // Quoted and qualified exactly as copied INSERT and UPDATE statements should name the table.
    std::optional<QString> qualifiedTableName;
    std::function<void(int row)> onDuplicateRow;
    QStringList vectorColumns; // columns holding vectors, for "Find Similar Rows"
    std::function<void(int row, const QString& column)> onFindSimilarRows;
    // The relation's generated and identity-always columns, for a copied INSERT to replay.
    InsertColumnRules insertRules;
};

// Everything a host gives the grid. Row and column indexes in callbacks are data indexes into
// `rows` and `columns`, never screen positions. An absent callback makes its action do nothing.
struct ResultGridInput {
    QList<ResultColumn> columns;
    QList<ResultRow> rows;
    QSet<QString> keyColumns; // marked in the header; keys of the UPDATE copy
    bool isEditable = false;
    QList<CellEditorSpec> editorSpecs; // by column index; may be shorter than columns
    std::optional<QString> sortColumn;
    bool sortAscending = true;

    // A new value for one cell; absent text is NULL.
    std::function<void(int row, int column, std::optional<QString> text)> onEdit;
    std::function<void(const QString& column)> onSortToggle;
    std::function<void(const QSet<int>& rows)> onSelectionChange;
    std::function<void(int row, int column)> onDoubleClickCell;
    std::function<void(const QList<int>& rows)> onDeleteRows; // ascending
    std::function<void()> onInsertBelow;
    std::function<void()> onReadOnlyEditAttempt;
    std::optional<GridContextActions> contextMenuActions;
    // The rows the host holds selected; when set, the grid shows exactly these after the new
    // rows are in, so a selection never outlives the rows it named. Absent: the grid keeps its
    // own selection by row number.
    std::optional<QSet<int>> selectedRows;
    // The row the host holds the cursor on (-1: none); when set, the grid puts its cursor there,
    // in the column it stood in, after the new rows are in, so the cursor follows its row when the
    // host finds it elsewhere; the focus arriving at a grid without a cursor leaves it without one.
    // Absent: the grid keeps its cursor by row number.
    std::optional<int> currentRow;
    // The cursor moved to another row (-1: none); not called for what the input itself set.
    std::function<void(int row)> onCurrentRowChange;
};

// The one grid of result values: query results, table data, the activity list. It shows what the
// host gives it and changes no data itself; every change is reported through a callback and the
// host answers with new input. Only visible cells are built, so large results scroll freely.
class ResultGridView : public QTableView {
    Q_OBJECT
public:
    explicit ResultGridView(QWidget* parent = nullptr);
    ~ResultGridView() override;

    // Applies new input. The same columns (names and type OIDs) keep widths, order and the
    // selection of rows that still exist; a different column set starts over.
    void setInput(ResultGridInput input);
    const ResultGridInput& input() const { return input_; }

    // Starts editing in the selected row: the last clicked column when it can be edited there,
    // else the first column that can. True when an editor or a choice menu opened.
    bool beginEditingSelectedRow();
    // Closes the open cell editor, if any, without committing what it holds: for a host going
    // away, whose callbacks must not run once it has begun to.
    void discardEdit();
    // Whether column `column` of a row holding `values` can be edited (pick list or inline).
    bool canBeginEditing(int column, const QList<PGValue>& values) const;

    // The context menu; it is rebuilt for the clicked cell each time it opens.
    QMenu* contextMenu() const { return menu_; }
    // The choice menu last opened for a pick-list column, while it exists.
    QMenu* choiceMenu() const { return choiceMenu_; }
    // Opens the context menu as a secondary click at `pos` (viewport coordinates) does.
    void openContextMenu(const QPoint& pos, const QPoint& globalPos);

    // The data indexes of the selected rows, ascending.
    QList<int> selectedRowIndexes() const;

    // The spec of a data column, or none.
    const CellEditorSpec* specFor(int column) const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // An editor on the cursor's row closed as new input came in, with what it held, to open again
    // where the host puts the cursor, its record's row.
    struct MovedEditor {
        QPointer<QWidget> closed;
        int column = -1;
        QString text;
        int cursor = 0;
        int selectionStart = -1;
        int selectionLength = 0;
        bool modified = false;
        QString error;
    };

    // The cell editor open now, if any.
    QLineEdit* activeEditor() const;
    std::optional<MovedEditor> takeEditorOffChangingRow(const ResultGridInput& next);
    void reopenMovedEditor(const MovedEditor& moved);
    void buildMenu();
    void updateMenu();
    void applyHeader();
    // A new column's width: its title and the text of its first rows, within bounds.
    int contentWidth(int column) const;
    void reportSelection();
    void reportCurrentRow();
    void showCurrentRow(int row);
    QList<int> actionRows() const;
    bool vectorValueExists(const QString& column) const;
    QString copyTableName() const;
    void showSelection(const QSet<int>& rows);
    void copyText(const QString& text);
    void copyCell();
    void copyRows(int form);
    void presentChoiceMenu(const QStringList& values, bool includesNull, int row, int column,
                           const PGValue& current);
    void choicePicked(int row, int column, const std::optional<QString>& value,
                      const QList<PGValue>& rowValues);

    ResultGridInput input_;
    ResultGridModel* model_ = nullptr;
    QStringList lastColumnSignature_;
    bool hasSignature_ = false;
    int lastClickedColumn_ = -1;
    QSet<int> lastNotifiedSelection_;
    int lastNotifiedCurrentRow_ = -1;
    bool applyingInput_ = false; // the cursor moves made while new input goes in are not reported
    QPointer<QWidget> committingEditor_;
    bool focusArriving_ = false;
    int clickedRow_ = -1;
    int clickedColumn_ = -1;
    QMenu* menu_ = nullptr;
    QAction* setNullAction_ = nullptr;
    QAction* similarAction_ = nullptr;
    QAction* duplicateAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    QPointer<QMenu> choiceMenu_;
};

} // namespace vorn
