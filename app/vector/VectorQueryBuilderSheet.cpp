/*
 * Lays out the modal Vector Search dialog and binds it both ways to a VectorQueryModel that the
 * dialog owns. Each user edit goes straight to a model setter, and each changed signal from the
 * model calls refresh, which rewrites the widgets from the model's state. Writes made during
 * refresh do not flow back: the pickers listen only to activated, the line edits only to
 * textEdited, and the query vector box is guarded by refreshing_. Insert accepts the dialog as
 * soon as the model inserts the text; Run accepts it only when runFinished reports success.
 */
#include "app/vector/VectorQueryBuilderSheet.h"

#include "app/vector/VectorQueryModel.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/WorkspaceModel.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace vorn {

namespace {

// Shared by the embedding error label and the validation error label.
const QColor errorColor(0xd0, 0x2b, 0x2b);

// A small, wrapped, plain-text label; secondary labels take the palette's placeholder colour for
// muted notes.
QLabel* captionLabel(QWidget* parent, bool secondary) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(captionFont(label->font()));
    if (secondary)
        setTextColor(label, label->palette().color(QPalette::PlaceholderText));
    return label;
}

// The system locale without group separators, so a limit such as 1000 is written and read as
// "1000" rather than "1,000", which the digits-only validator on the limit field would refuse.
QLocale plainLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

} // namespace

