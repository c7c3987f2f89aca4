#include "app/browse/ImportSheet.h"

#include "app/browse/DataBrowseModel.h"
#include "app/browse/ImportFile.h"
#include "app/widgets/DialogFolders.h"
#include "app/workspace/WorkspaceModel.h"
#include "data/browse/InsertBuilder.h"
#include "postgres/PGConnection.h"
#include "postgres/PostgresSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <qcoro/qcorofuture.h>

namespace vorn {

namespace {

const QString skipChoice = QStringLiteral("— skip (use default) —");

// The fields a mapping picker lists, and how much of a field's name it shows.
constexpr qsizetype maxPickerFields = 500;

QString pickerText(const QString& name) {
    return name.size() > 100 ? name.left(100) + QStringLiteral("…") : name;
}

// A parse's outcome: a reader and its preview lines, or the sentence that says why there is
// none.
struct ParsedFile {
    std::optional<CSVReader> reader;
    bool headerUsed = false;
    QString problem;
    QStringList preview;
};

CSVText::Encoding textEncoding(ImportEncoding encoding) {
    switch (encoding) {
    case ImportEncoding::latin1:
        return CSVText::Encoding::latin1;
    case ImportEncoding::utf16:
        return CSVText::Encoding::utf16;
    case ImportEncoding::utf8:
        break;
    }
    return CSVText::Encoding::utf8;
}

ParsedFile parseFile(const QString& path, ImportEncoding encoding, const QString& delimiter,
                     bool hasHeader, bool sniffHeader, const QString& nullToken) {
    try {
        const ImportFile file = ImportFile::read(path, textEncoding(encoding));
        if (!file.text)
            return ParsedFile{std::nullopt, false, file.problem, {}};
        const CSVText& text = *file.text;
        const bool header = sniffHeader ? CSVReader::looksLikeHeader(text, delimiter) : hasHeader;
        CSVReader reader(text, CSVReader::Options{delimiter, header, nullToken});
        // Read leniently, a stray quote would swallow the rest of the file into one value.
        if (const auto line = reader.unclosedQuoteLine())
            return ParsedFile{
                std::nullopt,
                header,
                QStringLiteral("The quote opened on line %1 is never closed, so the rest of the "
                               "file would be read as one value. Close the quote on line %1 in "
                               "the file, then choose the file again.")
                    .arg(*line),
                {}};
        // Read here, once: a row can be the whole file, too long to read again on every redraw.
        QStringList preview = ImportSheet::previewLines(reader);
        return ParsedFile{std::move(reader), header, {}, std::move(preview)};
    } catch (const std::bad_alloc&) {
        return ParsedFile{
            std::nullopt, false, QStringLiteral("The file is too large to read into memory."), {}};
    }
}

// A NUL character cannot be stored in PostgreSQL text, and libpq would cut the value at it.
DatabaseError nulRefusal(qsizetype row, const MappedColumn& column) {
    PGServerError error;
    error.severity = QStringLiteral("ERROR");
    error.sqlState = QStringLiteral("22021");
    error.message = QStringLiteral("Row %1, column %2 (field %3 of the file) holds a NUL "
                                   "character, which PostgreSQL text cannot store.")
                        .arg(row)
                        .arg(column.name)
                        .arg(column.csvIndex + 1);
    return DatabaseError(std::move(error));
}

// GCC 12 breaks lambdas inside coroutines that capture the coroutine's locals: the work handed
// to another thread is awaited through this.
template <class T> QCoro::Task<T> awaitFuture(QFuture<T> future) {
    co_return co_await future;
}

// The body's error when Stop came first; the report says so in its own words.
DatabaseError stoppedByUser() {
    PGServerError error;
    error.severity = QStringLiteral("ERROR");
    error.sqlState = QStringLiteral("57014");
    error.message = QStringLiteral("The import was stopped.");
    return DatabaseError(std::move(error));
}

// The rows as INSERTs, on the session's thread inside the exclusive unit. They go out through the
// pipeline, so Stop and a refused row end the sending at most one window after the row the
// report names; what was sent past it did not take effect and is rolled back with the rest.
PostgresSession::ExclusiveBody importBody(QString schema, QString table,
                                          QList<MappedColumn> columns, CSVRows rows,
                                          std::shared_ptr<ImportProgress> progress) {
    return [=](PostgresSession::ExclusiveUnit& unit) -> SessionResult<Done> {
        progress->insideTransaction = unit.insideTransaction();
        progress->bodyStarted = true;
        std::optional<DatabaseError> refused; // a row that cannot be sent
        QList<InsertBuilder::Column> targets;
        for (const MappedColumn& column : columns)
            targets.append({column.name, column.typeName});
        InsertBuilder inserts(schema, table, targets);
        const auto next =
            [&](qint64 i) -> std::optional<PostgresSession::ExclusiveUnit::Statement> {
            if (i >= rows.size() || progress->stopRequested())
                return std::nullopt;
            const CSVRow row = rows[i];
            QList<std::optional<QString>> values;
            values.reserve(columns.size());
            for (const MappedColumn& column : columns) {
                const bool present = column.csvIndex < row.size() && row[column.csvIndex];
                if (present && row[column.csvIndex]->contains(QChar(0))) {
                    refused = nulRefusal(i + 1, column);
                    return std::nullopt;
                }
                values.append(present ? row[column.csvIndex] : std::nullopt);
            }
            MutationStatement statement = inserts.statement(values);
            return PostgresSession::ExclusiveUnit::Statement{std::move(statement.sql),
                                                             std::move(statement.parameters)};
        };
        const auto done = [&](qint64 i, std::optional<qint64> affected) {
            progress->affectedRows += affected.value_or(0);
            progress->inserted = i + 1;
        };
        auto outcome = unit.executePipelined(next, done);
        // A Stop that came before this point rolls back whatever the server did with the rows:
        // the cancel may have hit nothing (every row in flight answered), or a row it cut short.
        if (outcome && !refused && progress->inserted == rows.size() && progress->claimCommit()) {
            progress->bodyFinished = true;
            return Done{};
        }
        if (progress->stopRequested() && outcome)
            return stoppedByUser();
        if (!outcome)
            return outcome.error();
        if (refused)
            return *refused;
        return stoppedByUser();
    };
}

// What became of the user's transaction, for a run under its savepoint that failed.
QString savepointNote(bool connected) {
    return connected ? QStringLiteral("the import's savepoint was rolled back; your transaction "
                                      "is still open.")
                     : QStringLiteral("the connection was lost, so the server rolls back your "
                                      "whole transaction.");
}

} // namespace

bool ImportProgress::requestStop() {
    Phase expected = Phase::running;
    if (phase_.compare_exchange_strong(expected, Phase::stopped) || expected == Phase::stopped)
        return true;
    stopTooLate_ = true;
    return false;
}

bool ImportProgress::claimCommit() {
    Phase expected = Phase::running;
    return phase_.compare_exchange_strong(expected, Phase::committing);
}

QCoro::Task<ImportReport> runCSVImport(QPointer<WorkspaceModel> workspace, QString schema,
                                       QString table, QList<MappedColumn> columns, CSVRows rows,
                                       std::shared_ptr<ImportProgress> progress) {
    using Outcome = ImportReport::Outcome;
    if (!workspace)
        co_return ImportReport{};
    const std::shared_ptr<PostgresSession> session = workspace->session();
    if (!session)
        co_return ImportReport{Outcome::failed, QStringLiteral("Could not begin transaction: ") +
                                                    WorkspaceModel::describe(DatabaseError(
                                                        SessionError::notConnected()))};
    auto outcome = co_await session->runExclusive(importBody(
        std::move(schema), std::move(table), std::move(columns), std::move(rows), progress));
    if (outcome) {
        // What the server stored: a trigger that swallows a row keeps it out of the count.
        QString text = QStringLiteral("Imported %1 rows.").arg(progress->affectedRows.load());
        if (progress->stopCameTooLate())
            text += QStringLiteral(" Stop came too late: every row had been stored and COMMIT "
                                   "was on its way.");
        co_return ImportReport{Outcome::imported, text};
    }
    const DatabaseError& error = outcome.error();
    const QString description = WorkspaceModel::describe(error);
    // A link given up (also by Stop, on a server that does not answer) ended the transaction.
    const bool connected = session->status().isConnected() &&
                           !error.isSessionError(SessionError::Kind::transportFailure);
    const bool nested = progress->insideTransaction;
    if (progress->stopRequested()) {
        QString text = QStringLiteral("Import stopped; nothing was imported.");
        if (!connected)
            text +=
                QStringLiteral("\nThe server did not answer Stop, so the connection was closed; "
                               "the server rolls the import back.");
        else if (nested)
            text += QStringLiteral("\nThe import's savepoint was rolled back; your transaction is "
                                   "still open.");
        co_return ImportReport{Outcome::stopped, text};
    }
    if (!progress->bodyStarted)
        co_return ImportReport{Outcome::failed,
                               QStringLiteral("Could not begin transaction: ") + description};
    if (error.sqlState() == commitOutcomeUnknownSQLState)
        // A retry could store every row twice.
        co_return ImportReport{
            Outcome::failed,
            QStringLiteral("Import outcome unknown: every row was sent, but the answer to COMMIT "
                           "was lost. Look at the table before importing again.\n") +
                description};
    if (progress->bodyFinished)
        // Every row was in: what failed was ending the unit (a deferred constraint, for one).
        co_return ImportReport{
            Outcome::failed,
            (nested ? QStringLiteral("Import failed when its savepoint was released; ") +
                          savepointNote(connected)
                    : QStringLiteral("Import failed at COMMIT; every row was rolled back.")) +
                QStringLiteral("\n") + description};
    co_return ImportReport{
        Outcome::failed,
        QStringLiteral("Import failed at row %1; ").arg(progress->inserted.load() + 1) +
            (nested ? savepointNote(connected) : QStringLiteral("transaction rolled back.")) +
            QStringLiteral("\n") + description};
}

ImportSheet::ImportSheet(DataBrowseModel& browse, QWidget* parent)
    : QDialog(parent), browse_(&browse) {
    setObjectName(QStringLiteral("import-sheet"));
    setWindowTitle(QStringLiteral("Import CSV"));
    resize(560, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    // The sheet grows with what it shows (a long error report, many columns) instead of
    // squeezing the mapping and the preview; it is never narrower than 560.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addSpacerItem(new QSpacerItem(560 - 32, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));

    auto* title = new QLabel(QStringLiteral("Import CSV into ") + browse.relation().name, this);
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.15);
    title->setFont(headline);
    layout->addWidget(title);

    auto* fileRow = new QHBoxLayout;
    auto* choose = new QPushButton(QStringLiteral("Choose File…"), this);
    choose->setObjectName(QStringLiteral("import-choose-file"));
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, &ImportSheet::chooseFile);
    fileName_ = new QLabel(QStringLiteral("No file selected"), this);
    fileName_->setTextFormat(Qt::PlainText);
    fileName_->setForegroundRole(QPalette::PlaceholderText);
    fileRow->addWidget(choose);
    fileRow->addWidget(fileName_, 1);
    layout->addLayout(fileRow);

