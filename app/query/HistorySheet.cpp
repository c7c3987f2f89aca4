/*
 * Builds a modal dialog that lists the application's query history newest first, each entry a
 * custom row widget inside a QListWidget item. rebuild copies the AppModel's history into entries_
 * in reverse and recreates every row, so list row i and entries_[i] always describe the same
 * entry. The filter only hides rows and never removes them, which keeps that mapping valid for
 * entryAt, shownEntries and the context menu. The row's double-click handler, the list's
 * double-click signal and the menu's Insert action all end in insertIntoEditor, which closes the
 * dialog.
 */
#include "app/query/HistorySheet.h"

#include "app/widgets/ViewStyle.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/QueryTabModel.h"
#include "app/workspace/WorkspaceModel.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace vorn {

namespace {

constexpr int shownSQLLines = 3;

bool matches(const QString& sql, const QString& filter) {
    // An empty filter matches every entry; otherwise this is a case-insensitive substring test, so
    // "SELECT" matches "select 1".
    return filter.isEmpty() || sql.contains(filter, Qt::CaseInsensitive);
}

QFont smaller(QFont font, double by) {
    // The size is clamped at 6 points: a 7-point font made 2 smaller gives 6, not 5.
    font.setPointSizeF(std::max(6.0, font.pointSizeF() - by));
    return font;
}

QLabel* coloredLabel(const QString& text, const QColor& color, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text, so a '<' in a caption is shown as typed and not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

// The first lines of the SQL, with an ellipsis when there is more.
QString leadingLines(const QString& sql) {
    const QStringList lines = sql.split(QLatin1Char('\n'));
    if (lines.size() <= shownSQLLines)
        return sql;
    return lines.mid(0, shownSQLLines).join(QLatin1Char('\n')) + QStringLiteral(" …");
}

// One entry's row; a double click anywhere on its content (its labels pass the click on) acts.
class HistoryRow : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onDoubleClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        // The event is accepted even when no handler is set, so it does not propagate to the row's
        // parent.
        event->accept();
        if (onDoubleClick)
            onDoubleClick();
    }
};

HistoryRow* rowWidget(const QueryHistoryEntry& entry, QWidget* parent) {
    auto* row = new HistoryRow(parent);
    row->setObjectName(QStringLiteral("history-row"));
    auto* lines = new QVBoxLayout(row);
    lines->setContentsMargins(6, 4, 6, 4);
    lines->setSpacing(2);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Uses the system's fixed-pitch family at one point below the row's font, so the SQL matches
    // the captions' scale.
    mono.setPointSizeF(smaller(row->font(), 1).pointSizeF());
    auto* sql = new QLabel(leadingLines(entry.sql), row);
    sql->setObjectName(QStringLiteral("history-sql"));
    sql->setTextFormat(Qt::PlainText);
    sql->setFont(mono);
    // The Ignored horizontal policy lets the list make the label narrower than its text, so long
    // lines are cut at the edge instead of widening the row. The tooltip carries the full SQL.
    sql->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sql->setToolTip(entry.sql);
    lines->addWidget(sql);

    auto* facts = new QHBoxLayout();
    facts->setSpacing(8);
    const QFont caption2 = smaller(row->font(), 2);
    // Secondary text uses the palette's placeholder color. A copy at 60% opacity dims the
    // connection name further.
    const QColor secondary = row->palette().color(QPalette::PlaceholderText);
    QColor tertiary = secondary;
    tertiary.setAlphaF(0.6);
    auto* status = entry.succeeded
                       ? coloredLabel(QStringLiteral("✓"), QColor(0x28, 0xa7, 0x45), caption2, row)
                       : coloredLabel(QStringLiteral("✗"), QColor(0xd7, 0x00, 0x15), caption2, row);
    status->setObjectName(entry.succeeded ? QStringLiteral("history-succeeded")
                                          : QStringLiteral("history-failed"));
    status->setToolTip(entry.succeeded ? QStringLiteral("Succeeded") : QStringLiteral("Failed"));
    facts->addWidget(status);
    // The timestamp is shown in local time, with date and time as separate labels in the default
    // locale's short format.
    const QDateTime local = entry.executedAt.toLocalTime();
    const QLocale locale;
    auto* date =
        coloredLabel(locale.toString(local.date(), QLocale::ShortFormat), secondary, caption2, row);
    date->setObjectName(QStringLiteral("history-date"));
    facts->addWidget(date);
    auto* time =
        coloredLabel(locale.toString(local.time(), QLocale::ShortFormat), secondary, caption2, row);
    time->setObjectName(QStringLiteral("history-time"));
    facts->addWidget(time);
    auto* duration =
        coloredLabel(HistorySheet::durationText(entry.durationSeconds), secondary, caption2, row);
    duration->setObjectName(QStringLiteral("history-duration"));
    facts->addWidget(duration);
    auto* connection = coloredLabel(entry.connectionName, tertiary, caption2, row);
    connection->setObjectName(QStringLiteral("history-connection"));
    facts->addWidget(connection);
    facts->addStretch();
    lines->addLayout(facts);
    return row;
}

} // namespace