VectorQueryBuilderSheet::VectorQueryBuilderSheet(WorkspaceModel& workspace, QWidget* parent)
    : QDialog(parent), model_(new VectorQueryModel(&workspace, this)) {
    setObjectName(QStringLiteral("vector-query-builder"));
    setWindowTitle(QStringLiteral("Vector Search"));
    setModal(true);
    setMinimumWidth(560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("pgvector Nearest-Neighbor Search"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);

    // Hidden until refresh finds a pgvector version in the server capabilities.
    extensionLine_ = captionLabel(this, true);
    extensionLine_->setObjectName(QStringLiteral("vector-extension-line"));
    layout->addWidget(extensionLine_);

    auto* pickers = new QHBoxLayout();
    pickers->addWidget(new QLabel(QStringLiteral("Table"), this));
    tablePicker_ = new QComboBox(this);
    tablePicker_->setObjectName(QStringLiteral("vector-table-picker"));
    tablePicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pickers->addWidget(tablePicker_);
    columnLabel_ = new QLabel(QStringLiteral("Column"), this);
    pickers->addWidget(columnLabel_);
    columnPicker_ = new QComboBox(this);
    columnPicker_->setObjectName(QStringLiteral("vector-column-picker"));
    columnPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pickers->addWidget(columnPicker_);
    pickers->addStretch();
    layout->addLayout(pickers);

    // Rows shown once a table's model is loaded.
    modelRows_ = new QWidget(this);
    auto* rows = new QVBoxLayout(modelRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    auto* form = new QFormLayout();
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignLeft);
    metricPicker_ = new QComboBox(modelRows_);
    metricPicker_->setObjectName(QStringLiteral("vector-metric-picker"));
    form->addRow(QStringLiteral("Distance"), metricPicker_);

    searchRow_ = new QWidget(modelRows_);
    auto* search = new QHBoxLayout(searchRow_);
    search->setContentsMargins(0, 0, 0, 0);
    searchField_ = new QLineEdit(searchRow_);
    searchField_->setObjectName(QStringLiteral("semantic-search-field"));
    searchField_->setPlaceholderText(
        QStringLiteral("plain text — embedded via your configured endpoint"));
    // The filter lets Return in this field start an embedding; see eventFilter.
    searchField_->installEventFilter(this);
    search->addWidget(searchField_, 1);
    embedButton_ = new QPushButton(QStringLiteral("Embed"), searchRow_);
    embedButton_->setObjectName(QStringLiteral("semantic-search-embed"));
    // With auto-default off, focusing Embed does not make it the default button, so Run stays the
    // default.
    embedButton_->setAutoDefault(false);
    search->addWidget(embedButton_);
    embedProgress_ = new QProgressBar(searchRow_);
    // A 0..0 range turns the bar into a busy indicator; refresh shows it only while an embedding
    // is in progress.
    embedProgress_->setRange(0, 0);
    embedProgress_->setTextVisible(false);
    embedProgress_->setFixedWidth(48);
    search->addWidget(embedProgress_);
    searchLabel_ = new QLabel(QStringLiteral("Search Text"), modelRows_);
    form->addRow(searchLabel_, searchRow_);

    embedErrorLabel_ = captionLabel(modelRows_, false);
    embedErrorLabel_->setObjectName(QStringLiteral("semantic-search-error"));
    setTextColor(embedErrorLabel_, errorColor);
    form->addRow(embedErrorLabel_);

    vectorInput_ = new QPlainTextEdit(modelRows_);
    vectorInput_->setObjectName(QStringLiteral("vector-input"));
    QFont mono = captionFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    vectorInput_->setFont(mono);
    vectorInput_->setFixedHeight(60);
    // Tab moves the focus on instead of inserting a tab character into the vector text.
    vectorInput_->setTabChangesFocus(true);
    form->addRow(QStringLiteral("Query Vector"), vectorInput_);

    dimensionHint_ = captionLabel(modelRows_, true);
    dimensionHint_->setObjectName(QStringLiteral("vector-dimension-hint"));
    form->addRow(dimensionHint_);

    limitField_ = new QLineEdit(modelRows_);
    limitField_->setObjectName(QStringLiteral("vector-limit"));
    limitField_->setFixedWidth(80);
    // Accepts only an optional sign and at most 18 digits, so any text that parses fits in a
    // qint64. An empty field is also accepted. The range 1 to maxLimit is checked by the model
    // when it validates, not here.
    limitField_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[+-]?\\d{0,18}")), limitField_));
    form->addRow(QStringLiteral("Limit"), limitField_);
    rows->addLayout(form);

    indexNoteRow_ = new QWidget(modelRows_);
    auto* noteRow = new QHBoxLayout(indexNoteRow_);
    noteRow->setContentsMargins(0, 0, 0, 0);
    auto* infoIcon = new QLabel(indexNoteRow_);
    // A 12×12 icon aligned to the top, so it sits beside the first line of a wrapped note.
    infoIcon->setPixmap(symbolIcon(QStringLiteral("info.circle")).pixmap(12, 12));
    noteRow->addWidget(infoIcon, 0, Qt::AlignTop);
    indexNote_ = captionLabel(indexNoteRow_, true);
    indexNote_->setObjectName(QStringLiteral("vector-index-note"));
    noteRow->addWidget(indexNote_, 1);
    rows->addWidget(indexNoteRow_);

    sqlBox_ = new QGroupBox(QStringLiteral("Generated SQL (parameterized)"), modelRows_);
    auto* sqlLayout = new QVBoxLayout(sqlBox_);
    sqlPreview_ = new QLabel(sqlBox_);
    sqlPreview_->setObjectName(QStringLiteral("vector-sql-preview"));
    sqlPreview_->setTextFormat(Qt::PlainText);
    sqlPreview_->setFont(mono);
    // Selectable for copying but not editable.
    sqlPreview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sqlPreview_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    sqlLayout->addWidget(sqlPreview_);
    rows->addWidget(sqlBox_);

    validationError_ = captionLabel(modelRows_, false);
    validationError_->setObjectName(QStringLiteral("vector-validation-error"));
    setTextColor(validationError_, errorColor);
    rows->addWidget(validationError_);
    layout->addWidget(modelRows_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("vector-cancel"));
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    insertButton_ = new QPushButton(QStringLiteral("Insert into Editor"), this);
    insertButton_->setObjectName(QStringLiteral("vector-insert"));
    insertButton_->setAutoDefault(false);
    buttons->addWidget(insertButton_);
    runButton_ = new QPushButton(QStringLiteral("Run"), this);
    runButton_->setObjectName(QStringLiteral("vector-run"));
    // The default button: Return in any field that does not consume the key runs the query.
    runButton_->setDefault(true);
    buttons->addWidget(runButton_);
    layout->addLayout(buttons);
    layout->addStretch();

    // The table choices, fixed for this opening of the sheet.
    tablePicker_->addItem(QStringLiteral("Choose…"));
    // The table list is read once here and is not rebuilt by refresh. Each item's data holds
    // schema and name as a two-element list.
    for (const RelationInfo& relation : model_->vectorTables())
        tablePicker_->addItem(relation.schema + QLatin1Char('.') + relation.name,
                              QVariant::fromValue(QStringList{relation.schema, relation.name}));

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(insertButton_, &QPushButton::clicked, this, [this] {
        // insertIntoEditor returns false when nothing can be generated or validation fails; the
        // sheet then stays open, and refresh shows the error.
        if (model_->insertIntoEditor())
            accept();
    });
    // Run only starts the query; the sheet closes later, from runFinished.
    connect(runButton_, &QPushButton::clicked, model_, &VectorQueryModel::run);
    connect(model_, &VectorQueryModel::runFinished, this, [this](bool succeeded) {
        if (succeeded)
            accept();
    });
    connect(embedButton_, &QPushButton::clicked, model_, &VectorQueryModel::embedSearchText);
    connect(tablePicker_, &QComboBox::activated, this, [this](int index) {
        const QStringList id = tablePicker_->itemData(index).toStringList();
        // The placeholder's data converts to an empty list, so it maps to no relation; the model
        // records the empty choice and starts no load.
        model_->setSelectedRelationID(id.size() == 2 ? std::optional<RelationID>({id[0], id[1]})
                                                     : std::nullopt);
    });
    connect(columnPicker_, &QComboBox::activated, this, [this](int index) {
        // Item data is the bare column name; matching it against the model's columns yields the
        // full ColumnInfo, or none if no column has that name.
        const QString name = columnPicker_->itemData(index).toString();
        std::optional<ColumnInfo> chosen;
        for (const ColumnInfo& column : model_->vectorColumns())
            if (column.name == name) {
                chosen = column;
                break;
            }
        model_->setSelectedColumn(chosen);
    });
    connect(metricPicker_, &QComboBox::activated, this, [this](int index) {
        // Item data holds the metric's raw value; a value that does not convert leaves the metric
        // unchanged.
        if (auto metric = vectorMetricFromRawValue(metricPicker_->itemData(index).toString()))
            model_->setMetric(*metric);
    });
    // textEdited fires only for user edits, so refresh's own setText is not sent back to the
    // model.
    connect(searchField_, &QLineEdit::textEdited, model_, &VectorQueryModel::setSearchText);
    connect(vectorInput_, &QPlainTextEdit::textChanged, this, [this] {
        // refresh writes this box itself, and setPlainText emits textChanged; the flag keeps that
        // write from re-entering the model in the middle of a refresh.
        if (!refreshing_)
            model_->setQueryVector(vectorInput_->toPlainText());
    });
    connect(limitField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        // Text that does not parse, such as "" or "+", leaves the model's limit as it was. "-5"
        // parses and is stored, then refused later by validate.
        const qint64 limit = plainLocale().toLongLong(text, &ok);
        if (ok)
            model_->setLimit(limit);
    });
    connect(model_, &VectorQueryModel::changed, this, &VectorQueryBuilderSheet::refresh);
    // The first fill: no table is loaded yet, so modelRows_ and the column picker stay hidden.
    refresh();
}