    options_ = new QWidget(this);
    // Two rows of two, so no label or control is squeezed at the sheet's smallest width.
    auto* optionsGrid = new QGridLayout(options_);
    optionsGrid->setContentsMargins(0, 0, 0, 0);
    optionsGrid->setHorizontalSpacing(8);
    optionsGrid->setColumnMinimumWidth(2, 16);
    auto labelled = [&](const QString& text, QWidget* control, int row, int column) {
        optionsGrid->addWidget(new QLabel(text, options_), row, column);
        control->setMinimumWidth(140);
        optionsGrid->addWidget(control, row, column + 1);
    };
    delimiterPicker_ = new QComboBox(options_);
    delimiterPicker_->setObjectName(QStringLiteral("import-delimiter"));
    delimiterPicker_->addItem(QStringLiteral("Comma"), QStringLiteral(","));
    delimiterPicker_->addItem(QStringLiteral("Tab"), QStringLiteral("\t"));
    delimiterPicker_->addItem(QStringLiteral("Semicolon"), QStringLiteral(";"));
    labelled(QStringLiteral("Delimiter"), delimiterPicker_, 0, 0);
    encodingPicker_ = new QComboBox(options_);
    encodingPicker_->setObjectName(QStringLiteral("import-encoding"));
    encodingPicker_->addItem(QStringLiteral("UTF-8"), int(ImportEncoding::utf8));
    encodingPicker_->addItem(QStringLiteral("ISO Latin 1"), int(ImportEncoding::latin1));
    encodingPicker_->addItem(QStringLiteral("UTF-16"), int(ImportEncoding::utf16));
    labelled(QStringLiteral("Encoding"), encodingPicker_, 0, 3);
    nullTokenField_ = new QLineEdit(options_);
    nullTokenField_->setObjectName(QStringLiteral("import-null-token"));
    nullTokenField_->setPlaceholderText(QStringLiteral("empty"));
    labelled(QStringLiteral("NULL token"), nullTokenField_, 1, 0);
    headerToggle_ = new QCheckBox(QStringLiteral("First row is header"), options_);
    headerToggle_->setObjectName(QStringLiteral("import-header"));
    headerToggle_->setChecked(true);
    optionsGrid->addWidget(headerToggle_, 1, 3, 1, 2);
    optionsGrid->setColumnStretch(5, 1);
    layout->addWidget(options_);
    connect(delimiterPicker_, &QComboBox::currentIndexChanged, this, [this] {
        if (!updatingControls_)
            setDelimiter(delimiterPicker_->currentData().toString());
    });
    connect(encodingPicker_, &QComboBox::currentIndexChanged, this, [this] {
        if (!updatingControls_)
            setEncoding(ImportEncoding(encodingPicker_->currentData().toInt()));
    });
    connect(headerToggle_, &QCheckBox::toggled, this, [this](bool on) {
        if (!updatingControls_)
            setHasHeader(on);
    });
    connect(nullTokenField_, &QLineEdit::textEdited, this, &ImportSheet::setNullToken);

