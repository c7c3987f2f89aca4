/*
 * Implements the export dialog and the in-memory export it runs. The dialog holds its choices
 * (format, scope, header, NULL token) in members, and each setter changes one of them and then
 * calls refresh, which pushes all state to the widgets and emits stateChanged. runExport asks for
 * a path and exportTo then takes one of two routes. The first is a streamed whole-table export
 * that the ExportSource keeps alive. The second is a snapshot of rows written by exportRows on a
 * worker thread. Both routes end in finish, which closes the dialog only on success.
 */
#include "app/widgets/ExportSheet.h"

#include "app/widgets/DialogFolders.h"
#include "app/widgets/ViewStyle.h"
#include "security/AtomicFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace vorn {

namespace {

// The outcome is not cancelled and carries the error text.
ExportOutcome failure(QString text) {
    return ExportOutcome{false, std::move(text)};
}

} // namespace

// Nothing reaches disk until begin, every appendRow and end have produced their chunks into
// memory, and only then does AtomicFile::write receive the bytes. Its error becomes the outcome's
// text, while success is a default outcome with no error and no cancellation.
ExportOutcome exportRows(const QString& path, ExportFormat format,
                         const QList<ResultColumn>& columns, const ExportOptions& options,
                         const QString& tableName, const QList<ResultRow>& rows) {
    QByteArray bytes;
    // The callback captures bytes by reference, which is only valid because the writer is local to
    // this function.
    ExportWriter writer(format, columns, options, tableName,
                        [&bytes](const QString& chunk) { bytes += chunk.toUtf8(); });
    writer.begin();
    for (const ResultRow& row : rows)
        writer.appendRow(row);
    writer.end();
    if (const auto error = AtomicFile::write(path, bytes))
        return failure(error->userDescription());
    return {};
}

// Without an ExportSource no scope picker is built, so every export writes exactly these rows
// under the name query_result.
ExportSheet::ExportSheet(QList<ResultColumn> columns, QList<ResultRow> rows, QWidget* parent)
    : QDialog(parent), resultColumns_(std::move(columns)), resultRows_(std::move(rows)),
      tableName_(QStringLiteral("query_result")) {
    build();
}

// The initializers dereference table_, which relies on table_ being declared before resultColumns_
// in the class. exportTo reads columns and rows from the source again, so these copies only serve
// the dialog until then.
ExportSheet::ExportSheet(std::shared_ptr<ExportSource> table, QWidget* parent)
    : QDialog(parent), table_(std::move(table)), resultColumns_(table_->columns()),
      resultRows_(table_->rows()), tableName_(table_->tableName()) {
    build();
}

// progress_ is shared with the source's streaming task, so the flag set here is still seen after
// the sheet is gone.
ExportSheet::~ExportSheet() {
    // A streamed export still running stops at its next batch and keeps the old file.
    if (progress_)
        progress_->cancelRequested = true;
}

// For example, the name .sales/"q1" becomes _sales_q1 followed by a dot and the format's
// extension.
QString ExportSheet::suggestedFileName(const QString& tableName, ExportFormat format) {
    QString name = tableName;
    name.remove(QLatin1Char('"'));
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    // Only the first character is replaced, so ..x becomes _.x.
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
    return name + QLatin1Char('.') + ExportFormats::fileExtension(format);
}

