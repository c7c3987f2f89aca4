#include "app/widgets/ExportSheet.h"

#include "app/browse/DataBrowseModel.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/DialogFolders.h"
#include "app/workspace/WorkspaceModel.h"
#include "core/CatalogRecords.h"
#include "core/SQLIdentifier.h"
#include "data/browse/BrowseSQL.h"
#include "postgres/PGValueDecoder.h"
#include "postgres/PostgresSession.h"
#include "security/AtomicFile.h"
#include "ssh/SSHTunnel.h"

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

#include <algorithm>

namespace vorn {

namespace {

constexpr qint64 batchSize = 5000;
const QString cursorName = QStringLiteral("vorn_export");

ExportOutcome failure(QString text) {
    return ExportOutcome{false, std::move(text)};
}

// Reads the cursor on `session` inside its own transaction; the caller owns the session.
QCoro::Task<ExportOutcome> streamCursor(DatabaseSession& session, QString schema, QString table,
                                        QList<ColumnInfo> columns, QString path,
                                        ExportFormat format, ExportOptions options,
                                        QString tableName, PGTypeMap typeMap,
                                        std::shared_ptr<ExportProgress> progress) {
    AtomicFileWriter file(path);
    if (const auto error = file.open())
        co_return failure(error->userDescription());

    const auto begun =
        co_await session.execute(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ"));
    if (!begun)
        co_return failure(WorkspaceModel::describe(begun.error()));
    // Every other exit ends the transaction this export opened.
    const auto rollBack = [&session]() -> QCoro::Task<void> {
        co_await session.execute(QStringLiteral("ROLLBACK"));
    };

    const auto declared = co_await session.execute(
        BrowseSQL::declareExportCursor(cursorName, schema, table, columns));
    if (!declared) {
        co_await rollBack();
        co_return failure(WorkspaceModel::describe(declared.error()));
    }

    std::optional<ExportWriter> writer;
    qint64 total = 0;
    for (;;) {
        if (progress->cancelRequested) {
            co_await rollBack();
            co_return ExportOutcome{true, std::nullopt};
        }
        const auto batch = co_await session.execute(BrowseSQL::fetchCursor(cursorName, batchSize));
        if (!batch) {
            co_await rollBack();
            co_return failure(WorkspaceModel::describe(batch.error()));
        }
        // The cursor reads every column as text, under its own name and in order: the values
        // are read back by their columns' types, as the Data screen reads its page, so both
        // give the same file.
        QList<quint32> types;
        for (const ColumnInfo& column : columns)
            types << column.typeOID;
        if (!writer) {
            QList<ResultColumn> typed;
            for (const ColumnInfo& column : columns)
                typed << ResultColumn{column.name, column.typeOID, column.typeName,
                                      typeMap.kind(column.typeOID)};
            writer.emplace(format, std::move(typed), options, tableName,
                           [&file](const QString& chunk) { file.write(chunk.toUtf8()); });
            writer->begin();
        }
        QList<ResultRow> rows = batch->rows;
        PGValueDecoder(typeMap).decodeTextRows(rows, types);
        for (const ResultRow& row : std::as_const(rows))
            writer->appendRow(row);
        if (file.error()) {
            co_await rollBack();
            co_return failure(file.error()->userDescription());
        }
        total += batch->rows.size();
        if (progress->onBatch)
            progress->onBatch(total);
        if (batch->rows.size() < batchSize)
            break;
    }

    const auto committed = co_await session.execute(QStringLiteral("COMMIT"));
    if (!committed) {
        co_await rollBack();
        co_return failure(WorkspaceModel::describe(committed.error()));
    }
    writer->end();
    if (const auto error = file.commit())
        co_return failure(error->userDescription());
    co_return ExportOutcome{};
}

} // namespace

ExportOutcome exportRows(const QString& path, ExportFormat format,
                         const QList<ResultColumn>& columns, const ExportOptions& options,
                         const QString& tableName, const QList<ResultRow>& rows) {
    QByteArray bytes;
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

QCoro::Task<ExportOutcome> exportTable(QPointer<WorkspaceModel> workspace, QString schema,
                                       QString table, QList<ColumnInfo> columns, QString path,
                                       ExportFormat format, ExportOptions options,
                                       QString tableName,
                                       std::shared_ptr<ExportProgress> progress) {
    if (!workspace || !workspace->session())
        co_return failure(WorkspaceModel::describe(DatabaseError(SessionError::notConnected())));
    auto side = co_await workspace->makeSideSession();
    if (!side)
        co_return failure(WorkspaceModel::describe(side.error()));
    const EstablishedSession reading = std::move(side).value();
    QList<quint32> types;
    for (const ColumnInfo& column : columns)
        types << column.typeOID;
    PGTypeMap typeMap = co_await reading.session->typeMapCovering(types);
    const ExportOutcome outcome = co_await streamCursor(
        *reading.session, std::move(schema), std::move(table), std::move(columns), std::move(path),
        format, std::move(options), std::move(tableName), std::move(typeMap), std::move(progress));
    co_await closeSideSession(reading.session, reading.tunnel);
    co_return outcome;
}

QString ExportSheet::label(Scope scope) {
    switch (scope) {
    case Scope::currentPage:
        return QStringLiteral("Current page");
    case Scope::selectedRows:
        return QStringLiteral("Selected rows");
    case Scope::entireTable:
        return QStringLiteral("Entire table (streamed)");
    }
    return {};
}

ExportSheet::ExportSheet(QList<ResultColumn> columns, QList<ResultRow> rows, QWidget* parent)
    : QDialog(parent), resultColumns_(std::move(columns)), resultRows_(std::move(rows)),
      tableName_(QStringLiteral("query_result")) {
    build();
}

ExportSheet::ExportSheet(DataBrowseModel& browse, QWidget* parent)
    : QDialog(parent), browse_(&browse), resultColumns_(browse.resultColumns()),
      resultRows_(browse.rows()),
      tableName_(SQLIdentifier::qualified(browse.relation().schema, browse.relation().name)) {
    build();
}

ExportSheet::~ExportSheet() {
    // A streamed export still running stops at its next batch and keeps the old file.
    if (progress_)
        progress_->cancelRequested = true;
}

QString ExportSheet::suggestedFileName(const QString& tableName, ExportFormat format) {
    QString name = tableName;
    name.remove(QLatin1Char('"'));
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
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
    for (ExportFormat format : ExportFormats::allCases)
        formatPicker_->addItem(ExportFormats::rawValue(format));
    form->addRow(QStringLiteral("Format"), formatPicker_);
    connect(formatPicker_, &QComboBox::currentIndexChanged, this,
            [this](int index) { setFormat(ExportFormats::allCases[std::max(index, 0)]); });

    if (browse_) {
        scopePicker_ = new QComboBox(this);
        scopePicker_->setObjectName(QStringLiteral("export-rows"));
        for (Scope scope : {Scope::currentPage, Scope::selectedRows, Scope::entireTable})
            scopePicker_->addItem(label(scope));
        form->addRow(QStringLiteral("Rows"), scopePicker_);
        connect(scopePicker_, &QComboBox::currentIndexChanged, this,
                [this](int index) { setScope(Scope(std::max(index, 0))); });
    }
    stack->addLayout(form);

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
    connect(nullField_, &QLineEdit::textChanged, this, &ExportSheet::setNullToken);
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
    refresh();
}

void ExportSheet::refresh() {
    formatPicker_->setCurrentIndex(int(
        std::find(std::begin(ExportFormats::allCases), std::end(ExportFormats::allCases), format_) -
        std::begin(ExportFormats::allCases)));
    if (scopePicker_)
        scopePicker_->setCurrentIndex(int(scope_));
    textOptions_->setVisible(format_ == ExportFormat::csv || format_ == ExportFormat::tsv);
    header_->setChecked(includeHeader_);
    if (nullField_->text() != nullToken_)
        nullField_->setText(nullToken_);
    progressRow_->setVisible(isExporting_);
    progressLabel_->setText(progressText_);
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
    exportButton_->setEnabled(!isExporting_);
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

void ExportSheet::runExport() {
    if (isExporting_)
        return;
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export"),
        DialogFolders::proposedPath(suggestedFileName(tableName_, format_)),
        ExportFormats::rawValue(format_) + QStringLiteral(" (*.") +
            ExportFormats::fileExtension(format_) + QStringLiteral(")"));
    if (path.isEmpty())
        return;
    DialogFolders::remember(path);
    exportTo(path);
}

void ExportSheet::exportTo(const QString& path) {
    if (isExporting_)
        return;
    error_.reset();
    ExportOptions options{includeHeader_, nullToken_, {}};
    if (browse_) // a relation's INSERTs leave out what the server fills itself
        options.insertRules = InsertColumnRules::of(browse_->columns());
    if (browse_ && scope_ == Scope::entireTable && browse_->workspace()) {
        isExporting_ = true;
        refresh();
        browse_->workspace()->keepTask(stream(path, format_, options));
        return;
    }
    QList<ResultColumn> columns = resultColumns_;
    QList<ResultRow> rows = resultRows_;
    if (browse_) {
        columns = browse_->resultColumns();
        rows = browse_->rows();
        if (scope_ == Scope::selectedRows) {
            QList<int> indices = browse_->selectedRowIndices().values();
            std::sort(indices.begin(), indices.end());
            QList<ResultRow> selected;
            for (int index : indices) {
                if (index >= 0 && index < rows.size())
                    selected << rows[index];
            }
            rows = std::move(selected);
        }
    }
    finish(exportRows(path, format_, columns, options, tableName_, rows));
}

QCoro::Task<void> ExportSheet::stream(QString path, ExportFormat format, ExportOptions options) {
    QPointer<ExportSheet> self(this);
    progress_ = std::make_shared<ExportProgress>();
    progress_->onBatch = [self](qint64 rows) {
        if (!self)
            return;
        self->progressText_ = QString::number(rows) + QStringLiteral(" rows…");
        self->refresh();
    };
    const std::shared_ptr<ExportProgress> progress = progress_;
    const RelationInfo relation = browse_->relation();
    const ExportOutcome outcome =
        co_await exportTable(browse_->workspace(), relation.schema, relation.name,
                             browse_->columns(), path, format, options, tableName_, progress);
    if (!self)
        co_return;
    progress_.reset();
    finish(outcome);
}

void ExportSheet::finish(const ExportOutcome& outcome) {
    isExporting_ = false;
    error_ = outcome.error;
    refresh();
    emit exportFinished();
    if (!outcome.cancelled && !outcome.error)
        accept();
}

void ExportSheet::cancelExport() {
    if (progress_)
        progress_->cancelRequested = true;
}

void ExportSheet::done(int result) {
    cancelExport();
    QDialog::done(result);
}

} // namespace vorn