    problemLabel_ = new QLabel(this);
    problemLabel_->setObjectName(QStringLiteral("import-file-problem"));
    problemLabel_->setTextFormat(Qt::PlainText);
    problemLabel_->setWordWrap(true);
    problemLabel_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(problemLabel_);

    mappingArea_ = new QWidget(this);
    auto* mappingLayout = new QVBoxLayout(mappingArea_);
    mappingLayout->setContentsMargins(0, 0, 0, 0);
    mappingLayout->setSpacing(8);
    mappingCaption_ = new QLabel(mappingArea_);
    mappingCaption_->setObjectName(QStringLiteral("import-mapping-caption"));
    mappingLayout->addWidget(mappingCaption_);
    mappingScroll_ = new QScrollArea(mappingArea_);
    mappingScroll_->setWidgetResizable(true);
    mappingScroll_->setMaximumHeight(200);
    mappingScroll_->setFrameShape(QFrame::NoFrame);
    mappingLayout->addWidget(mappingScroll_);
    preview_ = new QGroupBox(QStringLiteral("Preview (first 3 rows)"), mappingArea_);
    previewLayout_ = new QVBoxLayout(preview_);
    previewLayout_->setSpacing(2);
    mappingLayout->addWidget(preview_);
    layout->addWidget(mappingArea_);