void ExportSheet::build() {
    setObjectName(QStringLiteral("export-sheet"));
    setWindowTitle(QStringLiteral("Export"));
    setMinimumSize(380, 320);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Export"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    stack->addWidget(title);

    auto* form = new QFormLayout;
    formatPicker_ = new QComboBox(this);
    formatPicker_->setObjectName(QStringLiteral("export-format"));
    // Items follow allCases order, so a combo index maps straight back into
    // ExportFormats::allCases.
    for (ExportFormat format : ExportFormats::allCases)
        formatPicker_->addItem(ExportFormats::rawValue(format));
    form->addRow(QStringLiteral("Format"), formatPicker_);
    // std::max turns the -1 that QComboBox reports with no current item into the first format.
    connect(formatPicker_, &QComboBox::currentIndexChanged, this,
            [this](int index) { setFormat(ExportFormats::allCases[std::max(index, 0)]); });

    if (table_) {
        scopePicker_ = new QComboBox(this);
        scopePicker_->setObjectName(QStringLiteral("export-rows"));
        // Items are added in enum order so that Scope(index) here and int(scope_) in refresh both
        // match the combo index.
        for (Scope scope : {Scope::currentPage, Scope::selectedRows, Scope::entireTable})
            scopePicker_->addItem(label(scope));
        form->addRow(QStringLiteral("Rows"), scopePicker_);
        connect(scopePicker_, &QComboBox::currentIndexChanged, this,
                [this](int index) { setScope(Scope(std::max(index, 0))); });
    }
    stack->addLayout(form);

    // The header and NULL-token controls share one container so refresh can show them only for CSV
    // and TSV.
    textOptions_ = new QWidget(this);
    auto* textForm = new QFormLayout(textOptions_);
    textForm->setContentsMargins(0, 0, 0, 0);
    header_ = new QCheckBox(QStringLiteral("Include header row"), textOptions_);
    header_->setObjectName(QStringLiteral("export-include-header"));
    header_->setChecked(includeHeader_);
    textForm->addRow(header_);
    connect(header_, &QCheckBox::toggled, this, &ExportSheet::setIncludeHeader);
    nullField_ = new QLineEdit(textOptions_);
    nullField_->setObjectName(QStringLiteral("export-null-token"));
    nullField_->setPlaceholderText(QStringLiteral("empty"));
    nullField_->setFixedWidth(200);
    textForm->addRow(QStringLiteral("NULL token"), nullField_);
    // Each keystroke updates nullToken_, and refresh re-checks it and enables or disables Export.
    connect(nullField_, &QLineEdit::textChanged, this, &ExportSheet::setNullToken);
    nullProblem_ = new QLabel(textOptions_);
    nullProblem_->setObjectName(QStringLiteral("export-null-token-problem"));
    nullProblem_->setTextFormat(Qt::PlainText);
    nullProblem_->setWordWrap(true);
    nullProblem_->setFont(captionFont(nullProblem_->font()));
    setTextColor(nullProblem_, QColor(Qt::red));
    textForm->addRow(nullProblem_);
    stack->addWidget(textOptions_);

    progressRow_ = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(progressRow_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(progressRow_);
    spinner->setRange(0, 0); // busy: the number of rows is not known in advance
    spinner->setFixedWidth(60);
    spinner->setTextVisible(false);
    progressLayout->addWidget(spinner);
    progressLabel_ = new QLabel(progressRow_);
    progressLabel_->setObjectName(QStringLiteral("export-progress"));
    progressLayout->addWidget(progressLabel_, 1);
    stack->addWidget(progressRow_);

    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("export-error"));
    errorLabel_->setWordWrap(true);
    // Selectable so the user can copy the error text.
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLabel_->setFont(captionFont(errorLabel_->font()));
    setTextColor(errorLabel_, QColor(Qt::red));
    stack->addWidget(errorLabel_);
    stack->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("export-cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    exportButton_ = new QPushButton(QStringLiteral("Export…"), this);
    exportButton_->setObjectName(QStringLiteral("export-run"));
    exportButton_->setDefault(true);
    connect(exportButton_, &QPushButton::clicked, this, &ExportSheet::runExport);
    buttons->addWidget(exportButton_);
    stack->addLayout(buttons);
    // Syncs the newly built widgets with the member defaults.
    refresh();
}

void ExportSheet::refresh() {
    // Setting an equal index emits nothing, and each setter returns early on an unchanged value,
    // so the signals that refresh triggers cannot loop back into it.
    formatPicker_->setCurrentIndex(int(
        std::find(std::begin(ExportFormats::allCases), std::end(ExportFormats::allCases), format_) -
        std::begin(ExportFormats::allCases)));
    if (scopePicker_)
        scopePicker_->setCurrentIndex(int(scope_));
    textOptions_->setVisible(format_ == ExportFormat::csv || format_ == ExportFormat::tsv);
    header_->setChecked(includeHeader_);
    // The text is set only when it differs, so typing keeps its cursor and textChanged does not
    // fire again.
    if (nullField_->text() != nullToken_)
        nullField_->setText(nullToken_);
    const std::optional<QString> tokenProblem = nullTokenProblem();
    nullProblem_->setVisible(tokenProblem.has_value());
    nullProblem_->setText(tokenProblem.value_or(QString()));
    progressRow_->setVisible(isExporting_);
    progressLabel_->setText(progressText_);
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
    // Export stays disabled while an export runs or while the NULL token is unusable for the
    // format.
    exportButton_->setEnabled(!isExporting_ && !tokenProblem);
    emit stateChanged();
}

void ExportSheet::setFormat(ExportFormat format) {
    if (format_ == format)
        return;
    format_ = format;
    refresh();
}

void ExportSheet::setScope(Scope scope) {
    if (scope_ == scope)
        return;
    scope_ = scope;
    refresh();
}

void ExportSheet::setIncludeHeader(bool include) {
    if (includeHeader_ == include)
        return;
    includeHeader_ = include;
    refresh();
}

void ExportSheet::setNullToken(const QString& token) {
    if (nullToken_ == token)
        return;
    nullToken_ = token;
    refresh();
}

std::optional<QString> ExportSheet::nullTokenProblem() const {
    return ExportWriter::nullTokenProblem(format_, nullToken_);
}

void ExportSheet::runExport() {
    // Repeats the button's enable rule because runExport can be called directly.
    if (isExporting_ || nullTokenProblem())
        return;
    auto* panel =
        new QFileDialog(this, QStringLiteral("Export"),
                        DialogFolders::proposedPath(suggestedFileName(tableName_, format_)),
                        ExportFormats::rawValue(format_) + QStringLiteral(" (*.") +
                            ExportFormats::fileExtension(format_) + QStringLiteral(")"));
    panel->setObjectName(QStringLiteral("export-file-panel"));
    // The panel deletes itself once closed, so it is used only inside the finished handler.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    connect(panel, &QDialog::finished, this, [this, panel](int result) {
        const QString path = panel->selectedFiles().value(0);
        // A cancelled panel or an empty selection leaves the dialog unchanged.
        if (result != QDialog::Accepted || path.isEmpty())
            return;
        DialogFolders::remember(path);
        exportTo(path);
    });
    // open() is window-modal and returns at once; the export starts from the finished handler.
    panel->open();
}