VectorQueryBuilderSheet::~VectorQueryBuilderSheet() = default;

bool VectorQueryBuilderSheet::eventFilter(QObject* watched, QEvent* event) {
    // Return in the search field embeds; it must not reach the sheet's default button.
    if (watched == searchField_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            model_->embedSearchText();
            return true;
        }
    }
    // Every other event, and keys other than Return and Enter, go on to the dialog's normal
    // handling.
    return QDialog::eventFilter(watched, event);
}

// Rebuilds the widgets from the model; it runs at construction and on every changed signal, so it
// must be able to repeat without side effects on the model.
void VectorQueryBuilderSheet::refresh() {
    const VectorQueryModel& model = *model_;
    const WorkspaceModel* workspace = model.workspace();
    // No capabilities without a workspace or before the server's are known; the extension line is
    // then hidden.
    const std::optional<ServerCapabilities> capabilities =
        workspace ? workspace->capabilities() : std::nullopt;
    const std::optional<QString> version =
        capabilities ? capabilities->pgvectorVersion() : std::nullopt;
    extensionLine_->setVisible(version.has_value());
    // When the server lacks the extended types, a note about the 0.7 requirement is appended to
    // the version line.
    if (version)
        extensionLine_->setText(QStringLiteral("pgvector ") + *version +
                                QStringLiteral(" installed") +
                                (capabilities->pgvectorSupportsExtendedTypes()
                                     ? QString()
                                     : QStringLiteral(" — L1/halfvec/sparsevec need ≥ 0.7")));

    refreshing_ = true;
    const bool loaded = model.isLoaded();
    // The column picker shows only when the loaded table has at least one vector column.
    const bool hasColumns = loaded && !model.vectorColumns().isEmpty();
    columnLabel_->setVisible(hasColumns);
    columnPicker_->setVisible(hasColumns);
    modelRows_->setVisible(loaded);
    // Run needs a loaded table, a statement that can be generated (a table and a selected column)
    // and no run in flight.
    runButton_->setEnabled(loaded && model.generatedSQL() && !model.isRunning());
    if (loaded) {
        // The list is rebuilt each time, then the selection is restored from the model; findData
        // gives -1, an empty selection, when nothing matches.
        columnPicker_->clear();
        for (const ColumnInfo& column : model.vectorColumns())
            columnPicker_->addItem(column.name + QStringLiteral(" — ") + column.typeName,
                                   column.name);
        columnPicker_->setCurrentIndex(
            model.selectedColumn() ? columnPicker_->findData(model.selectedColumn()->name) : -1);

        metricPicker_->clear();
        for (VectorMetric metric : model.availableMetrics())
            metricPicker_->addItem(rawValue(metric) + QStringLiteral("  (") + sqlOperator(metric) +
                                       QLatin1Char(')'),
                                   rawValue(metric));
        metricPicker_->setCurrentIndex(metricPicker_->findData(rawValue(model.metric())));

        // Written only when it differs: while the user types, the model already holds the same
        // text, and resetting it would move the caret to the start.
        if (vectorInput_->toPlainText() != model.queryVector())
            vectorInput_->setPlainText(model.queryVector());
        const std::optional<qint64> dimensions = model.expectedDimensions();
        dimensionHint_->setVisible(dimensions.has_value());
        if (dimensions)
            dimensionHint_->setText(QStringLiteral("Expected dimensions: ") +
                                    QString::number(*dimensions));
        bool ok = false;
        // Rewritten only when the field's text fails to parse or differs from the model, so typing
        // a valid limit leaves the caret alone. An emptied field gets the model's value back on
        // the next refresh.
        if (plainLocale().toLongLong(limitField_->text(), &ok) != model.limit() || !ok)
            limitField_->setText(plainLocale().toString(model.limit()));
        indexNoteRow_->setVisible(model.indexNote().has_value());
        indexNote_->setText(model.indexNote().value_or(QString()));
        const std::optional<QString> sql = model.generatedSQL();
        sqlBox_->setVisible(sql.has_value());
        sqlPreview_->setText(sql.value_or(QString()));
        validationError_->setVisible(model.validationError().has_value());
        validationError_->setText(model.validationError().value_or(QString()));
    }
    refreshing_ = false;

    // The search row lives inside modelRows_, so it shows only once a table is loaded and
    // embeddings are configured.
    const bool offered = model.isEmbeddingOffered();
    searchLabel_->setVisible(offered);
    searchRow_->setVisible(offered);
    // setText emits no textEdited, so this does not loop back; the comparison avoids moving the
    // caret.
    if (searchField_->text() != model.searchText())
        searchField_->setText(model.searchText());
    embedButton_->setEnabled(model.canEmbed());
    embedProgress_->setVisible(model.isEmbedding());
    // The error shows only while embedding is offered, even if the model still holds an earlier
    // message.
    embedErrorLabel_->setVisible(offered && model.embedError().has_value());
    embedErrorLabel_->setText(model.embedError().value_or(QString()));
}

} // namespace vorn
