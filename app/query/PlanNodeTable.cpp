/*
 * Turns plan nodes into the rows, texts and painting of the plan grid. PlanCellText formats one
 * node's fields as cell strings, and PlanNodeTableModel serves them per column, adding custom
 * roles for the time share, the tree depth and the finding dot's colour. PlanCellDelegate reads
 * those roles to paint the bar under a Time cell and the indented, dotted label of a Node cell.
 * columnInfo is the one table of columns, titles and default widths that the model's column list,
 * its header titles and the view's widths all index into. PlanNodeTable owns the model and keeps
 * column widths across reloads of the same kind, and applyingSelection_ keeps selection changes
 * made in code from reaching onSelectNode.
 */
#include "app/query/PlanNodeTable.h"

#include "app/widgets/ViewStyle.h"
#include "data/plan/PlanNumberFormat.h"

#include <QApplication>

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>

namespace vorn {

namespace PF = PlanNumberFormat;

namespace {

// Separator between the parts of a Time or Buffers cell.
const QString middleDot = QStringLiteral(" · ");

struct ColumnInfo {
    PlanNodeTableModel::Column column;
    const char* title;
    // Default width in pixels, applied only when the view switches to this column set.
    int width;
};

// The list order is the column order: columns(), headerData and PlanNodeTable::setRows all index
// into it by position, so reordering or adding an entry changes all three together. The executed
// set is used when the plan was analyzed.
const QList<ColumnInfo>& columnInfo(bool analyzed) {
    using C = PlanNodeTableModel::Column;
    static const QList<ColumnInfo> executed{{C::node, "Node", 340},  {C::time, "Time", 150},
                                            {C::rows, "Rows", 80},   {C::est, "Est", 70},
                                            {C::loops, "Loops", 60}, {C::buffers, "Buffers", 170}};
    static const QList<ColumnInfo> estimated{
        {C::node, "Node", 340}, {C::cost, "Cost", 110}, {C::rows, "Plan Rows", 90}};
    return analyzed ? executed : estimated;
}

// Monospaced, at the small size of the application's font.
QFont cellFont() {
    // A fixed-pitch system font, resized to the caption point size so that it matches the rest of
    // the small text.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(captionFont(QApplication::font()).pointSizeF());
    return font;
}

QColor barColor(double share) {
    QColor color = share >= 0.9   ? severityColor(Finding::Severity::high)
                   : share >= 0.5 ? severityColor(Finding::Severity::medium)
                   : share >= 0.1 ? severityColor(Finding::Severity::low)
                                  : QColor(0x8e, 0x8e, 0x93);
    color.setAlphaF(0.35);
    return color;
}

// Paints the Node column (indentation, dot, label) and the Time column's bar under its text.
class PlanCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Only Time cells carry a share, and the model returns 0 for a node without one, so such
        // cells skip this branch and reach the default painting below, because they carry no depth
        // either.
        const QVariant share = index.data(PlanNodeTableModel::shareRole);
        if (share.isValid() && share.toDouble() > 0) {
            // Draws the item background and selection with the text removed, so that the text can
            // be drawn once, on top of the bar.
            QStyleOptionViewItem background = option;
            initStyleOption(&background, index);
            background.text.clear();
            QStyle* style = option.widget ? option.widget->style() : nullptr;
            if (style)
                style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
            const double value = share.toDouble();
            // A share above 1 fills the cell, and the 2 px minimum keeps a tiny share visible. For
            // a 150 px cell, a share of 0.26 gives 39 px and a share of 0.005 gives 2 px.
            const double width =
                std::max(2.0, value > 1 ? option.rect.width() : option.rect.width() * value);
            QPainterPath bar;
            // The bar is inset 3 px from the top and bottom of the row.
            bar.addRoundedRect(
                QRectF(option.rect.x(), option.rect.y() + 3, width, option.rect.height() - 6), 2,
                2);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->fillPath(bar, barColor(value));
            painter->restore();
            QStyleOptionViewItem text = option;
            initStyleOption(&text, index);
            text.backgroundBrush = Qt::NoBrush;
            text.rect.adjust(1, 0, 0, 0);
            text.state &= ~QStyle::State_Selected; // the bar stays visible on a selected row
            painter->save();
            painter->setFont(text.font);
            // The pen follows the real selection state from option, since only the copy in text
            // had State_Selected removed.
            painter->setPen(option.state & QStyle::State_Selected
                                ? option.palette.color(QPalette::HighlightedText)
                                : option.palette.color(QPalette::Text));
            // Leaves 2 px of padding on each side and elides the text to the width that remains.
            painter->drawText(text.rect.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight,
                                                            text.rect.width() - 4));
            painter->restore();
            return;
        }
        // Cells other than Node carry no depth and get the stock painting.
        const QVariant depth = index.data(PlanNodeTableModel::depthRole);
        if (!depth.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // The label is kept before the text is cleared, so the background can be drawn without it
        // and the label painted after the indent and dot.
        const QString label = background.text;
        background.text.clear();
        QStyle* style = option.widget ? option.widget->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

        painter->save();
        painter->setFont(background.font);
        const QFontMetrics metrics(background.font);
        QRect rect = option.rect.adjusted(2, 0, -2, 0);
        // The indent is two spaces per level, measured in the cell font; depth 3 shifts the text
        // by the advance of six spaces.
        const QString indent(depth.toInt() * 2, QLatin1Char(' '));
        int x = rect.x() + metrics.horizontalAdvance(indent);
        const QColor dot = index.data(PlanNodeTableModel::dotColorRole).value<QColor>();
        // An invalid colour means the node has no finding, and then no dot or gap is drawn.
        if (dot.isValid()) {
            const QString mark = QStringLiteral("● ");
            painter->setPen(dot);
            painter->drawText(QRect(x, rect.y(), rect.right() - x, rect.height()),
                              Qt::AlignLeft | Qt::AlignVCenter, mark);
            x += metrics.horizontalAdvance(mark);
        }
        painter->setPen(option.state & QStyle::State_Selected
                            ? option.palette.color(QPalette::HighlightedText)
                            : option.palette.color(QPalette::Text));
        // Clamped at 0 so that a deep indent in a narrow column never yields a negative width.
        const int room = std::max(0, rect.right() - x);
        painter->drawText(QRect(x, rect.y(), room, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(label, Qt::ElideRight, room));
        painter->restore();
    }
};

} // namespace