    progressRow_ = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(progressRow_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(progressRow_);
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(80);
    spinner->setTextVisible(false);
    progressLabel_ = new QLabel(progressRow_);
    progressLabel_->setObjectName(QStringLiteral("import-progress"));
    auto* stopButton = new QPushButton(QStringLiteral("Stop"), progressRow_);
    stopButton->setObjectName(QStringLiteral("import-stop"));
    stopButton->setAutoDefault(false);
    stopButton->setToolTip(
        QStringLiteral("Rows go to the server up to %1 ahead of its answers: Stop takes effect "
                       "within that window, and the whole import is rolled back.")
            .arg(PGConnection::pipelineWindow));
    connect(stopButton, &QPushButton::clicked, this, &ImportSheet::stop);
    progressLayout->addWidget(spinner);
    progressLayout->addWidget(progressLabel_, 1);
    progressLayout->addWidget(stopButton);
    layout->addWidget(progressRow_);

    reportLabel_ = new QLabel(this);
    reportLabel_->setObjectName(QStringLiteral("import-report"));
    reportLabel_->setTextFormat(Qt::PlainText);
    reportLabel_->setWordWrap(true);
    reportLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reportLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    layout->addWidget(reportLabel_);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("import-close"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    importButton_ = new QPushButton(QStringLiteral("Import"), this);
    importButton_->setObjectName(QStringLiteral("import-run"));
    importButton_->setDefault(true);
    connect(importButton_, &QPushButton::clicked, this, &ImportSheet::runImport);
    buttons->addWidget(close);
    buttons->addWidget(importButton_);
    layout->addLayout(buttons);

    // The run counts rows on the session's thread; the line follows it every hundredth row.
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(100);
    connect(progressTimer_, &QTimer::timeout, this, [this] {
        if (!progress_ || !reader_)
            return;
        const qint64 done = progress_->inserted.load() / 100 * 100;
        if (done > 0) {
            const QString text = QStringLiteral("%1/%2 rows…").arg(done).arg(progressTotal_);
            if (text != progressText_) {
                progressText_ = text;
                refresh();
            }
        }
    });
    refresh();
}

ImportSheet::~ImportSheet() = default;

void ImportSheet::chooseFile() {
    auto* panel =
        new QFileDialog(this, QStringLiteral("Choose File"), DialogFolders::startFolder(),
                        QStringLiteral("CSV and text files (*.csv *.tsv *.txt);;All files (*)"));
    panel->setObjectName(QStringLiteral("import-file-panel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(QFileDialog::ExistingFile);
    connect(panel, &QDialog::finished, this, [this, panel](int result) {
        const QString path = panel->selectedFiles().value(0);
        if (result != QDialog::Accepted || path.isEmpty())
            return;
        DialogFolders::remember(path);
        openFile(path);
    });
    panel->open();
}

void ImportSheet::openFile(const QString& path) {
    file_ = path;
    // The last run's report was about another file. A run still going reports when it ends.
    report_.reset();
    reload(true);
}

void ImportSheet::setDelimiter(const QString& delimiter) {
    if (delimiter == delimiter_)
        return;
    delimiter_ = delimiter;
    reload(false);
}

void ImportSheet::setEncoding(ImportEncoding encoding) {
    if (encoding == encoding_)
        return;
    encoding_ = encoding;
    reload(false);
}

void ImportSheet::setHasHeader(bool hasHeader) {
    if (hasHeader == hasHeader_)
        return;
    hasHeader_ = hasHeader;
    reload(false);
}

void ImportSheet::setNullToken(const QString& token) {
    if (token == nullToken_)
        return;
    nullToken_ = token;
    reload(false);
}

void ImportSheet::reload(bool sniffHeader) {
    const quint64 generation = ++parseGeneration_; // a newer parse makes older results stale
    if (!file_) {
        appliedGeneration_ = generation;
        reader_.reset();
        fileProblem_.reset();
        refresh();
        return;
    }
    parses_.start(
        parse(generation, *file_, encoding_, delimiter_, hasHeader_, sniffHeader, nullToken_));
    refresh();
}

QCoro::Task<void> ImportSheet::parse(quint64 generation, QString path, ImportEncoding encoding,
                                     QString delimiter, bool hasHeader, bool sniffHeader,
                                     QString nullToken) {
    QPointer<ImportSheet> self(this);
    ParsedFile parsed = co_await awaitFuture(
        QtConcurrent::run(parseFile, path, encoding, delimiter, hasHeader, sniffHeader, nullToken));
    if (!self || generation != parseGeneration_)
        co_return; // closed, or a newer parse started meanwhile
    appliedGeneration_ = generation;
    if (!parsed.reader) {
        reader_.reset();
        fileProblem_ = parsed.problem;
        refresh();
        co_return;
    }
    fileProblem_.reset();
    const bool headerChanged = parsed.headerUsed != hasHeader_;
    hasHeader_ = parsed.headerUsed;
    reader_ = std::move(parsed.reader);
    previewLines_ = std::move(parsed.preview);
    rebuildMapping();
    rebuildPreview();
    report_.reset();
    refresh();
    if (headerChanged)
        reload(false); // the guess counts as a change of the toggle
}

void ImportSheet::rebuildMapping() {
    mapping_.clear();
    if (!browse_ || !reader_)
        return;
    const QStringList& header = reader_->header();
    for (const ColumnInfo& column : browse_->columns()) {
        if (column.isGenerated)
            continue;
        std::optional<int> found;
        for (qsizetype i = 0; i < header.size(); ++i) {
            if (header[i].compare(column.name, Qt::CaseInsensitive) == 0) {
                found = int(i);
                break;
            }
        }
        mapping_.insert(column.name, found);
    }
    rebuildMappingGrid();
}

void ImportSheet::setMapping(const QString& column, std::optional<int> csvIndex) {
    mapping_.insert(column, csvIndex);
    refresh();
}

QList<MappedColumn> ImportSheet::mappedColumns() const {
    QList<MappedColumn> mapped;
    if (!browse_)
        return mapped;
    for (const ColumnInfo& column : browse_->columns()) {
        if (column.isGenerated)
            continue;
        const std::optional<int> index = mapping_.value(column.name);
        if (index)
            mapped.append(MappedColumn{column.name, column.typeName, *index});
    }
    return mapped;
}

QStringList ImportSheet::previewLines(const CSVReader& reader) {
    QStringList lines;
    for (qsizetype r = 0; r < std::min<qsizetype>(3, reader.rows().size()); ++r) {
        QStringList values;
        // Only what a line can show: a very wide row would cost its whole width to lay out.
        const CSVRow row = reader.rows()[r];
        for (qsizetype i = 0; i < std::min<qsizetype>(row.size(), maxPickerFields); ++i)
            values << (row[i] ? row[i]->left(200) : QStringLiteral("∅"));
        lines << values.join(QStringLiteral(" | "));
    }
    return lines;
}

void ImportSheet::rebuildMappingGrid() {
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(12);
    int line = 0;
    if (browse_ && reader_) {
        for (const ColumnInfo& column : browse_->columns()) {
            if (column.isGenerated)
                continue;
            auto* name = new QLabel(column.name, grid);
            name->setTextFormat(Qt::PlainText);
            name->setFixedWidth(140);
            auto* type = new QLabel(grid);
            type->setTextFormat(Qt::PlainText);
            type->setForegroundRole(QPalette::PlaceholderText);
            type->setFixedWidth(170);
            // Long type names end in an ellipsis; the tooltip has them whole.
            type->setText(type->fontMetrics().elidedText(column.typeName, Qt::ElideRight, 170));
            type->setToolTip(column.typeName);
            auto* picker = new QComboBox(grid);
            picker->setObjectName(QStringLiteral("import-mapping-") + column.name);
            picker->addItem(skipChoice, -1);
            // A file thousands of fields wide would make every picker that long: the first
            // fields are offered (a field matched by name is always there).
            const QStringList& header = reader_->header();
            const qsizetype listed = std::min<qsizetype>(header.size(), maxPickerFields);
            for (qsizetype i = 0; i < listed; ++i)
                picker->addItem(pickerText(header[i]), int(i));
            const std::optional<int> current = mapping_.value(column.name);
            if (current && *current >= listed)
                picker->addItem(pickerText(header[*current]), *current);
            if (header.size() > listed) {
                picker->addItem(tr("… %1 more fields not listed").arg(header.size() - listed), -2);
                auto* items = qobject_cast<QStandardItemModel*>(picker->model());
                if (items)
                    items->item(picker->count() - 1)->setEnabled(false);
            }
            picker->setCurrentIndex(current ? picker->findData(*current) : 0);
            const QString columnName = column.name;
            connect(picker, &QComboBox::currentIndexChanged, this, [this, picker, columnName] {
                const int index = picker->currentData().toInt();
                if (index == -2)
                    return;
                setMapping(columnName, index < 0 ? std::nullopt : std::optional<int>(index));
            });
            layout->addWidget(name, line, 0);
            layout->addWidget(type, line, 1);
            layout->addWidget(picker, line, 2);
            ++line;
        }
    }
    layout->setColumnStretch(3, 1);
    layout->setRowStretch(line, 1);
    mappingScroll_->setWidget(grid); // the old grid goes with it
    // Up to three rows stay in view however little room is left; more scroll.
    const int rowHeight = line ? grid->sizeHint().height() / line : 0;
    mappingScroll_->setMinimumHeight(std::min(line, 3) * rowHeight);
}

void ImportSheet::refresh() {
    {
        const QSignalBlocker blockDelimiter(delimiterPicker_);
        const QSignalBlocker blockEncoding(encodingPicker_);
        const QSignalBlocker blockHeader(headerToggle_);
        delimiterPicker_->setCurrentIndex(delimiterPicker_->findData(delimiter_));
        encodingPicker_->setCurrentIndex(encodingPicker_->findData(int(encoding_)));
        headerToggle_->setChecked(hasHeader_);
    }
    fileName_->setText(file_ ? QFileInfo(*file_).fileName() : QStringLiteral("No file selected"));
    options_->setVisible(file_.has_value());
    mappingArea_->setVisible(reader_.has_value());
    problemLabel_->setVisible(fileProblem_.has_value());
    problemLabel_->setText(fileProblem_.value_or(QString()));
    if (reader_) {
        mappingCaption_->setText(
            QStringLiteral("Column mapping — %1 data rows found").arg(reader_->rows().size()));
    }
    progressRow_->setVisible(isImporting_);
    progressLabel_->setText(progressText_);
    reportLabel_->setVisible(report_.has_value());
    if (report_) {
        reportLabel_->setText(report_->text);
        // Green for rows imported, red for a failure; a stop the user asked for is no news.
        QPalette colours = palette();
        if (report_->outcome == ImportReport::Outcome::imported)
            colours.setColor(QPalette::WindowText, QColor(0x1e, 0x8e, 0x3e));
        else if (report_->outcome == ImportReport::Outcome::failed)
            colours.setColor(QPalette::WindowText, QColor(0xd7, 0x00, 0x15));
        reportLabel_->setPalette(colours);
    }
    importButton_->setEnabled(reader_.has_value() && !isImporting_ && !mappedColumns().isEmpty());
    emit stateChanged();
}

void ImportSheet::rebuildPreview() {
    while (QLayoutItem* item = previewLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 0.9);
    for (const QString& text : std::as_const(previewLines_)) {
        auto* label = new QLabel(preview_);
        label->setTextFormat(Qt::PlainText);
        label->setFont(mono);
        label->setText(QFontMetrics(mono).elidedText(text, Qt::ElideRight, 520));
        previewLayout_->addWidget(label);
    }
}

std::optional<QString> ImportSheet::report() const {
    if (!report_)
        return std::nullopt;
    return report_->text;
}

std::optional<ImportReport::Outcome> ImportSheet::reportOutcome() const {
    if (!report_)
        return std::nullopt;
    return report_->outcome;
}

void ImportSheet::runImport() {
    if (!reader_ || !browse_ || !browse_->workspace() || isImporting_)
        return;
    const QList<MappedColumn> columns = mappedColumns();
    if (columns.isEmpty())
        return;
    isImporting_ = true;
    report_.reset();
    progress_ = std::make_shared<ImportProgress>();
    progressTotal_ = reader_->rows().size();
    progressTimer_->start();
    refresh();
    // The workspace owns the run: closing the sheet does not stop it.
    browse_->workspace()->keepTask(run(columns, reader_->rows()));
}

bool ImportSheet::stop() {
    if (!progress_ || !isImporting_ || !progress_->requestStop())
        return false;
    // A row waiting on a lock (or a slow trigger) would hold Stop until it ends: cancel it. A
    // server that cannot even take the cancel has its connection closed after a grace period.
    if (progress_->bodyStarted && browse_ && browse_->workspace())
        browse_->workspace()->cancelActiveQuery();
    return true;
}

QCoro::Task<void> ImportSheet::run(QList<MappedColumn> columns, CSVRows rows) {
    QPointer<ImportSheet> self(this);
    QPointer<DataBrowseModel> browse = browse_;
    QPointer<WorkspaceModel> workspace = browse ? browse->workspace() : nullptr;
    const std::shared_ptr<ImportProgress> progress = progress_;
    ImportReport report =
        co_await runCSVImport(workspace, browse->relation().schema, browse->relation().name,
                              std::move(columns), std::move(rows), progress);
    if (report.outcome == ImportReport::Outcome::imported && browse)
        co_await browse->loadFirstPage();
    if (workspace && workspace->session())
        co_await workspace->refreshTransactionState();
    if (!self)
        co_return;
    progressTimer_->stop();
    isImporting_ = false;
    report_ = std::move(report);
    refresh();
}

} // namespace vorn