void ExportSheet::exportTo(const QString& path) {
    if (isExporting_ || nullTokenProblem())
        return;
    // Clears the previous run's error before a new attempt.
    error_.reset();
    ExportOptions options{includeHeader_, nullToken_, {}};
    if (table_) // a relation's INSERTs leave out what the server fills itself
        options.insertRules = table_->insertRules();
    // Only a Data-screen sheet with whole-table scope and a source that can stream now takes this
    // route. When canStreamTable is false, entireTable falls through and writes the rows the
    // source holds now.
    if (table_ && scope_ == Scope::entireTable && table_->canStreamTable()) {
        isExporting_ = true;
        refresh();
        // The task goes to the source rather than tasks_, so it keeps running if the sheet is
        // destroyed; the destructor can then only raise the cancel flag.
        table_->keepTask(stream(table_, path, format_, options));
        return;
    }
    QList<ResultColumn> columns = resultColumns_;
    QList<ResultRow> rows = resultRows_;
    if (table_) {
        // Reads the source again so the export uses the current page and selection rather than the
        // constructor's snapshot.
        columns = table_->columns();
        rows = table_->rows();
        if (scope_ == Scope::selectedRows) {
            QList<int> indices = table_->selectedRows();
            // Sorting writes rows in table order whatever the selection order was. For example,
            // indexes {5, 2, 9} over 6 rows give row 2 then row 5, and 9 is dropped as out of
            // range.
            std::sort(indices.begin(), indices.end());
            QList<ResultRow> selected;
            for (int index : indices) {
                if (index >= 0 && index < rows.size())
                    selected << rows[index];
            }
            rows = std::move(selected);
        }
    }
    isExporting_ = true;
    refresh();
    // The in-memory write is held by the sheet's own task owner, unlike the streamed case.
    tasks_.start(write(path, std::move(columns), std::move(options), std::move(rows)));
}

// Exporting many rows and syncing the file takes its time: it runs on a worker thread.
QCoro::Task<void> ExportSheet::write(QString path, QList<ResultColumn> columns,
                                     ExportOptions options, QList<ResultRow> rows) {
    // The QPointer tells the coroutine whether the sheet was destroyed while the worker ran, and
    // finish is called only on a live sheet.
    QPointer<ExportSheet> self(this);
    const ExportOutcome outcome =
        co_await QtConcurrent::run(exportRows, std::move(path), format_, std::move(columns),
                                   std::move(options), tableName_, std::move(rows));
    if (self)
        finish(outcome);
}

QCoro::Task<void> ExportSheet::stream(std::shared_ptr<ExportSource> table, QString path,
                                      ExportFormat format, ExportOptions options) {
    QPointer<ExportSheet> self(this);
    // Each streamed run gets a fresh progress object, which cancelExport, done and the destructor
    // reach through progress_.
    progress_ = std::make_shared<ExportProgress>();
    // The callback captures only the QPointer, so a batch reported after the sheet is gone is
    // ignored. A count of 5000 shows as "5000 rows…".
    progress_->onBatch = [self](qint64 rows) {
        if (!self)
            return;
        self->progressText_ = QString::number(rows) + QStringLiteral(" rows…");
        self->refresh();
    };
    // This local reference keeps the progress object alive for the whole call, even if the sheet
    // and its progress_ member are destroyed while streaming.
    const std::shared_ptr<ExportProgress> progress = progress_;
    const ExportOutcome outcome =
        co_await table->streamTable(std::move(path), format, std::move(options), progress);
    // The sheet was destroyed during the stream, and progress_ and finish belong to it, so the
    // coroutine stops here.
    if (!self)
        co_return;
    // Reset before finish, so that done, called by accept, no longer flags this completed run.
    progress_.reset();
    finish(outcome);
}

// Every outcome ends the busy state and shows its error, if any. Only an export that is neither
// cancelled nor failed accepts and closes the dialog.
void ExportSheet::finish(const ExportOutcome& outcome) {
    isExporting_ = false;
    error_ = outcome.error;
    refresh();
    // Emitted for every outcome, before any accept.
    emit exportFinished();
    if (!outcome.cancelled && !outcome.error)
        accept();
}

void ExportSheet::cancelExport() {
    if (progress_)
        progress_->cancelRequested = true;
}

void ExportSheet::done(int result) {
    // Any close, accept included, first raises the cancel flag of a stream still running. After a
    // successful stream progress_ is already reset, so nothing is flagged.
    cancelExport();
    QDialog::done(result);
}

} // namespace vorn
