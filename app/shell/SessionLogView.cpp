/*
 * Shows the active workspace's session log as a scrolling list with one row per entry and the
 * newest on top, plus two placeholder pages: one for no workspace and one for no entries. The view
 * follows the app model's active workspace and listens to that workspace's log-change signal. On
 * each change it reconciles its rows by entry id instead of rebuilding them. Each row shows a
 * header (time, an optional MCP badge, an outcome), then the statement, its parameters and any
 * error, all selectable.
 */
#include "app/shell/SessionLogView.h"

#include "app/widgets/ContentUnavailableView.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/WorkspaceModel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace vorn {

namespace {

// Plain text, wrapping, and selectable by mouse and keyboard, so statements and errors can be
// copied and are never read as rich text.
QLabel* selectableLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    return label;
}

} // namespace

SessionLogView::SessionLogView(AppModel& app, QWidget* parent)
    : QStackedWidget(parent), app_(&app) {
    setObjectName(QStringLiteral("session-log-view"));
    noConnection_ = new ContentUnavailableView(tr("No open connection"),
                                               QStringLiteral("bolt.slash"), QString(), this);
    noConnection_->setObjectName(QStringLiteral("session-log-no-connection"));
    addWidget(noConnection_);
    empty_ = new ContentUnavailableView(
        tr("No mutations this session"), QStringLiteral("list.bullet.rectangle"),
        tr("Edits, inserts, and deletes VornDB executes on your behalf will appear here."), this);
    empty_->setObjectName(QStringLiteral("session-log-empty"));
    addWidget(empty_);

    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("session-log-list"));
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    auto* rows = new QWidget(list_);
    rowsLayout_ = new QVBoxLayout(rows);
    rowsLayout_->setContentsMargins(10, 6, 10, 6);
    rowsLayout_->setSpacing(6);
    // The stretch stays last: rows go in at index 0 above it, so a short list sits at the top of
    // the viewport.
    rowsLayout_->addStretch(1);
    list_->setWidget(rows);
    list_->viewport()->setBackgroundRole(QPalette::Base);
    addWidget(list_);

    connect(&app, &AppModel::activeWorkspaceChanged, this, &SessionLogView::activeWorkspaceChanged);
    activeWorkspaceChanged();
}

QString SessionLogView::timeText(const QDateTime& timestamp) {
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // The short form has no seconds in most locales; they follow the minutes.
    if (!format.contains(QLatin1Char('s'))) {
        // Example: the short format "h:mm AP" becomes "h:mm:ss AP", and "HH:mm" becomes
        // "HH:mm:ss"; a format with no "mm" at all falls back to the locale's long time format.
        const qsizetype minutes = format.lastIndexOf(QLatin1String("mm"));
        if (minutes >= 0)
            format.insert(minutes + 2, QLatin1String(":ss"));
        else
            format = locale.timeFormat(QLocale::LongFormat);
    }
    // The timestamp is converted to local time first, so the row shows the local clock time.
    return locale.toString(timestamp.toLocalTime().time(), format);
}

