/*
 * Shows the connected database's extensions as a four-column table that refresh rebuilds from the
 * workspace's capabilities, once at construction and again on each capabilitiesChanged signal. In
 * each row the first column pairs a hidden text item with a cell widget from nameCell, which adds
 * a badge when isPgvector matches the name. The remaining columns hold version, schema and a
 * dimmed description.
 */
#include "app/structure/ExtensionsView.h"

#include "app/widgets/ViewStyle.h"
#include "app/workspace/WorkspaceModel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vorn {

namespace {

// The name, and pgvector's badge after it.
QWidget* nameCell(const QString& name, QWidget* parent) {
    // The caller hands the cell to setCellWidget, which gives the table ownership of it. The label
    // uses plain text, so an extension name is never read as markup.
    auto* cell = new QWidget(parent);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(4, 0, 4, 0);
    auto* text = new QLabel(name, cell);
    text->setTextFormat(Qt::PlainText);
    QFont medium = text->font();
    medium.setWeight(QFont::Medium);
    text->setFont(medium);
    layout->addWidget(text);
    // Matching is exact, so an extension named "Vector" or "pgvector" gets no badge.
    if (ExtensionsView::isPgvector(name)) {
        auto* badge = new QLabel(QObject::tr("pgvector — first-class support"), cell);
        badge->setObjectName(QStringLiteral("extensions-pgvector-badge"));
        badge->setFont(captionFont(badge->font()));
        badge->setStyleSheet(QStringLiteral("QLabel { background: rgba(30, 111, 217, 51); "
                                            "border-radius: 8px; padding: 1px 6px; }"));
        layout->addWidget(badge);
    }
    // The stretch keeps the name and badge packed at the leading edge of a wide column.
    layout->addStretch(1);
    return cell;
}

} // namespace

ExtensionsView::ExtensionsView(WorkspaceModel& workspace, QWidget* parent)
    : QWidget(parent), workspace_(&workspace) {
    setObjectName(QStringLiteral("extensions-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    table_ = recordTable({tr("Extension"), tr("Version"), tr("Schema"), tr("Description")}, this);
    table_->setObjectName(QStringLiteral("extensions-table"));
    layout->addWidget(table_);
    connect(&workspace, &WorkspaceModel::capabilitiesChanged, this, &ExtensionsView::refresh);
    // Filling the table now shows capabilities already read before this view existed, since no
    // signal would bring them.
    refresh();
}

bool ExtensionsView::isPgvector(const QString& name) {
    return name == QLatin1String("vector");
}

void ExtensionsView::refresh() {
    // With the workspace gone or its capabilities not yet read, the list is empty and the table
    // ends with zero rows.
    const QList<ExtensionInfo> extensions = workspace_ && workspace_->capabilities()
                                                ? workspace_->capabilities()->extensions
                                                : QList<ExtensionInfo>();
    const QColor dimmed = palette().color(QPalette::PlaceholderText);
    table_->setRowCount(int(extensions.size()));
    for (int row = 0; row < extensions.size(); ++row) {
        const ExtensionInfo& e = extensions[row];
        // The item carries the name for readers of the table; the cell widget draws it.
        table_->setItem(row, 0, new QTableWidgetItem(e.name));
        // A transparent foreground keeps the item's own text from showing through under the cell
        // widget, so the name is drawn once.
        table_->item(row, 0)->setForeground(Qt::transparent);
        table_->setCellWidget(row, 0, nameCell(e.name, table_));
        table_->setItem(row, 1, new QTableWidgetItem(e.version));
        table_->setItem(row, 2, new QTableWidgetItem(e.schema));
        // An extension without a description gets an empty cell.
        auto* comment = new QTableWidgetItem(e.comment.value_or(QString()));
        comment->setForeground(dimmed);
        table_->setItem(row, 3, comment);
    }
    fitRecordColumns(table_);
}

} // namespace vorn
