/*
 * Builds the form for the embeddings service and binds it to an EmbeddingsSettingsModel in both
 * directions. User edits go straight to the model's setters, the key is stored when its editing
 * ends, and Test starts the model's test. Any of five model signals runs refresh(), which sets the
 * key field, the enabled states, the test outcome and the keychain error. reload() also writes the
 * endpoint and model fields from the model, and then refreshes. The model is held through a
 * QPointer: once it is gone, reload and refresh do nothing.
 */
#include "app/assistant/EmbeddingsSettingsSection.h"

#include "ai/ServiceURL.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/EmbeddingsSettingsModel.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace vorn {

namespace {

// The error color marks a failed test and the keychain error; the success color marks a passed
// test.
const QColor errorColor(0xd0, 0x2b, 0x2b);
const QColor successColor(0x1f, 0x9d, 0x3a);

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text, so a message from the service or the keyring is shown as written and never read
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(captionFont(label->font()));
    return label;
}

} // namespace

EmbeddingsSettingsSection::EmbeddingsSettingsSection(EmbeddingsSettingsModel& settings,
                                                     QWidget* parent)
    : QWidget(parent), settings_(&settings) {
    setObjectName(QStringLiteral("embeddings-settings"));
    auto* form = new QFormLayout(this);
    // Labels above their fields: the key's label is long, and URLs want the whole width.
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    endpoint_ = new QLineEdit(this);
    endpoint_->setObjectName(QStringLiteral("embeddings-endpoint"));
    endpoint_->setPlaceholderText(
        QStringLiteral("https://api.openai.com/v1 or http://127.0.0.1:11434/v1"));
    form->addRow(QStringLiteral("Endpoint URL"), endpoint_);
    model_ = new QLineEdit(this);
    model_->setObjectName(QStringLiteral("embeddings-model"));
    model_->setPlaceholderText(QStringLiteral("text-embedding-3-small / nomic-embed-text"));
    form->addRow(QStringLiteral("Model"), model_);
    apiKey_ = new QLineEdit(this);
    apiKey_->setObjectName(QStringLiteral("embeddings-api-key"));
    apiKey_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("API key (not needed for local endpoints)"), apiKey_);

    auto* testRow = new QHBoxLayout();
    test_ = new QPushButton(QStringLiteral("Test"), this);
    test_->setObjectName(QStringLiteral("embeddings-test"));
    testRow->addWidget(test_);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(48);
    testRow->addWidget(progress_);
    resultIcon_ = new QLabel(this);
    // The icon is set once; refresh only shows or hides it.
    resultIcon_->setPixmap(symbolIcon(QStringLiteral("checkmark.circle")).pixmap(12, 12));
    testRow->addWidget(resultIcon_);
    result_ = captionLabel(QString(), this);
    result_->setObjectName(QStringLiteral("embeddings-test-result"));
    testRow->addWidget(result_, 1);
    testRow->addStretch();
    form->addRow(testRow);

    keychainError_ = captionLabel(QString(), this);
    keychainError_->setObjectName(QStringLiteral("embeddings-keychain-error"));
    setTextColor(keychainError_, errorColor);
    form->addRow(keychainError_);
    auto* note = captionLabel(QStringLiteral("Search text is sent only to this endpoint to compute "
                                             "the embedding, and nowhere else."),
                              this);
    setTextColor(note, note->palette().color(QPalette::PlaceholderText));
    form->addRow(note);

    // textEdited fires only for the user's edits, not for setText, so reload and refresh filling
    // the fields do not call these setters again.
    connect(endpoint_, &QLineEdit::textEdited, &settings, &EmbeddingsSettingsModel::setEndpoint);
    connect(model_, &QLineEdit::textEdited, &settings, &EmbeddingsSettingsModel::setModel);
    connect(apiKey_, &QLineEdit::textEdited, &settings, &EmbeddingsSettingsModel::setApiKey);
    // The keyring gets the key once editing ends, not at every keystroke.
    connect(apiKey_, &QLineEdit::editingFinished, &settings, &EmbeddingsSettingsModel::storeApiKey);
    connect(test_, &QPushButton::clicked, &settings, &EmbeddingsSettingsModel::startTest);
    // All five signals share one slot: any change redraws the whole state.
    for (auto signal :
         {&EmbeddingsSettingsModel::endpointChanged, &EmbeddingsSettingsModel::modelChanged,
          &EmbeddingsSettingsModel::apiKeyChanged, &EmbeddingsSettingsModel::testStateChanged,
          &EmbeddingsSettingsModel::keychainErrorChanged})
        connect(&settings, signal, this, [this] { refresh(); });
    // Fills every field and the test state from the model before the section first shows.
    reload();
}

void EmbeddingsSettingsSection::reload() {
    if (!settings_)
        return;
    endpoint_->setText(settings_->endpoint());
    model_->setText(settings_->model());
    apiKey_->setText(settings_->apiKey());
    refresh();
}

void EmbeddingsSettingsSection::refresh() {
    if (!settings_)
        return;
    // The field shows the key of the endpoint as it stands (hidden, so only its presence shows):
    // the stored one once the keyring answered, none for an endpoint that has none.
    if (apiKey_->text() != settings_->apiKey())
        apiKey_->setText(settings_->apiKey());
    const std::optional<QString>& origin = settings_->keyOrigin();
    // With no endpoint origin there is nothing to key the key to, so the field is disabled and its
    // placeholder asks for the URL.
    apiKey_->setEnabled(origin.has_value());
    apiKey_->setPlaceholderText(
        origin ? QStringLiteral("Key for %1").arg(ServiceURL::shownOrigin(*origin))
               : QStringLiteral("Enter the endpoint URL first"));
    // Test is enabled only while the model reports itself configured.
    test_->setEnabled(settings_->isConfigured());
    using Kind = EmbeddingsSettingsModel::TestState::Kind;
    const EmbeddingsSettingsModel::TestState& state = settings_->testState();
    // Running shows only the progress bar. Succeeded shows the icon and "OK, N dimensions" in
    // green. Failed shows the model's text in red. Any other kind hides all three, and result_
    // keeps its last text unseen.
    progress_->setVisible(state.kind == Kind::running);
    resultIcon_->setVisible(state.kind == Kind::succeeded);
    result_->setVisible(state.kind == Kind::succeeded || state.kind == Kind::failed);
    if (state.kind == Kind::succeeded) {
        result_->setText(QStringLiteral("OK, %1 dimensions").arg(state.dimensions));
        setTextColor(result_, successColor);
    } else if (state.kind == Kind::failed) {
        result_->setText(state.text);
        setTextColor(result_, errorColor);
    }
    const auto& keychainError = settings_->keychainError();
    // The label is shown only while the model has a keychain error, and emptied when it has none.
    keychainError_->setVisible(keychainError.has_value());
    keychainError_->setText(keychainError.value_or(QString()));
}

} // namespace vorn