QString SessionLogView::rowCountText(qint64 count) {
    // Any count other than exactly 1, including negatives, takes " rows".
    return QString::asprintf("%lld", static_cast<long long>(count)) +
           (count == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"));
}

QString SessionLogView::mcpBadgeText(const SessionLogEntry& entry) {
    QString text = QStringLiteral("MCP");
    if (entry.backendPID)
        text += QStringLiteral(" · pid ") + QString::number(*entry.backendPID);
    return text;
}

QList<QUuid> SessionLogView::shownEntries() const {
    QList<QUuid> ids;
    // The layout's last item is the stretch, which has no widget and is skipped; the rest are rows
    // in display order, read from the property makeRow sets.
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (QWidget* row = rowsLayout_->itemAt(i)->widget())
            ids.append(row->property("entryID").toUuid());
    return ids;
}

void SessionLogView::activeWorkspaceChanged() {
    // Drops every connection from the old workspace to this view, so that workspace's log changes
    // no longer refresh the rows.
    if (workspace_)
        disconnect(workspace_, nullptr, this, nullptr);
    // The app model is held by a QPointer; once it is gone, the view shows the no-connection page.
    workspace_ = app_ ? app_->activeWorkspace() : nullptr;
    // The rows belong to the previous workspace's log, so they go before refresh reconciles
    // against the new one.
    clearRows();
    if (workspace_)
        connect(workspace_, &WorkspaceModel::sessionLogChanged, this, &SessionLogView::refresh);
    refresh();
}

void SessionLogView::clearRows() {
    // Deleting a row widget also takes it out of rowsLayout_, leaving only the stretch.
    for (QWidget* row : std::as_const(rows_))
        delete row;
    rows_.clear();
}

void SessionLogView::refresh() {
    if (!workspace_) {
        setCurrentWidget(noConnection_);
        return;
    }
    const QList<SessionLogEntry>& entries = workspace_->sessionLog().entries();
    if (entries.isEmpty()) {
        clearRows();
        setCurrentWidget(empty_);
        return;
    }
    // The log only appends and drops its oldest entries: drop rows that left, add the new ones
    // on top, newest first.
    QSet<QUuid> present;
    // These are the entry ids still in the log; any row whose id is missing here is deleted below.
    for (const SessionLogEntry& entry : entries)
        present.insert(entry.id);
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (!present.contains(it.key())) {
            delete it.value();
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    // Entries are walked oldest first and each new one goes to index 0, so the last one inserted
    // ends up on top. Example: an empty list and entries a, b, c give rows c, b, a. A later
    // refresh with b, c, d deletes a and puts d above c.
    for (const SessionLogEntry& entry : entries) {
        if (rows_.contains(entry.id))
            continue;
        QWidget* row = makeRow(entry);
        rowsLayout_->insertWidget(0, row);
        rows_.insert(entry.id, row);
    }
    setCurrentWidget(list_);
}

QWidget* SessionLogView::makeRow(const SessionLogEntry& entry) {
    // Made without a parent; inserting it into rowsLayout_ gives it one.
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("session-log-row"));
    row->setProperty("entryID", entry.id);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(2);

    const QColor secondary = QApplication::palette().color(QPalette::PlaceholderText);
    QFont caption = row->font();
    // Sizes scale from the row's font. At 13 pt, the captions are 11.05 pt, the statement is 12.35
    // pt in the fixed font, and the MCP badge is 9.945 pt.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    QFont captionMono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    captionMono.setPointSizeF(caption.pointSizeF());
    QFont callout = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    callout.setPointSizeF(row->font().pointSizeF() * 0.95);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* time = new QLabel(timeText(entry.timestamp), row);
    time->setObjectName(QStringLiteral("session-log-time"));
    time->setFont(caption);
    setTextColor(time, secondary);
    header->addWidget(time);

    if (entry.source == SessionLogEntry::Source::mcp) {
        // U+2726: the four-pointed star of the agent badge.
        auto* badge = new QLabel(QStringLiteral("\u2726 ") + mcpBadgeText(entry), row);
        badge->setObjectName(QStringLiteral("session-log-mcp-badge"));
        QFont medium = caption;
        medium.setPointSizeF(caption.pointSizeF() * 0.9);
        medium.setWeight(QFont::Medium);
        badge->setFont(medium);
        setTextColor(badge, MarkColor::purple);
        header->addWidget(badge);
    }
    // A failure takes the row count's place in the header; an entry with neither an error nor
    // affected rows shows no outcome.
    if (entry.error) {
        auto* failed = new SymbolLabel(row);
        failed->setObjectName(QStringLiteral("session-log-outcome"));
        failed->setFont(caption);
        failed->setSymbol(QStringLiteral("xmark.circle.fill"));
        failed->setText(tr("failed"));
        failed->setColor(MarkColor::red);
        header->addWidget(failed);
    } else if (entry.affectedRows) {
        auto* count = new QLabel(rowCountText(*entry.affectedRows), row);
        count->setObjectName(QStringLiteral("session-log-outcome"));
        count->setFont(caption);
        setTextColor(count, secondary);
        header->addWidget(count);
    }
    header->addStretch(1);
    layout->addLayout(header);

    QLabel* statement = selectableLabel(entry.statement, callout, row);
    statement->setObjectName(QStringLiteral("session-log-statement"));
    layout->addWidget(statement);
    if (!entry.parameterSummary.isEmpty()) {
        QLabel* parameters = selectableLabel(entry.parameterSummary, captionMono, row);
        parameters->setObjectName(QStringLiteral("session-log-parameters"));
        setTextColor(parameters, secondary);
        layout->addWidget(parameters);
    }
    if (entry.error) {
        QLabel* error = selectableLabel(*entry.error, caption, row);
        error->setObjectName(QStringLiteral("session-log-error"));
        setTextColor(error, MarkColor::red);
        layout->addWidget(error);
    }
    // The separator is part of the row, so it goes away with the row when refresh deletes it.
    auto* separator = new QFrame(row);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Plain);
    setTextColor(separator, QApplication::palette().color(QPalette::Midlight));
    layout->addSpacing(4);
    layout->addWidget(separator);
    return row;
}

} // namespace vorn
