/*
 * Holds the grid's cell-text rules and a table model over a list of columns and rows of PGValues.
 * Display text is cut to displayLimit grapheme clusters with line breaks marked, while the edit
 * and full-text roles give the whole text, empty for NULL. A cell is editable only when the
 * predicate set by setEditableColumns accepts its column and isInlineEditable accepts its value.
 * Edits are passed to onEdit_ and are not stored in the model.
 */
#include "app/widgets/ResultGridModel.h"

#include "app/widgets/SymbolIcons.h"

#include <QApplication>
#include <QPalette>
#include <QTextBoundaryFinder>

namespace vorn {

namespace GridCellPresentation {

// Bytea, JSON, undecodable binary and typed text of the listed structured kinds are never edited
// inline. Every other value must also be short and on a single line.
bool isInlineEditable(const PGValue& value) {
    switch (value.valueCase()) {
    case PGValue::Case::bytea:
    case PGValue::Case::json:
    case PGValue::Case::unknownBinary:
        return false;
    case PGValue::Case::typedText:
        switch (value.kind()) {
        case PGTypeKind::multirange:
        case PGTypeKind::array:
        case PGTypeKind::composite:
        case PGTypeKind::xml:
        case PGTypeKind::textsearch:
        case PGTypeKind::vector:
            return false;
        default:
            break;
        }
        break;
    default:
        break;
    }
    const QString text = value.displayText();
    if (text.size() > inlineEditLimit) // cheap bound first: a cluster is at least one unit
    {
        // Only a long text is counted by grapheme cluster, and counting stops as soon as it passes
        // the limit.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        int clusters = 0;
        while (finder.toNextBoundary() != -1) {
            if (++clusters > inlineEditLimit)
                return false;
        }
    }
    // Either \n or \r rules out inline editing, so CRLF and a lone CR are both caught.
    return !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
}

QString cellText(const PGValue& value) {
    // NULL shows as the word NULL, and data() greys it through ForegroundRole.
    if (value.isNull())
        return QStringLiteral("NULL");
    QString text = value.displayText();
    // Advancing displayLimit boundaries and cutting there never splits a cluster such as an emoji
    // with modifiers. With a limit of 3, a text of 5 clusters keeps the first 3, and a newline
    // counts as one cluster because truncation happens before the replacement.
    if (text.size() > displayLimit) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (int clusters = 0; clusters < displayLimit; ++clusters) {
            if (finder.toNextBoundary() == -1)
                break;
        }
        // Skips the cut when no boundary was reached, so the text is never truncated to nothing.
        if (finder.position() > 0)
            text.truncate(finder.position());
    }
    // A line break shows as ↵, which the bundled and the usual monospaced fonts all draw.
    text.replace(QLatin1Char('\n'), QChar(0x21B5));
    return text;
}

} // namespace GridCellPresentation

ResultGridModel::ResultGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void ResultGridModel::resetColumns(QList<ResultColumn> columns, QList<ResultRow> rows) {
    // A full reset makes views treat the model as new and drop all their indexes.
    beginResetModel();
    columns_ = std::move(columns);
    rows_ = std::move(rows);
    endResetModel();
}

// Keeps the columns and reports only the change in row count, then marks every remaining cell
// changed, so persistent indexes of surviving rows stay valid. For example, 10 rows shrinking to 7
// removes rows 7–9, then rows 0–6 are reported changed.
void ResultGridModel::updateRows(QList<ResultRow> rows) {
    const int oldCount = int(rows_.size());
    const int newCount = int(rows.size());
    if (newCount < oldCount) {
        beginRemoveRows({}, newCount, oldCount - 1);
        rows_ = std::move(rows);
        endRemoveRows();
    } else if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        rows_ = std::move(rows);
        endInsertRows();
    } else {
        rows_ = std::move(rows);
    }
    // An empty grid emits nothing, because index(-1, …) would be invalid.
    if (!rows_.isEmpty() && !columns_.isEmpty())
        emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, int(columns_.size()) - 1));
}

void ResultGridModel::setKeyColumns(QSet<QString> keyColumns) {
    // Key columns match by name, and the header refresh makes the key icon appear or disappear.
    if (keyColumns == keyColumns_)
        return;
    keyColumns_ = std::move(keyColumns);
    if (!columns_.isEmpty())
        emit headerDataChanged(Qt::Horizontal, 0, int(columns_.size()) - 1);
}

void ResultGridModel::setEditableColumns(std::function<bool(int)> isTypedColumn) {
    // Without a predicate, flags never marks a cell editable.
    isTypedColumn_ = std::move(isTypedColumn);
}

const PGValue* ResultGridModel::valueAt(int row, int column) const {
    // A row may hold fewer values than there are columns, so both the row and the column are
    // bounds-checked, and anything outside returns null.
    if (row < 0 || row >= rows_.size() || column < 0)
        return nullptr;
    const QList<PGValue>& values = rows_[row].values;
    return column < values.size() ? &values[column] : nullptr;
}

int ResultGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int ResultGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant ResultGridModel::data(const QModelIndex& index, int role) const {
    const PGValue* value = valueAt(index.row(), index.column());
    if (!value)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return GridCellPresentation::cellText(*value);
    case Qt::EditRole:
    case FullTextRole:
        // The edit and full-text roles give the untruncated text. A NULL gives an empty string, so
        // editing a NULL starts blank.
        return value->isNull() ? QString() : value->displayText();
    case Qt::ForegroundRole:
        if (value->isNull())
            return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        return {};
    default:
        return {};
    }
}

QVariant ResultGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columns_.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    const ResultColumn& column = columns_[section];
    switch (role) {
    case Qt::DisplayRole:
        return column.name;
    case Qt::DecorationRole:
        // An icon rather than the key emoji, which most desktop fonts lack.
        return keyColumns_.contains(column.name) ? QVariant(symbolIcon(QStringLiteral("key.fill")))
                                                 : QVariant();
    case Qt::ToolTipRole:
        return column.typeName;
    default:
        return {};
    }
}

Qt::ItemFlags ResultGridModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    const PGValue* value = valueAt(index.row(), index.column());
    // The columns_ check also excludes values beyond the declared columns.
    if (value && index.column() < columns_.size() && isTypedColumn_ &&
        isTypedColumn_(index.column()) && GridCellPresentation::isInlineEditable(*value))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool ResultGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only EditRole on an existing cell is accepted. The model itself is not changed, so the cell
    // keeps its old value until the rows are updated.
    if (role != Qt::EditRole || !valueAt(index.row(), index.column()))
        return false;
    if (onEdit_) {
        // A null QVariant becomes std::nullopt. The method returns true even when onEdit_ is
        // unset.
        onEdit_(index.row(), index.column(),
                value.isNull() ? std::nullopt : std::optional<QString>(value.toString()));
    }
    return true;
}

} // namespace vorn