HistorySheet::HistorySheet(WorkspaceModel& workspace, QWidget* parent)
    : QDialog(parent), workspace_(&workspace), appModel_(workspace.appModel()) {
    setObjectName(QStringLiteral("history-sheet"));
    setWindowTitle(QStringLiteral("Query History"));
    setModal(true);
    setMinimumSize(560, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(16, 16, 16, 16);
    auto* title = new QLabel(QStringLiteral("Query History"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch();
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("history-filter"));
    filter_->setPlaceholderText(QStringLiteral("Filter"));
    filter_->setFixedWidth(220);
    header->addWidget(filter_);
    layout->addLayout(header);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("history-list"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(list_, 1);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(16, 16, 16, 16);
    footer->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("history-close"));
    // Without auto-default, pressing Return in the filter field does not press Close.
    close->setAutoDefault(false);
    footer->addWidget(close);
    layout->addLayout(footer);

    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(filter_, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    // entryAt returns null for a row with no matching entry, so nothing is inserted then.
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (const QueryHistoryEntry* entry = entryAt(list_->row(item)))
            insertIntoEditor(entry->sql);
    });
    connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Over empty space itemAt yields null and row gives -1, so no menu opens.
        const int row = list_->row(list_->itemAt(at));
        if (row < 0)
            return;
        QMenu* menu = contextMenu(row);
        // popup does not block, so the menu deletes itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });
    // Without an app model the list stays empty and is never refreshed.
    if (appModel_)
        connect(appModel_, &AppModel::queryHistoryChanged, this, [this] { rebuild(); });
    rebuild();
    // Focus starts in the filter field, so typing filters right away.
    filter_->setFocus();
}

HistorySheet::~HistorySheet() = default;

QList<QueryHistoryEntry> HistorySheet::filteredEntries(const QList<QueryHistoryEntry>& history,
                                                       const QString& filter) {
    // Uses the same match test as the list, but keeps the input's order (oldest first) and needs
    // no sheet.
    QList<QueryHistoryEntry> kept;
    for (const QueryHistoryEntry& entry : history)
        if (matches(entry.sql, filter))
            kept.append(entry);
    return kept;
}

QString HistorySheet::durationText(double seconds) {
    // %.0f rounds to whole milliseconds: 1.5 gives "1500 ms" and 0.0004 gives "0 ms".
    return QString::asprintf("%.0f ms", seconds * 1000);
}

void HistorySheet::rebuild() {
    // entries_ is rebuilt in reverse history order, so index 0 is the newest entry.
    entries_.clear();
    if (appModel_) {
        const QList<QueryHistoryEntry>& history = appModel_->queryHistory();
        entries_.reserve(history.size());
        for (auto it = history.crbegin(); it != history.crend(); ++it)
            entries_.append(*it);
    }
    // Clearing the list deletes the old items along with their row widgets before new ones are
    // added.
    list_->clear();
    for (const QueryHistoryEntry& entry : entries_) {
        auto* item = new QListWidgetItem(list_);
        HistoryRow* row = rowWidget(entry, list_);
        const QString sql = entry.sql;
        // The SQL is captured by value, so the callback does not read entries_ after a later
        // rebuild.
        row->onDoubleClick = [this, sql] { insertIntoEditor(sql); };
        // The item takes its height from the row's layout, so the three SQL lines and the facts
        // line fit.
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
    }
    // Reapplies the current filter text, so a history change keeps the list filtered.
    applyFilter();
}

void HistorySheet::applyFilter() {
    const QString filter = filter_->text();
    for (int row = 0; row < entries_.size(); ++row)
        list_->setRowHidden(row, !matches(entries_[row].sql, filter));
}

QList<QueryHistoryEntry> HistorySheet::shownEntries() const {
    QList<QueryHistoryEntry> shown;
    for (int row = 0; row < entries_.size(); ++row)
        if (!list_->isRowHidden(row))
            shown.append(entries_[row]);
    return shown;
}

const QueryHistoryEntry* HistorySheet::entryAt(int row) const {
    // Returns null for -1 or any index outside entries_.
    return row >= 0 && row < entries_.size() ? &entries_[row] : nullptr;
}

void HistorySheet::insertIntoEditor(const QString& sql) {
    QueryTabModel* tab = workspace_ ? workspace_->activeQueryTabModel() : nullptr;
    if (tab)
        tab->setSql(tab->sql().isEmpty() ? sql : tab->sql() + QStringLiteral("\n\n") + sql);
    // The dialog closes as accepted whether or not any text was inserted.
    accept();
}

void HistorySheet::copy(const QString& sql) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(sql);
}

QMenu* HistorySheet::contextMenu(int row) {
    // The menu is parented to the sheet, so it is freed with the sheet if never closed. An invalid
    // row gets an empty menu.
    auto* menu = new QMenu(this);
    const QueryHistoryEntry* entry = entryAt(row);
    if (!entry)
        return menu;
    // The SQL is copied into the actions' lambdas, so they do not depend on entries_ while the
    // menu is open.
    const QString sql = entry->sql;
    connect(menu->addAction(QStringLiteral("Insert into Editor")), &QAction::triggered, this,
            [this, sql] { insertIntoEditor(sql); });
    connect(menu->addAction(QStringLiteral("Copy")), &QAction::triggered, this,
            [sql] { copy(sql); });
    return menu;
}

} // namespace vorn
