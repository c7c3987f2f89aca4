/*
 * Builds the CSV import dialog around a CSVImportModel it creates from the browse model and owns.
 * Widget edits go straight to the model's setters, and the model answers through two signals:
 * readerChanged rebuilds the mapping grid and the preview, and changed re-reads every other part
 * through refresh. Choosing a file hands its path to the model; Import and Stop call the model
 * directly. The sheet is sized once for its fullest layout, so later visibility changes never move
 * its buttons.
 */
#include "app/browse/ImportSheet.h"

#include "app/widgets/DialogFolders.h"
#include "postgres/PGConnection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace vorn {

namespace {

// The first entry of every picker, stored with data -1, which the picker handler turns into no
// mapping for the column.
const QString skipChoice = QStringLiteral("— skip (use default) —");
const QString importLabel = QStringLiteral("Import");
// The Import button is built with this label to fix its minimum width; if the plain label ever
// grew longer than this one, that width would no longer cover it.
const QString againLabel = QStringLiteral("Import Again");

// Between the lines of the mapping grid.
constexpr int mappingRowSpacing = 6;

// The fields a mapping picker lists, and how much of a field's name it shows.
constexpr qsizetype maxPickerFields = 500;

// Names over 100 characters keep their first 100 plus an ellipsis, so a 300-character header shows
// as 101 characters.
QString pickerText(const QString& name) {
    return name.size() > 100 ? name.left(100) + QStringLiteral("…") : name;
}

// A one-line label that draws as much of its text as its width holds, ending in an ellipsis. Its
// text, however long, never widens the sheet.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        // An ignored horizontal policy lets the layout give the label any width, including less
        // than its text needs.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    // One line high, whether the text is empty or not; no width of its own.
    QSize sizeHint() const override {
        const QMargins margins = contentsMargins();
        // Width 0 leaves the width to the layout; the height is one font line plus the contents
        // margins and twice the QLabel margin.
        return {0, fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect room = contentsRect();
        // Elided at paint time against the current width, so resizing the sheet shows more or less
        // of the text without setting it again.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
        style()->drawItemText(&painter, room, int(alignment()) | Qt::TextSingleLine, palette(),
                              isEnabled(), shown, foregroundRole());
    }
};

// The colour of a run's report: green for rows imported, red for a failure; a stop the user
// asked for is no news.
std::optional<QColor> reportColour(ImportReport::Outcome outcome) {
    // An unknown outcome is shown in red like a failure; stopped falls out of the switch to no
    // colour, so its report keeps the default text colour.
    switch (outcome) {
    case ImportReport::Outcome::imported:
        return QColor(0x1e, 0x8e, 0x3e);
    case ImportReport::Outcome::failed:
    case ImportReport::Outcome::unknown:
        return QColor(0xd7, 0x00, 0x15);
    case ImportReport::Outcome::stopped:
        break;
    }
    return std::nullopt;
}

} // namespace

