#include "app/vector/VectorQueryBuilderSheet.h"

#include "app/vector/VectorQueryModel.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/EmbeddingsSettingsModel.h"
#include "app/workspace/QueryTabModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "embeddings/EmbeddingsClient.h"
#include "postgres/Introspector.h"
#include "postgres/SessionError.h"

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

#include <algorithm>

namespace vorn {

namespace {

const QColor errorColor(0xd0, 0x2b, 0x2b);

QLabel* captionLabel(QWidget* parent, bool secondary) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(captionFont(label->font()));
    if (secondary)
        setTextColor(label, label->palette().color(QPalette::PlaceholderText));
    return label;
}

QLocale plainLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QString relationText(const RelationInfo& relation) {
    return relation.schema + QLatin1Char('.') + relation.name;
}

} // namespace

VectorQueryBuilderSheet::VectorQueryBuilderSheet(WorkspaceModel& workspace, QWidget* parent)
    : QDialog(parent), workspace_(&workspace) {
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
    searchField_->installEventFilter(this);
    search->addWidget(searchField_, 1);
    embedButton_ = new QPushButton(QStringLiteral("Embed"), searchRow_);
    embedButton_->setObjectName(QStringLiteral("semantic-search-embed"));
    embedButton_->setAutoDefault(false);
    search->addWidget(embedButton_);
    embedProgress_ = new QProgressBar(searchRow_);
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
    vectorInput_->setTabChangesFocus(true);
    form->addRow(QStringLiteral("Query Vector"), vectorInput_);

    dimensionHint_ = captionLabel(modelRows_, true);
    dimensionHint_->setObjectName(QStringLiteral("vector-dimension-hint"));
    form->addRow(dimensionHint_);

    limitField_ = new QLineEdit(modelRows_);
    limitField_->setObjectName(QStringLiteral("vector-limit"));
    limitField_->setFixedWidth(80);
    limitField_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[+-]?\\d{0,18}")), limitField_));
    form->addRow(QStringLiteral("Limit"), limitField_);
    rows->addLayout(form);

    indexNoteRow_ = new QWidget(modelRows_);
    auto* noteRow = new QHBoxLayout(indexNoteRow_);
    noteRow->setContentsMargins(0, 0, 0, 0);
    auto* infoIcon = new QLabel(indexNoteRow_);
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
    runButton_->setDefault(true);
    buttons->addWidget(runButton_);
    layout->addLayout(buttons);
    layout->addStretch();

    // The table choices, fixed for this opening of the sheet.
    tablePicker_->addItem(QStringLiteral("Choose…"));
    for (const RelationInfo& relation : vectorTables())
        tablePicker_->addItem(relationText(relation),
                              QVariant::fromValue(QStringList{relation.schema, relation.name}));

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(insertButton_, &QPushButton::clicked, this, [this] { insertSQL(false); });
    connect(runButton_, &QPushButton::clicked, this, [this] { insertSQL(true); });
    connect(embedButton_, &QPushButton::clicked, this, [this] { embedSearchText(); });
    connect(tablePicker_, &QComboBox::activated, this, [this](int index) {
        const QStringList id = tablePicker_->itemData(index).toStringList();
        setSelectedRelationID(id.size() == 2 ? std::optional<RelationID>({id[0], id[1]})
                                             : std::nullopt);
    });
    connect(columnPicker_, &QComboBox::activated, this, [this](int index) {
        if (!model_)
            return;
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
        if (model_)
            if (auto metric = vectorMetricFromRawValue(metricPicker_->itemData(index).toString()))
                model_->setMetric(*metric);
    });
    connect(searchField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { setSearchText(text); });
    connect(vectorInput_, &QPlainTextEdit::textChanged, this, [this] {
        if (model_ && !refreshing_)
            model_->setQueryVector(vectorInput_->toPlainText());
    });
    connect(limitField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        const qint64 limit = plainLocale().toLongLong(text, &ok);
        if (model_ && ok)
            model_->setLimit(limit);
    });
    if (EmbeddingsSettingsModel* settings = embeddings()) {
        for (auto signal :
             {&EmbeddingsSettingsModel::endpointChanged, &EmbeddingsSettingsModel::modelChanged,
              &EmbeddingsSettingsModel::apiKeyChanged})
            connect(settings, signal, this, [this] { refreshSearchRow(); });
    }
    connect(&workspace, &WorkspaceModel::capabilitiesChanged, this, [this] { refresh(); });
    refresh();
}

