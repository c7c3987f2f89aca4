#pragma once

#include "core/QueryResult.h"

#include <QAbstractTableModel>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace vorn {

// How one cell value is shown and whether it may be typed into.
namespace GridCellPresentation {
// Cells never show more than this many characters of a value.
inline constexpr int displayLimit = 500;
// Longer values are edited only in the viewer.
inline constexpr int inlineEditLimit = 200;

// Binary, JSON, structured kinds, long values and values holding a line break are refused: a
// single-line field would show the line breaks as symbols and store those instead.
bool isInlineEditable(const PGValue& value);
// "NULL" for NULL; else the display text cut to 500 characters with each line feed shown as ␤.
QString cellText(const PGValue& value);
} // namespace GridCellPresentation

// The table model of the result grid: the host's columns and rows, read-only. An edit reaches the
// host through onEdit and changes nothing here; the host answers with new rows.
class ResultGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Role for the cell's full display text, without cut or line-feed symbols (the edit text).
    static constexpr int FullTextRole = Qt::UserRole + 1;

    using EditCallback = std::function<void(int row, int column, std::optional<QString> text)>;

    explicit ResultGridModel(QObject* parent = nullptr);

    // Replaces the columns: every view section starts over.
    void resetColumns(QList<ResultColumn> columns, QList<ResultRow> rows);
    // Replaces the rows under the same columns: rows are inserted or removed at the end and the
    // rest change in place, so views keep their column sizes, order and selection.
    void updateRows(QList<ResultRow> rows);
    void setKeyColumns(QSet<QString> keyColumns);
    // Whether a cell of column `column` may be typed into (grid editable, no pick-list column).
    void setEditableColumns(std::function<bool(int column)> isTypedColumn);
    void setEditCallback(EditCallback onEdit) { onEdit_ = std::move(onEdit); }

    const QList<ResultColumn>& columns() const { return columns_; }
    const QList<ResultRow>& rows() const { return rows_; }
    // The value of a cell, or absent when the row has no value there.
    const PGValue* valueAt(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Passes the committed text (a null QVariant for NULL) to the host; stores nothing.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    QList<ResultColumn> columns_;
    QList<ResultRow> rows_;
    QSet<QString> keyColumns_;
    std::function<bool(int)> isTypedColumn_;
    EditCallback onEdit_;
};

} // namespace vorn