// Returns an invalid QColor for any value outside the four handled cases.
QColor severityColor(Finding::Severity severity) {
    switch (severity) {
    case Finding::Severity::high:
        return QColor(0xff, 0x3b, 0x30);
    case Finding::Severity::medium:
        return QColor(0xff, 0x95, 0x00);
    case Finding::Severity::low:
        return QColor(0xe6, 0xb8, 0x00);
    case Finding::Severity::positive:
        return QColor(0x34, 0xc7, 0x59);
    }
    return {};
}

// ---- Cell texts ----

QString PlanCellText::time(const PlanNode& node) {
    // A node without an exclusive time gets an empty cell even if it has a share.
    if (!node.exclusiveTime)
        return {};
    QString text = PF::fixed(*node.exclusiveTime, 2) + QStringLiteral(" ms");
    if (node.share)
        text += middleDot + PF::fixed(*node.share * 100, 0) + QLatin1Char('%');
    return text;
}

QString PlanCellText::rows(const PlanNode& node, bool analyzed) {
    if (analyzed) {
        // With analyze data the cell shows the total actual rows over all loops; otherwise it
        // shows the planner's estimate.
        const std::optional<double> total = node.actualRowsTotal();
        return total ? PF::fixed(*total, 0) : QString();
    }
    return node.planRows ? PF::fixed(*node.planRows, 0) : QString();
}

QString PlanCellText::estimate(const PlanNode& node) {
    const std::optional<RowEstimation> estimation = node.estimation();
    if (!estimation)
        return {};
    if (estimation->direction == RowEstimation::Direction::exact)
        return QStringLiteral("=");
    // The over direction shows a down arrow and the under direction an up arrow.
    const QString arrow = estimation->direction == RowEstimation::Direction::over
                              ? QStringLiteral("↓ ")
                              : QStringLiteral("↑ ");
    // Factors of 10 and above drop the decimal: 3.42 gives "3.4×", 120 gives "120×".
    return arrow + PF::fixed(estimation->factor, estimation->factor >= 10 ? 0 : 1) +
           QStringLiteral("×");
}

QString PlanCellText::loops(const PlanNode& node) {
    return node.actualLoops ? PF::integer(*node.actualLoops) : QString();
}