VectorQueryBuilderSheet::~VectorQueryBuilderSheet() = default;

EmbeddingsSettingsModel* VectorQueryBuilderSheet::embeddings() const {
    AppModel* app = workspace_ ? workspace_->appModel() : nullptr;
    return app ? &app->embeddings() : nullptr;
}

QList<RelationInfo>
VectorQueryBuilderSheet::vectorTables(const QHash<QString, QList<RelationInfo>>& bySchema) {
    QList<RelationInfo> tables;
    for (const QList<RelationInfo>& relations : bySchema)
        for (const RelationInfo& relation : relations)
            if (relation.kind == RelationKind::table ||
                relation.kind == RelationKind::partitionedTable ||
                relation.kind == RelationKind::materializedView)
                tables.append(relation);
    const auto key = [](const RelationInfo& relation) {
        return relationText(relation).normalized(QString::NormalizationForm_C).toUcs4();
    };
    // The hash gives no order of its own: sort fully, with the pair as a tie-breaker.
    std::stable_sort(tables.begin(), tables.end(), [&](const auto& a, const auto& b) {
        const auto ka = key(a);
        const auto kb = key(b);
        if (ka != kb)
            return ka < kb;
        return std::pair(a.schema, a.name) < std::pair(b.schema, b.name);
    });
    return tables;
}

QList<RelationInfo> VectorQueryBuilderSheet::vectorTables() const {
    return workspace_ ? vectorTables(workspace_->relationsBySchema()) : QList<RelationInfo>{};
}

QString VectorQueryBuilderSheet::summaryLine(const QueryResult& result) {
    return result.command + QStringLiteral(" — ") + QString::number(result.rows.size()) +
           QStringLiteral(" rows") + QString::asprintf(" · %.0f ms", result.duration * 1000);
}

QString VectorQueryBuilderSheet::dimensionMismatchText(qint64 found,
                                                       const std::optional<QString>& column,
                                                       qint64 expected) {
    return QStringLiteral("The model returned ") + QString::number(found) +
           QStringLiteral(" dimensions but ") + column.value_or(QStringLiteral("the column")) +
           QStringLiteral(" is vector(") + QString::number(expected) +
           QStringLiteral("). Pick a matching model (or set a dimensions override for "
                          "text-embedding-3 models).");
}

QString VectorQueryBuilderSheet::noColumnText() {
    return QStringLiteral("No vector column of this table could be read, so the embedding's "
                          "dimensions cannot be checked; the query vector is unchanged.");
}

// MARK: - Table

void VectorQueryBuilderSheet::setSelectedRelationID(std::optional<RelationID> id) {
    if (id == selectedRelationID_)
        return;
    selectedRelationID_ = id;
    if (!id)
        return;
    const QList<RelationInfo> tables = vectorTables();
    const auto found = std::find_if(tables.begin(), tables.end(),
                                    [&](const RelationInfo& r) { return r.id() == *id; });
    if (found == tables.end())
        return;
    tasks_.start(loadTable(*found, ++loadGeneration_));
}

QCoro::Task<void> VectorQueryBuilderSheet::loadTable(RelationInfo relation, quint64 generation) {
    QPointer<VectorQueryBuilderSheet> self(this);
    QPointer<WorkspaceModel> workspace = workspace_;
    if (!workspace)
        co_return;
    auto lease = co_await workspace->leaseCatalogSession();
    if (!self || !lease)
        co_return;
    const CatalogLease reading = std::move(lease).value();
    const Introspector introspector(*reading.session);
    auto columns = co_await introspector.columns(relation.oid);
    std::optional<QList<IndexInfo>> indexes;
    if (columns) {
        auto read = co_await introspector.indexes(relation.oid);
        if (read)
            indexes = std::move(read).value();
    }
    // The session learnt its types when it connected: a vector extension made since then is
    // read now, or its columns would not count as vector columns.
    PGTypeMap typeMap;
    if (columns) {
        QList<quint32> types;
        for (const ColumnInfo& column : columns.value())
            types.append(column.typeOID);
        typeMap = co_await reading.session->typeMapCovering(std::move(types));
    }
    co_await WorkspaceModel::releaseCatalogSession(reading);
    // Only the newest choice is shown; a failed column read changes nothing.
    if (!self || !workspace || generation != loadGeneration_ || !columns)
        co_return;
    auto* model = new VectorQueryModel(workspace, this);
    model->configure(relation, columns.value(), typeMap);
    if (indexes)
        model->updateIndexNote(*indexes);
    installModel(model);
}

