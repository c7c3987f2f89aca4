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
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace vorn {

namespace {

const QString skipChoice = QStringLiteral("— skip (use default) —");

// The fields a mapping picker lists, and how much of a field's name it shows.
constexpr qsizetype maxPickerFields = 500;

QString pickerText(const QString& name) {
    return name.size() > 100 ? name.left(100) + QStringLiteral("…") : name;
}

} // namespace

ImportSheet::ImportSheet(DataBrowseModel& browse, QWidget* parent)
    : QDialog(parent), model_(new CSVImportModel(browse, this)) {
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

    auto* title = new QLabel(QStringLiteral("Import CSV into ") + model_->tableName(), this);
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
    connect(delimiterPicker_, &QComboBox::currentIndexChanged, this,
            [this] { model_->setDelimiter(delimiterPicker_->currentData().toString()); });
    connect(encodingPicker_, &QComboBox::currentIndexChanged, this, [this] {
        model_->setEncoding(ImportEncoding(encodingPicker_->currentData().toInt()));
    });
    connect(headerToggle_, &QCheckBox::toggled, model_, &CSVImportModel::setHasHeader);
    connect(nullTokenField_, &QLineEdit::textEdited, model_, &CSVImportModel::setNullToken);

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
    connect(stopButton, &QPushButton::clicked, model_, &CSVImportModel::stop);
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
    connect(importButton_, &QPushButton::clicked, model_, &CSVImportModel::runImport);
    buttons->addWidget(close);
    buttons->addWidget(importButton_);
    layout->addLayout(buttons);

    connect(model_, &CSVImportModel::readerChanged, this, [this] {
        rebuildMappingGrid();
        rebuildPreview();
    });
    connect(model_, &CSVImportModel::changed, this, &ImportSheet::refresh);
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
        model_->openFile(path);
    });
    panel->open();
}

void ImportSheet::rebuildMappingGrid() {
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(12);
    int line = 0;
    if (const std::optional<CSVReader>& reader = model_->reader()) {
        const QStringList& header = reader->header();
        for (const ColumnInfo& column : model_->importableColumns()) {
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
            const qsizetype listed = std::min<qsizetype>(header.size(), maxPickerFields);
            for (qsizetype i = 0; i < listed; ++i)
                picker->addItem(pickerText(header[i]), int(i));
            const std::optional<int> current = model_->mapping().value(column.name);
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
    layout->setRowStretch(line, 1);
    mappingScroll_->setWidget(grid); // the old grid goes with it
    // Up to three rows stay in view however little room is left; more scroll.
    const int rowHeight = line ? grid->sizeHint().height() / line : 0;
    mappingScroll_->setMinimumHeight(std::min(line, 3) * rowHeight);
}

void ImportSheet::refresh() {
    const CSVImportModel& model = *model_;
    {
        const QSignalBlocker blockDelimiter(delimiterPicker_);
        const QSignalBlocker blockEncoding(encodingPicker_);
        const QSignalBlocker blockHeader(headerToggle_);
        delimiterPicker_->setCurrentIndex(delimiterPicker_->findData(model.delimiter()));
        encodingPicker_->setCurrentIndex(encodingPicker_->findData(int(model.encoding())));
        headerToggle_->setChecked(model.hasHeader());
    }
    const std::optional<QString>& file = model.file();
    fileName_->setText(file ? QFileInfo(*file).fileName() : QStringLiteral("No file selected"));
    options_->setVisible(file.has_value());
    mappingArea_->setVisible(model.hasReader());
    problemLabel_->setVisible(model.fileProblem().has_value());
    problemLabel_->setText(model.fileProblem().value_or(QString()));
    if (model.hasReader()) {
        mappingCaption_->setText(QStringLiteral("Column mapping — %1 data rows found")
                                     .arg(model.reader()->rows().size()));
    }
    progressRow_->setVisible(model.isImporting());
    progressLabel_->setText(model.progressText());
    const std::optional<ImportReport::Outcome> outcome = model.reportOutcome();
    reportLabel_->setVisible(outcome.has_value());
    if (outcome) {
        reportLabel_->setText(model.report().value_or(QString()));
        // Green for rows imported, red for a failure; a stop the user asked for is no news.
        QPalette colours = palette();
        if (*outcome == ImportReport::Outcome::imported)
            colours.setColor(QPalette::WindowText, QColor(0x1e, 0x8e, 0x3e));
        else if (*outcome == ImportReport::Outcome::failed)
            colours.setColor(QPalette::WindowText, QColor(0xd7, 0x00, 0x15));
        reportLabel_->setPalette(colours);
    }
    importButton_->setEnabled(model.canImport());
}

void ImportSheet::rebuildPreview() {
    while (QLayoutItem* item = previewLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 0.9);
    // The model's stored lines: a row can be the whole file, too long to read on every redraw.
    for (const QString& text : model_->preview()) {
        auto* label = new QLabel(preview_);
        label->setTextFormat(Qt::PlainText);
        label->setFont(mono);
        label->setText(QFontMetrics(mono).elidedText(text, Qt::ElideRight, 520));
        previewLayout_->addWidget(label);
    }
}

} // namespace vorn