QString PlanCellText::buffers(const BufferUsage& b) {
    // A missing count is treated as 0, so a pair where only the shared or only the local count is
    // present still sums.
    const auto sum = [](std::optional<qint64> x, std::optional<qint64> y) {
        return PF::saturatingAdd(x.value_or(0), y.value_or(0));
    };
    // Temp reads and writes are merged into a single temp count. The array order fixes the order
    // of the pieces in the cell.
    const std::pair<qint64, const char*> parts[] = {
        {sum(b.sharedHit, b.localHit), " hit"},
        {sum(b.sharedRead, b.localRead), " read"},
        {sum(b.sharedDirtied, b.localDirtied), " dirtied"},
        {sum(b.sharedWritten, b.localWritten), " written"},
        {sum(b.tempRead, b.tempWritten), " temp"},
    };
    QStringList pieces;
    for (const auto& [count, word] : parts)
        if (count > 0)
            pieces << PF::integer(count) + QLatin1String(word);
    return pieces.join(middleDot);
}

QString PlanCellText::cost(const PlanNode& node) {
    return node.totalCost ? PF::fixed(*node.totalCost, 2) : QString();
}

// ---- Model ----

void PlanNodeTableModel::setRows(std::vector<PlanRowItem> rows, bool analyzed,
                                 std::map<int, Finding::Severity> severities) {
    // A full reset, because both the rows and the column set can change in one call.
    beginResetModel();
    rows_ = std::move(rows);
    analyzed_ = analyzed;
    severities_ = std::move(severities);
    endResetModel();
}

// Each list is built once from columnInfo and cached in function statics shared by every model;
// analyzed_ picks which list is returned.
const QList<PlanNodeTableModel::Column>& PlanNodeTableModel::columns() const {
    static const auto list = [](bool analyzed) {
        QList<Column> columns;
        for (const ColumnInfo& info : columnInfo(analyzed))
            columns << info.column;
        return columns;
    };
    static const QList<Column> executed = list(true);
    static const QList<Column> estimated = list(false);
    return analyzed_ ? executed : estimated;
}

// Fast path for ids that equal their pre-order position; any other layout falls back to a linear
// scan. An unknown id, or an empty model, gives -1.
int PlanNodeTableModel::rowOf(int nodeID) const {
    // Rows are in pre-order, which is the order of the node ids.
    if (nodeID >= 0 && size_t(nodeID) < rows_.size() && rows_[size_t(nodeID)].node->id == nodeID)
        return nodeID;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].node->id == nodeID)
            return int(i);
    return -1;
}

int PlanNodeTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: no index has children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int PlanNodeTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns().size());
}

QVariant PlanNodeTableModel::data(const QModelIndex& index, int role) const {
    // Rejects indices that fall outside the current rows or column set.
    if (!index.isValid() || index.row() >= int(rows_.size()) || index.column() >= columns().size())
        return {};
    const PlanRowItem& item = rows_[size_t(index.row())];
    const PlanNode& node = *item.node;
    const Column column = columns()[index.column()];
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case Column::node:
            return node.displayLabel();
        case Column::time:
            return PlanCellText::time(node);
        case Column::rows:
            return PlanCellText::rows(node, analyzed_);
        case Column::est:
            return PlanCellText::estimate(node);
        case Column::loops:
            return PlanCellText::loops(node);
        case Column::buffers:
            // A node without buffer data gets an empty cell.
            return node.buffers ? PlanCellText::buffers(*node.buffers) : QString();
        case Column::cost:
            return PlanCellText::cost(node);
        }
        return {};
    case Qt::ToolTipRole:
        // The tooltip is on the Node column only, where long labels are elided.
        return column == Column::node ? QVariant(node.displayLabel()) : QVariant();
    case Qt::TextAlignmentRole:
        return column == Column::node || column == Column::time || column == Column::buffers
                   ? QVariant(int(Qt::AlignLeft | Qt::AlignVCenter))
                   : QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    case Qt::FontRole:
        // Every cell uses the same font, which is also the font the view's fixed row height is
        // derived from.
        return cellFont();
    case shareRole:
        // A missing share becomes 0, which the delegate's greater-than-zero test treats as no bar.
        return column == Column::time ? QVariant(node.share.value_or(0)) : QVariant();
    case depthRole:
        return column == Column::node ? QVariant(item.depth) : QVariant();
    case dotColorRole: {
        if (column != Column::node)
            return {};
        const auto found = severities_.find(node.id);
        // An invalid QColor when the node has no finding tells the delegate to draw no dot.
        return found == severities_.end() ? QColor() : severityColor(found->second);
    }
    default:
        return {};
    }
}