void VectorQueryBuilderSheet::installModel(VectorQueryModel* model) {
    if (model_)
        model_->deleteLater();
    model_ = model;
    connect(model, &VectorQueryModel::changed, this, [this] { refreshModelRows(); });
    refresh();
    emit modelLoaded();
}

// MARK: - Embedding

void VectorQueryBuilderSheet::setSearchText(const QString& text) {
    if (text == searchText_)
        return;
    searchText_ = text;
    refreshSearchRow();
}

void VectorQueryBuilderSheet::embedSearchText() {
    EmbeddingsSettingsModel* settings = embeddings();
    if (!settings || !settings->isConfigured() || !model_)
        return;
    const QString text = EmbeddingsSettingsModel::trimmed(searchText_);
    if (text.isEmpty())
        return;
    isEmbedding_ = true;
    embedError_.reset();
    refreshSearchRow();
    tasks_.start(embed(model_, text, ++embedGeneration_));
}

QCoro::Task<void> VectorQueryBuilderSheet::embed(QPointer<VectorQueryModel> model, QString text,
                                                 quint64 generation) {
    QPointer<VectorQueryBuilderSheet> self(this);
    EmbeddingsSettingsModel* settings = embeddings();
    const auto configuration = settings ? settings->clientConfiguration() : std::nullopt;
    if (!configuration)
        co_return;
    const EmbeddingsClient client(*configuration, settings->network());
    const auto result = co_await client.embed(text);
    // A newer request replaces this one: its answer is dropped.
    if (!self || generation != embedGeneration_)
        co_return;
    isEmbedding_ = false;
    if (!result) {
        embedError_ = EmbeddingsSettingsModel::describe(result.error());
    } else if (model) {
        const qint64 found = result->size();
        const std::optional<qint64> expected = model->expectedDimensions();
        if (!model->selectedColumn()) {
            // Without a column there is no dimension count to hold the vector to.
            embedError_ = noColumnText();
        } else if (!expected || *expected == found) {
            model->setQueryVector(EmbeddingsClient::vectorText(*result));
        } else {
            const auto column = model->selectedColumn();
            embedError_ = dimensionMismatchText(
                found, column ? std::optional<QString>(column->name) : std::nullopt, *expected);
        }
    }
    refreshSearchRow();
    emit embeddingFinished();
}