// The import model is parented to the sheet, so it lives exactly as long as the sheet does.
ImportSheet::ImportSheet(DataBrowseModel& browse, QWidget* parent)
    : QDialog(parent), model_(new CSVImportModel(browse, this)) {
    setObjectName(QStringLiteral("import-sheet"));
    setWindowTitle(QStringLiteral("Import CSV"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* title = new ElidedLabel(this);
    title->setText(QStringLiteral("Import CSV into ") + model_->tableName());
    // The tooltip keeps the whole title when a long table name is elided.
    title->setToolTip(title->text());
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
    fileName_ = new ElidedLabel(this);
    fileName_->setObjectName(QStringLiteral("import-file-name"));
    // The placeholder role greys the file name, including the "No file selected" text that refresh
    // sets.
    fileName_->setForegroundRole(QPalette::PlaceholderText);
    fileRow->addWidget(choose);
    fileRow->addWidget(fileName_, 1);
    layout->addLayout(fileRow);

    options_ = new QWidget(this);
    // Two rows of two, so no label or control is squeezed at the sheet's smallest width.
    auto* optionsGrid = new QGridLayout(options_);
    optionsGrid->setContentsMargins(0, 0, 0, 0);
    optionsGrid->setHorizontalSpacing(8);
    // Column 2 is an empty gap at least 16 wide between the label/control pairs in columns 0-1 and
    // 3-4; column 5 takes the spare width.
    optionsGrid->setColumnMinimumWidth(2, 16);
    auto labelled = [&](const QString& text, QWidget* control, int row, int column) {
        optionsGrid->addWidget(new QLabel(text, options_), row, column);
        control->setMinimumWidth(140);
        optionsGrid->addWidget(control, row, column + 1);
    };
    delimiterPicker_ = new QComboBox(options_);
    delimiterPicker_->setObjectName(QStringLiteral("import-delimiter"));
    // Item data carries the delimiter itself; refresh selects by that data, so a model delimiter
    // outside these three leaves the picker with no selection.
    delimiterPicker_->addItem(QStringLiteral("Comma"), QStringLiteral(","));
    delimiterPicker_->addItem(QStringLiteral("Tab"), QStringLiteral("\t"));
    delimiterPicker_->addItem(QStringLiteral("Semicolon"), QStringLiteral(";"));
    labelled(QStringLiteral("Delimiter"), delimiterPicker_, 0, 0);
    encodingPicker_ = new QComboBox(options_);
    encodingPicker_->setObjectName(QStringLiteral("import-encoding"));
    // Encodings are stored as their int value and matched back with findData in refresh.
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
    // Checked at first; refresh overwrites it with the model's hasHeader every time.
    headerToggle_->setChecked(true);
    optionsGrid->addWidget(headerToggle_, 1, 3, 1, 2);
    optionsGrid->setColumnStretch(5, 1);
    layout->addWidget(options_);
    // Each picker hands its item data, not its shown text, to the model.
    connect(delimiterPicker_, &QComboBox::currentIndexChanged, this,
            [this] { model_->setDelimiter(delimiterPicker_->currentData().toString()); });
    connect(encodingPicker_, &QComboBox::currentIndexChanged, this, [this] {
        model_->setEncoding(ImportEncoding(encodingPicker_->currentData().toInt()));
    });
    connect(headerToggle_, &QCheckBox::toggled, model_, &CSVImportModel::setHasHeader);
    // textEdited fires only when the user types, not when text is set from code.
    connect(nullTokenField_, &QLineEdit::textEdited, model_, &CSVImportModel::setNullToken);

    mappingArea_ = new QWidget(this);
    auto* mappingLayout = new QVBoxLayout(mappingArea_);
    mappingLayout->setContentsMargins(0, 0, 0, 0);
    mappingLayout->setSpacing(8);
    mappingCaption_ = new QLabel(mappingArea_);
    mappingCaption_->setObjectName(QStringLiteral("import-mapping-caption"));
    mappingLayout->addWidget(mappingCaption_);
    mappingScroll_ = new QScrollArea(mappingArea_);
    mappingScroll_->setObjectName(QStringLiteral("import-mapping"));
    mappingScroll_->setWidgetResizable(true);
    mappingScroll_->setFrameShape(QFrame::NoFrame);
    // Three lines of the grid stay in view however little room is left; more scroll, within at
    // most 200 points.
    mappingScroll_->setMinimumHeight(3 * QComboBox().sizeHint().height() + 2 * mappingRowSpacing);
    // The minimum fits three picker rows and the two gaps between them, measured from a throwaway
    // combo box; the cap is 200 or that minimum if larger, so the maximum never falls below the
    // minimum.
    mappingScroll_->setMaximumHeight(std::max(200, mappingScroll_->minimumHeight()));
    mappingLayout->addWidget(mappingScroll_);
    preview_ = new QGroupBox(QStringLiteral("Preview (first 3 rows)"), mappingArea_);
    previewLayout_ = new QVBoxLayout(preview_);
    previewLayout_->setSpacing(2);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The preview uses the system fixed-width face at 90% of the sheet's font size.
    mono.setPointSizeF(font().pointSizeF() * 0.9);
    for (int i = 0; i < 3; ++i) {
        auto* line = new ElidedLabel(preview_);
        line->setFont(mono);
        previewLayout_->addWidget(line);
        previewLines_.append(line);
    }
    // Three lines high, however many rows the file has.
    preview_->setFixedHeight(preview_->sizeHint().height());
    mappingLayout->addWidget(preview_);
    layout->addWidget(mappingArea_);

    progressRow_ = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(progressRow_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(progressRow_);
    // A range of 0 to 0 turns the bar into an endless busy indicator.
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
    // Stop goes straight to the model; the row stays visible until refresh finds the import no
    // longer running.
    connect(stopButton, &QPushButton::clicked, model_, &CSVImportModel::stop);
    progressLayout->addWidget(spinner);
    progressLayout->addWidget(progressLabel_, 1);
    progressLayout->addWidget(stopButton);
    layout->addWidget(progressRow_);

    // Why a file gave no rows, and the reports of its runs, in a box of a fixed height that
    // scrolls: a long error neither grows the sheet nor squeezes the mapping.
    messages_ = new QScrollArea(this);
    messages_->setObjectName(QStringLiteral("import-messages"));
    messages_->setWidgetResizable(true);
    messages_->setFrameShape(QFrame::NoFrame);
    messages_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The message box has no parent here; setWidget below hands it to the scroll area.
    auto* messageBox = new QWidget;
    auto* messageLayout = new QVBoxLayout(messageBox);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->setSpacing(6);
    problemLabel_ = new QLabel(messageBox);
    problemLabel_->setObjectName(QStringLiteral("import-file-problem"));
    problemLabel_->setTextFormat(Qt::PlainText);
    problemLabel_->setWordWrap(true);
    problemLabel_->setForegroundRole(QPalette::PlaceholderText);
    messageLayout->addWidget(problemLabel_);
    reportLabel_ = new QLabel(messageBox);
    reportLabel_->setObjectName(QStringLiteral("import-report"));
    // Rich text because refresh builds coloured paragraphs; each report's text is HTML-escaped
    // there before it is wrapped.
    reportLabel_->setTextFormat(Qt::RichText);
    reportLabel_->setWordWrap(true);
    reportLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont caption = reportLabel_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.92);
    reportLabel_->setFont(caption);
    messageLayout->addWidget(reportLabel_);
    messageLayout->addStretch(1);
    messages_->setWidget(messageBox);
    // Five caption lines plus 6 pixels of slack, fixed whatever the length of the text.
    messages_->setFixedHeight(5 * QFontMetrics(caption).lineSpacing() + 6);
    // The newest report is the one to read: keep the end in view as reports come.
    QScrollBar* bar = messages_->verticalScrollBar();
    // Each time the content grows, the range changes and the bar jumps to its new maximum.
    connect(bar, &QScrollBar::rangeChanged, bar,
            [bar](int, int maximum) { bar->setValue(maximum); });
    layout->addWidget(messages_);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("import-close"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    importButton_ = new QPushButton(againLabel, this);
    importButton_->setObjectName(QStringLiteral("import-run"));
    // As wide as its longer label, so relabelling it moves no button.
    importButton_->setMinimumWidth(importButton_->sizeHint().width());
    importButton_->setText(importLabel);
    importButton_->setDefault(true);
    // Whether it can be pressed is set by refresh from the model's canImport.
    connect(importButton_, &QPushButton::clicked, model_, &CSVImportModel::runImport);
    buttons->addWidget(close);
    buttons->addWidget(importButton_);
    layout->addLayout(buttons);

    // The size is set once, for the fullest sheet (every part shown): what it shows later never
    // grows it, so its buttons stay where they are. The user may still make it larger.
    setMinimumSize(layout->totalMinimumSize().expandedTo(QSize(560, 420)));
    // The minimum was taken while no part was hidden yet, so it counts every part; it is at least
    // 560 by 420.
    resize(minimumSize());

    // A new reader changes the columns and fields, so the grid and the preview are rebuilt whole;
    // other changes need only refresh.
    connect(model_, &CSVImportModel::readerChanged, this, [this] {
        rebuildMappingGrid();
        rebuildPreview();
    });
    connect(model_, &CSVImportModel::changed, this, &ImportSheet::refresh);
    // Called last, after the size is fixed, so the first hiding of parts cannot shrink the sheet.
    refresh();
}

ImportSheet::~ImportSheet() = default;

void ImportSheet::chooseFile() {
    auto* panel =
        new QFileDialog(this, QStringLiteral("Choose File"), DialogFolders::startFolder(),
                        QStringLiteral("CSV and text files (*.csv *.tsv *.txt);;All files (*)"));
    panel->setObjectName(QStringLiteral("import-file-panel"));
    // The panel deletes itself on close; open() returns at once, so the choice is handled in the
    // finished handler rather than after the call.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(QFileDialog::ExistingFile);
    connect(panel, &QDialog::finished, this, [this, panel](int result) {
        // value(0) gives an empty path when nothing was selected, which the next check treats like
        // a cancel.
        const QString path = panel->selectedFiles().value(0);
        if (result != QDialog::Accepted || path.isEmpty())
            return;
        // The folder is remembered only for an accepted, non-empty choice, before the model opens
        // the file.
        DialogFolders::remember(path);
        model_->openFile(path);
    });
    panel->open();
}

void ImportSheet::rebuildMappingGrid() {
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(mappingRowSpacing);
    // Counts the lines added; with no reader the grid stays empty and only the stretch row is set.
    int line = 0;
    if (const std::optional<CSVReader>& reader = model_->reader()) {
        const QStringList& header = reader->header();
        // One line for each importable column: its name, its type and a picker of the file's
        // header fields.
        for (const ColumnInfo& column : model_->importableColumns()) {
            auto* name = new QLabel(column.name, grid);
            name->setTextFormat(Qt::PlainText);
            // Fixed widths keep the three columns aligned from line to line whatever the names.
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
            // Data -1 is the skip choice; field entries carry their header index, from 0 upward.
            picker->addItem(skipChoice, -1);
            // A file thousands of fields wide would make every picker that long: the first
            // fields are offered (a field matched by name is always there).
            const qsizetype listed = std::min<qsizetype>(header.size(), maxPickerFields);
            for (qsizetype i = 0; i < listed; ++i)
                picker->addItem(pickerText(header[i]), int(i));
            // A mapping past the listed fields is appended after them, so the current choice can
            // be shown: a header of 800 fields mapped to field 650 gets entries 0 to 499, then
            // 650.
            const std::optional<int> current = model_->mapping().value(column.name);
            if (current && *current >= listed)
                picker->addItem(pickerText(header[*current]), *current);
            // A trailing entry with data -2 counts the unlisted fields, 300 for an 800-field
            // header; it is disabled when the combo uses a standard item model, and the handler
            // ignores it either way.
            if (header.size() > listed) {
                picker->addItem(tr("… %1 more fields not listed").arg(header.size() - listed), -2);
                auto* items = qobject_cast<QStandardItemModel*>(picker->model());
                if (items)
                    items->item(picker->count() - 1)->setEnabled(false);
            }
            // findData finds the mapped index, or the skip entry at 0 when there is no mapping;
            // since the handler is connected only afterwards, this first selection calls no
            // setter.
            picker->setCurrentIndex(current ? picker->findData(*current) : 0);
            const QString columnName = column.name;
            connect(picker, &QComboBox::currentIndexChanged, this, [this, picker, columnName] {
                // -2 is the overflow entry and changes nothing; -1 clears the column's mapping;
                // any other value is a header index.
                const int index = picker->currentData().toInt();
                if (index == -2)
                    return;
                model_->setMapping(columnName,
                                   index < 0 ? std::nullopt : std::optional<int>(index));
            });
            layout->addWidget(name, line, 0);
            layout->addWidget(type, line, 1);
            layout->addWidget(picker, line, 2);
            ++line;
        }
    }
    layout->setColumnStretch(3, 1);
    // The row after the last line takes the slack, so the lines stay packed at the top.
    layout->setRowStretch(line, 1);
    mappingScroll_->setWidget(grid); // the old grid goes with it
}

void ImportSheet::refresh() {
    const CSVImportModel& model = *model_;
    {
        // Signals are blocked while the model's values are pushed in; otherwise each change would
        // call the model's setter again.
        const QSignalBlocker blockDelimiter(delimiterPicker_);
        const QSignalBlocker blockEncoding(encodingPicker_);
        const QSignalBlocker blockHeader(headerToggle_);
        delimiterPicker_->setCurrentIndex(delimiterPicker_->findData(model.delimiter()));
        encodingPicker_->setCurrentIndex(encodingPicker_->findData(int(model.encoding())));
        headerToggle_->setChecked(model.hasHeader());
    }
    const std::optional<QString>& file = model.file();
    // Only the file's name shows; the tooltip holds the whole path.
    fileName_->setText(file ? QFileInfo(*file).fileName() : QStringLiteral("No file selected"));
    fileName_->setToolTip(file ? *file : QString());
    // The options show once a file is chosen; the mapping and preview only once the model has a
    // reader for it.
    options_->setVisible(file.has_value());
    mappingArea_->setVisible(model.hasReader());
    if (model.hasReader()) {
        mappingCaption_->setText(QStringLiteral("Column mapping — %1 data rows found")
                                     .arg(model.reader()->rows().size()));
    }
    progressRow_->setVisible(model.isImporting());
    progressLabel_->setText(model.progressText());

    problemLabel_->setVisible(model.fileProblem().has_value());
    problemLabel_->setText(model.fileProblem().value_or(QString()));
    const QList<CSVImportModel::RunReport>& reports = model.reports();
    reportLabel_->setVisible(!reports.isEmpty());
    QString html;
    for (const CSVImportModel::RunReport& run : reports) {
        // Each run of the file keeps its report; numbered once there is more than one.
        QString text = run.report.text;
        // A lone first run shows its bare text; once there are two reports, or for a later run
        // alone, each gets "Run N: " in front, so a single report of run 2 reads "Run 2: …".
        if (reports.size() > 1 || run.run > 1)
            text = QStringLiteral("Run %1: ").arg(run.run) + text;
        const std::optional<QColor> colour = reportColour(run.report.outcome);
        // Each report is one paragraph with its whitespace kept, coloured by outcome; the text is
        // escaped because the label renders rich text.
        html += QStringLiteral("<p style=\"margin: 0 0 6px 0; white-space: pre-wrap;%1\">%2</p>")
                    .arg(colour ? QStringLiteral(" color: %1;").arg(colour->name()) : QString(),
                         text.toHtmlEscaped());
    }
    reportLabel_->setText(html);
    // The scroll box hides when there is neither a file problem nor a report.
    messages_->setVisible(model.fileProblem().has_value() || !reports.isEmpty());

    // After rows were stored, Return does not store them again: the button says what it does
    // and is pressed on purpose.
    const bool again = model.importsAgain();
    importButton_->setText(again ? againLabel : importLabel);
    // Both auto-default and default are cleared, so Return cannot reach the button even when it
    // has focus.
    importButton_->setAutoDefault(!again);
    importButton_->setDefault(!again);
    importButton_->setEnabled(model.canImport());
}

void ImportSheet::rebuildPreview() {
    // The model's stored lines: a row can be the whole file, too long to read on every redraw.
    const QStringList& lines = model_->preview();
    // Three labels always exist; those past the stored lines are hidden, and value(i) gives them
    // empty text.
    for (qsizetype i = 0; i < previewLines_.size(); ++i) {
        previewLines_[i]->setText(lines.value(i));
        previewLines_[i]->setVisible(i < lines.size());
    }
}

} // namespace vorn