QVariant PlanNodeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= columns().size())
        return {};
    // Titles come from the same columnInfo list that columns() is built from, so each section maps
    // to its own column.
    return QString::fromLatin1(columnInfo(analyzed_)[section].title);
}

// ---- Table ----

PlanNodeTable::PlanNodeTable(QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("plan-grid"));
    model_ = new PlanNodeTableModel(this);
    setModel(model_);
    setItemDelegate(new PlanCellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setAlternatingRowColors(true);
    setWordWrap(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A fixed row height of the cell font's height plus 6 px, which leaves room for the bar's 3 px
    // insets.
    verticalHeader()->setDefaultSectionSize(QFontMetrics(cellFont()).height() + 6);
    horizontalHeader()->setMinimumSectionSize(40);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &PlanNodeTable::showMenu);
    // Reports only selections the user makes, as a node id or nullopt when nothing is selected.
    // Changes made by setRows or selectNode are muted through applyingSelection_.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (applyingSelection_)
            return;
        const QModelIndexList selected = selectionModel()->selectedRows();
        std::optional<int> id;
        // Guards against a selected row that no longer exists in the model.
        if (!selected.isEmpty() && selected.first().row() < int(model_->rows().size()))
            id = model_->rows()[size_t(selected.first().row())].node->id;
        if (onSelectNode)
            onSelectNode(id);
    });
}

void PlanNodeTable::setRows(std::vector<PlanRowItem> rows, bool analyzed,
                            std::map<int, Finding::Severity> severities,
                            std::optional<int> selected) {
    // Current widths are saved only when the column set stays the same. builtForAnalyzed_ starts
    // empty, so the first call always applies the default widths.
    QList<int> widths;
    if (builtForAnalyzed_ == analyzed)
        for (int i = 0; i < model_->columnCount(); ++i)
            widths << columnWidth(i);
    {
        // The model reset clears the selection and emits selectionChanged, and the guard keeps
        // that from reaching onSelectNode. QScopedValueRollback restores the previous value when
        // the block ends.
        const QScopedValueRollback guard(applyingSelection_, true);
        model_->setRows(std::move(rows), analyzed, std::move(severities));
    }
    if (builtForAnalyzed_ != analyzed) {
        builtForAnalyzed_ = analyzed;
        const QList<ColumnInfo>& info = columnInfo(analyzed);
        for (int i = 0; i < info.size(); ++i)
            setColumnWidth(i, info[i].width);
    } else {
        for (int i = 0; i < widths.size(); ++i)
            setColumnWidth(i, widths[i]);
    }
    // Re-applies the selection that the reset dropped, without reporting it back.
    selectNode(selected);
}

void PlanNodeTable::selectNode(std::optional<int> nodeID) {
    // Any selection change made below stays silent toward onSelectNode.
    const QScopedValueRollback guard(applyingSelection_, true);
    const int row = nodeID ? model_->rowOf(*nodeID) : -1;
    // Both nullopt and an id with no row in the model clear the selection.
    if (row < 0) {
        clearSelection();
        return;
    }
    const QModelIndex index = model_->index(row, 0);
    // If this row is already the only selection, the view is left alone and does not scroll again.
    if (selectionModel()->isRowSelected(row, {}) && selectionModel()->selectedRows().size() == 1)
        return;
    selectionModel()->select(index,
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Moves the current index to the row without changing the selection made just above.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index, QAbstractItemView::PositionAtCenter);
}

QStringList PlanNodeTable::columnTitles() const {
    QStringList titles;
    for (int i = 0; i < model_->columnCount(); ++i)
        titles << model_->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    return titles;
}

void PlanNodeTable::showMenu(const QPoint& position) {
    // Shown without waiting (no nested event loop); it deletes itself once closed.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Copy Plan as Text"), this, [this] {
        if (copyText)
            copyText();
    });
    menu->addAction(QStringLiteral("Copy Plan as JSON"), this, [this] {
        if (copyJSON)
            copyJSON();
    });
    // The position comes in viewport coordinates, which is the rule for scroll-area views, so it
    // is mapped from the viewport to global coordinates.
    menu->popup(viewport()->mapToGlobal(position));
}

} // namespace vorn