bool VectorQueryBuilderSheet::eventFilter(QObject* watched, QEvent* event) {
    // Return in the search field embeds; it must not reach the sheet's default button.
    if (watched == searchField_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            embedSearchText();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// MARK: - Insert and run

void VectorQueryBuilderSheet::insertSQL(bool execute) {
    if (!model_ || !model_->generatedSQL() || !workspace_ || running_)
        return;
    const std::optional<VectorQueryModel::Input> input = model_->validate();
    if (!input)
        return;
    if (execute) {
        running_ = true;
        refresh();
        // The workspace keeps the run: its result still reaches the tab after the sheet closed.
        workspace_->keepTask(
            run(this, workspace_, model_, *model_->generatedSQL(), input->vector, input->limit));
        return;
    }
    if (!workspace_->activeQueryTabModel())
        workspace_->newQueryTab();
    if (QueryTabModel* tab = workspace_->activeQueryTabModel()) {
        const QString text = *model_->inlinedSQL(*input);
        tab->setSql(tab->sql().isEmpty() ? text : tab->sql() + QStringLiteral("\n\n") + text);
    }
    if (workspace_->selectedScreen() != WorkspaceScreenID::query())
        workspace_->setSelectedScreen(WorkspaceScreenID::query());
    accept();
}

QCoro::Task<void> VectorQueryBuilderSheet::run(QPointer<VectorQueryBuilderSheet> sheet,
                                               QPointer<WorkspaceModel> workspace,
                                               QPointer<VectorQueryModel> model, QString sql,
                                               QString vector, qint64 limit) {
    const auto finish = [&] {
        if (sheet) {
            sheet->running_ = false;
            sheet->refresh();
            emit sheet->runFinished();
        }
    };
    if (!workspace) {
        finish();
        co_return;
    }
    if (!workspace->activeQueryTabModel())
        workspace->newQueryTab();
    QPointer<QueryTabModel> tab = workspace->activeQueryTabModel();
    const std::shared_ptr<PostgresSession> session = workspace->session();
    if (!tab || !session) {
        if (model && tab)
            model->setValidationError(
                WorkspaceModel::describe(DatabaseError(SessionError::notConnected())));
        finish();
        co_return;
    }
    const SQLParameters parameters{vector, QString::number(limit)};
    auto result = co_await session->execute(sql, parameters, VectorQueryModel::maxLimit);
    if (!workspace) {
        finish();
        co_return;
    }
    // The statement may have ended or aborted the user's transaction.
    co_await workspace->refreshTransactionState();
    if (!workspace) {
        finish();
        co_return;
    }
    if (!result) {
        if (model)
            model->setValidationError(WorkspaceModel::describe(result.error()));
        finish();
        co_return;
    }
    if (tab) {
        const QString summary = summaryLine(*result);
        tab->setResults({std::move(result).value()});
        tab->setMessages({summary});
    }
    if (workspace->selectedScreen() != WorkspaceScreenID::query())
        workspace->setSelectedScreen(WorkspaceScreenID::query());
    finish();
    if (sheet)
        sheet->accept();
}

// MARK: - Showing the state

void VectorQueryBuilderSheet::refresh() {
    const std::optional<ServerCapabilities> capabilities =
        workspace_ ? workspace_->capabilities() : std::nullopt;
    const std::optional<QString> version =
        capabilities ? capabilities->pgvectorVersion() : std::nullopt;
    extensionLine_->setVisible(version.has_value());
    if (version)
        extensionLine_->setText(QStringLiteral("pgvector ") + *version +
                                QStringLiteral(" installed") +
                                (capabilities->pgvectorSupportsExtendedTypes()
                                     ? QString()
                                     : QStringLiteral(" — L1/halfvec/sparsevec need ≥ 0.7")));
    refreshModelRows();
}

void VectorQueryBuilderSheet::refreshModelRows() {
    refreshing_ = true;
    VectorQueryModel* model = model_;
    const bool hasColumns = model && !model->vectorColumns().isEmpty();
    columnLabel_->setVisible(hasColumns);
    columnPicker_->setVisible(hasColumns);
    modelRows_->setVisible(model != nullptr);
    runButton_->setEnabled(model && model->generatedSQL() && !running_);
    if (model) {
        columnPicker_->clear();
        for (const ColumnInfo& column : model->vectorColumns())
            columnPicker_->addItem(column.name + QStringLiteral(" — ") + column.typeName,
                                   column.name);
        columnPicker_->setCurrentIndex(
            model->selectedColumn() ? columnPicker_->findData(model->selectedColumn()->name) : -1);

        metricPicker_->clear();
        for (VectorMetric metric : model->availableMetrics())
            metricPicker_->addItem(rawValue(metric) + QStringLiteral("  (") + sqlOperator(metric) +
                                       QLatin1Char(')'),
                                   rawValue(metric));
        metricPicker_->setCurrentIndex(metricPicker_->findData(rawValue(model->metric())));

        if (vectorInput_->toPlainText() != model->queryVector())
            vectorInput_->setPlainText(model->queryVector());
        const std::optional<qint64> dimensions = model->expectedDimensions();
        dimensionHint_->setVisible(dimensions.has_value());
        if (dimensions)
            dimensionHint_->setText(QStringLiteral("Expected dimensions: ") +
                                    QString::number(*dimensions));
        bool ok = false;
        if (plainLocale().toLongLong(limitField_->text(), &ok) != model->limit() || !ok)
            limitField_->setText(plainLocale().toString(model->limit()));
        indexNoteRow_->setVisible(model->indexNote().has_value());
        indexNote_->setText(model->indexNote().value_or(QString()));
        const std::optional<QString> sql = model->generatedSQL();
        sqlBox_->setVisible(sql.has_value());
        sqlPreview_->setText(sql.value_or(QString()));
        validationError_->setVisible(model->validationError().has_value());
        validationError_->setText(model->validationError().value_or(QString()));
    }
    refreshing_ = false;
    refreshSearchRow();
}

void VectorQueryBuilderSheet::refreshSearchRow() {
    const EmbeddingsSettingsModel* settings = embeddings();
    const bool offered = settings && settings->isConfigured();
    searchLabel_->setVisible(offered);
    searchRow_->setVisible(offered);
    if (searchField_->text() != searchText_)
        searchField_->setText(searchText_);
    embedButton_->setEnabled(!EmbeddingsSettingsModel::trimmed(searchText_).isEmpty() &&
                             !isEmbedding_);
    embedProgress_->setVisible(isEmbedding_);
    embedErrorLabel_->setVisible(offered && embedError_.has_value());
    embedErrorLabel_->setText(embedError_.value_or(QString()));
}

} // namespace vorn
