/*
 * Builds the assistant's provider settings form and keeps it in step with AISettingsModel. Each
 * user edit is written straight into the model. The model's changed and discoveryChanged signals
 * then drive refresh and refreshDiscovery, which rewrite the widgets from the model. Model
 * discovery starts when the section is shown or the provider changes. If the provider's stored key
 * is still being read, discovery is deferred until apiKeyLoaded, and any base URL or key edit
 * cancels that wait. Key removal goes through a confirmation box that acts only if the key scope
 * it named is still current when it is answered.
 */
#include "app/assistant/AISettingsSection.h"

#include "ai/ServiceURL.h"
#include "app/assistant/AISettingsModel.h"
#include "app/widgets/ViewStyle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vorn {

namespace {

using Kind = AISettingsModel::ProviderKind;

// Plain text format makes markup in a message, such as an error body, show as typed instead of
// being rendered.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(captionFont(label->font()));
    return label;
}

// Holds an error text that may be long (a provider's whole response body): at most a few lines
// high, scrolling beyond, so the window keeps its size.
QScrollArea* boundedArea(QLabel* text, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setWidget(text);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The cap is eight text lines: with a line spacing of 16 pixels the area grows to at most 128
    // pixels and scrolls past that.
    area->setMaximumHeight(8 * text->fontMetrics().lineSpacing());
    area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    area->viewport()->setAutoFillBackground(false);
    text->setAutoFillBackground(false);
    area->hide();
    return area;
}

QString modelPlaceholder(Kind kind) {
    switch (kind) {
    case Kind::anthropic:
        return QStringLiteral("claude-3-5-sonnet-latest");
    case Kind::openAI:
        return QStringLiteral("gpt-4o");
    case Kind::openAICompatible:
        return QStringLiteral("provider/model");
    case Kind::ollama:
        return QStringLiteral("llama3.1");
    }
    // Reached only for a value outside the listed kinds, which then gets no placeholder.
    return {};
}

// A caption row: a title above its field.
QWidget* titled(QLabel* title, QWidget* field, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(title);
    layout->addWidget(field);
    return row;
}

} // namespace

// Controls are built top to bottom in display order. The closing refresh() call fills them from
// the model before any signal arrives.
AISettingsSection::AISettingsSection(AISettingsModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    setObjectName(QStringLiteral("ai-settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);

    provider_ = new QComboBox(this);
    provider_->setObjectName(QStringLiteral("ai-provider-picker"));
    for (Kind kind : AISettingsModel::allKinds())
        provider_->addItem(AISettingsModel::displayName(kind), AISettingsModel::rawValue(kind));
    layout->addWidget(titled(new QLabel(tr("Provider"), this), provider_, this));

    baseURLTitle_ = new QLabel(this);
    baseURL_ = new QLineEdit(this);
    baseURL_->setObjectName(QStringLiteral("ai-baseurl-field"));
    // The whole row is kept so refresh can hide title and field together for kinds that use no
    // base URL.
    baseURLRow_ = titled(baseURLTitle_, baseURL_, this);
    layout->addWidget(baseURLRow_);

    key_ = new QLineEdit(this);
    key_->setObjectName(QStringLiteral("ai-key-field"));
    key_->setEchoMode(QLineEdit::Password);
    removeKey_ = new QPushButton(tr("Remove key from the system keyring"), this);
    removeKey_->setObjectName(QStringLiteral("ai-remove-key"));
    // Its place stays taken while it is hidden: the controls below never move under the pointer
    // when a key is typed.
    QSizePolicy keepsPlace = removeKey_->sizePolicy();
    keepsPlace.setRetainSizeWhenHidden(true);
    removeKey_->setSizePolicy(keepsPlace);
    // The button sits beside the field, so its kept place is no empty strip in the form.
    auto* keyField = new QWidget(this);
    auto* keyFieldLayout = new QHBoxLayout(keyField);
    keyFieldLayout->setContentsMargins(0, 0, 0, 0);
    keyFieldLayout->addWidget(key_, 1);
    keyFieldLayout->addWidget(removeKey_);
    // refresh hides this row, including the remove button, for Ollama.
    keyRow_ = titled(new QLabel(tr("API key"), this), keyField, this);
    layout->addWidget(keyRow_);
    keyWarning_ = caption(QString(), this);
    keyWarning_->setObjectName(QStringLiteral("ai-key-warning"));
    setTextColor(keyWarning_, QColor(0xd7, 0x3a, 0x31));
    layout->addWidget(keyWarning_);

    auto* modelRow = new QHBoxLayout;
    modelPicker_ = new QComboBox(this);
    modelPicker_->setObjectName(QStringLiteral("ai-model-picker"));
    modelPicker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Keeps the picker at least sixteen characters wide, whether the discovered names are short or
    // very long.
    modelPicker_->setMinimumContentsLength(16);
    modelRow->addWidget(modelPicker_, 1);
    refresh_ = new QPushButton(tr("Refresh"), this);
    refresh_->setObjectName(QStringLiteral("ai-discover-models"));
    modelRow->addWidget(refresh_);
    modelRow->addStretch();
    layout->addLayout(modelRow);
    error_ = caption(QString(), this);
    error_->setObjectName(QStringLiteral("ai-discovery-error"));
    // Selectable so a long provider error can be copied out.
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(error_, QColor(0xd7, 0x3a, 0x31));
    errorArea_ = boundedArea(error_, this);
    layout->addWidget(errorArea_);

    model_ = new QLineEdit(this);
    model_->setObjectName(QStringLiteral("ai-model-field"));
    layout->addWidget(titled(new QLabel(tr("Model"), this), model_, this));

    QLabel* note =
        caption(tr("Keys stay in the system keyring. Only your schema and statements are "
                   "sent, never result rows, and generated SQL is never run "
                   "automatically."),
                this);
    setTextColor(note, note->palette().color(QPalette::PlaceholderText));
    layout->addWidget(note);

    // activated fires only for a user's choice, not for refresh's setCurrentIndex, so refreshing
    // never calls back into chooseKind.
    connect(provider_, &QComboBox::activated, this, &AISettingsSection::chooseKind);
    // Typing fetches nothing: a discovery still waiting for the stored key (the section was shown
    // or the provider chosen just before) was for the settings as they were, and is dropped.
    connect(baseURL_, &QLineEdit::textEdited, this, [this](const QString& text) {
        discoverWhenKeyLoaded_ = false;
        settings_.setBaseURL(text);
    });
    connect(key_, &QLineEdit::textEdited, this, [this](const QString& text) {
        discoverWhenKeyLoaded_ = false;
        settings_.setAPIKey(text);
    });
    // The keyring gets the key once editing ends, not at every keystroke.
    connect(key_, &QLineEdit::editingFinished, &settings_, &AISettingsModel::storeAPIKey);
    connect(removeKey_, &QPushButton::clicked, this, &AISettingsSection::confirmKeyRemoval);
    // textEdited, unlike textChanged, skips refresh's own setText calls, so the model is not
    // written back with what it just supplied.
    connect(model_, &QLineEdit::textEdited, &settings_, &AISettingsModel::setModel);
    connect(modelPicker_, &QComboBox::activated, this,
            [this](int index) { settings_.setModel(modelPicker_->itemData(index).toString()); });
    connect(refresh_, &QPushButton::clicked, &settings_, &AISettingsModel::startDiscovery);
    connect(&settings_, &AISettingsModel::changed, this, &AISettingsSection::refresh);
    connect(&settings_, &AISettingsModel::discoveryChanged, this,
            &AISettingsSection::refreshDiscovery);
    // A discovery deferred for the key runs only if no edit cancelled it and the section is still
    // visible. sectionShown then decides again from the loaded key.
    connect(&settings_, &AISettingsModel::apiKeyLoaded, this, [this] {
        if (!discoverWhenKeyLoaded_)
            return;
        discoverWhenKeyLoaded_ = false;
        if (isVisible())
            sectionShown();
    });
    refresh();
}

// Does nothing without a key scope or while a previous box is still open. WA_DeleteOnClose frees
// the box on close, and the QPointer then reads null, which allows the next one.
void AISettingsSection::confirmKeyRemoval() {
    const std::optional<AISettingsModel::KeyScope> scope = settings_.keyScope();
    if (!scope || removalDialog_)
        return;
    const QString title = tr("Remove the API key?");
    auto* dialog = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    dialog->setObjectName(QStringLiteral("ai-remove-key-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setTextFormat(Qt::PlainText);
    dialog->setInformativeText(
        tr("The key for %1 is removed from the system keyring. The assistant cannot use this "
           "provider until a key is entered again.")
            .arg(keyHost(*scope)));
    QPushButton* remove = dialog->addButton(tr("Remove Key"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("ai-remove-key-confirm"));
    QPushButton* keep = dialog->addButton(tr("Cancel"), QMessageBox::RejectRole);
    dialog->setDefaultButton(keep);
    dialog->setEscapeButton(keep);
    // scope is captured by value, so the check below compares against the scope the text named,
    // not whatever is current.
    connect(dialog, &QMessageBox::finished, this, [this, dialog, remove, scope] {
        // Only the key the question named.
        if (dialog->clickedButton() != remove || settings_.keyScope() != scope)
            return;
        // The cleared key goes through the same store step as a finished edit.
        settings_.setAPIKey(QString());
        settings_.storeAPIKey();
    });
    removalDialog_ = dialog;
    dialog->open();
}

QString AISettingsSection::keyHost(const AISettingsModel::KeyScope& scope) {
    return ServiceURL::shownOrigin(scope.origin);
}

bool AISettingsSection::isUsable() const {
    // Ollama needs no key; every other kind is usable only when apiKeyValue() tests true.
    return settings_.kind() == Kind::ollama || settings_.apiKeyValue();
}

void AISettingsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    sectionShown();
}

void AISettingsSection::sectionShown() {
    // The provider's stored key may still be on its way from the keyring: discovery waits for
    // it rather than going out without it.
    discoverWhenKeyLoaded_ = !settings_.isAPIKeyLoaded();
    // An existing list is kept: showing the section again does not fetch again.
    if (settings_.discoveredModels().isEmpty() && isUsable())
        settings_.startDiscovery();
}

void AISettingsSection::chooseKind(int index) {
    const std::optional<Kind> kind =
        AISettingsModel::kindFromRawValue(provider_->itemData(index).toString());
    if (!kind)
        return;
    // Compared before setKind, since afterwards the two kinds always match. Choosing the current
    // provider again keeps its models and error.
    const bool changed = *kind != settings_.kind();
    settings_.setKind(*kind);
    if (!changed)
        return;
    // The previous provider's models never show for the new one.
    settings_.setDiscoveredModels({});
    settings_.setDiscoveryError(std::nullopt);
    // Same deferral as sectionShown: if the new provider's key is still loading, apiKeyLoaded
    // retries once it arrives.
    discoverWhenKeyLoaded_ = !settings_.isAPIKeyLoaded();
    if (isUsable())
        settings_.startDiscovery();
}

void AISettingsSection::refresh() {
    const Kind kind = settings_.kind();
    for (int i = 0; i < provider_->count(); ++i)
        if (const std::optional<Kind> item =
                AISettingsModel::kindFromRawValue(provider_->itemData(i).toString()))
            provider_->setItemText(i, settings_.pickerLabel(*item));
    // The picker follows the model even when the kind was changed elsewhere. findData gives -1,
    // clearing the selection, for a kind with no item.
    provider_->setCurrentIndex(provider_->findData(AISettingsModel::rawValue(kind)));
    baseURLRow_->setVisible(AISettingsModel::usesBaseURL(kind));
    baseURLTitle_->setText(kind == Kind::ollama ? tr("Ollama endpoint") : tr("Base URL"));
    baseURL_->setPlaceholderText(kind == Kind::ollama
                                     ? QStringLiteral("http://localhost:11434")
                                     : QStringLiteral("https://openrouter.ai/api/v1"));
    // Text is set only when it differs, so a refresh caused by the user's own typing leaves the
    // field and its cursor alone.
    if (baseURL_->text() != settings_.baseURL())
        baseURL_->setText(settings_.baseURL());
    keyRow_->setVisible(kind != Kind::ollama);
    if (key_->text() != settings_.apiKey())
        key_->setText(settings_.apiKey());
    // A key belongs to the server it is typed for: the field names it, and waits for a base URL.
    const std::optional<AISettingsModel::KeyScope> scope = settings_.keyScope();
    // Without a scope, for example before a base URL is entered for a compatible server, the key
    // field is disabled and the placeholder says why.
    key_->setEnabled(scope.has_value());
    key_->setPlaceholderText(scope ? tr("Key for %1").arg(keyHost(*scope))
                                   : tr("Enter the base URL first"));
    // Hidden while no key is held, but its space is kept by the size policy set in the
    // constructor.
    removeKey_->setVisible(!settings_.apiKey().isEmpty());
    // A refusal of the key takes precedence; a keychain error shows only when there is no refusal.
    const std::optional<QString> refusal =
        settings_.keyRefusal() ? settings_.keyRefusal() : settings_.keychainError();
    keyWarning_->setVisible(refusal.has_value());
    keyWarning_->setText(refusal.value_or(QString()));
    model_->setPlaceholderText(modelPlaceholder(kind));
    if (model_->text() != settings_.model())
        model_->setText(settings_.model());
    // The Refresh button follows the same rule as automatic discovery.
    refresh_->setEnabled(isUsable());
    refreshDiscovery();
}

void AISettingsSection::refreshDiscovery() {
    const QStringList& models = settings_.discoveredModels();
    // The picker is rebuilt on every call, so it never holds a previous provider's names.
    modelPicker_->setVisible(!models.isEmpty());
    modelPicker_->clear();
    modelPicker_->addItem(tr("Choose a model…"), QString());
    for (const QString& name : models)
        modelPicker_->addItem(name, name);
    const int current = modelPicker_->findData(settings_.model());
    // Selects the current model when it is in the list. A model typed by hand and not discovered
    // falls back to the placeholder entry at index 0.
    modelPicker_->setCurrentIndex(current >= 0 ? current : 0);
    const std::optional<QString>& error = settings_.discoveryError();
    // The bounded area is shown or hidden, not the label alone, so no empty scroll space remains
    // when there is no error.
    errorArea_->setVisible(error.has_value());
    error_->setText(error.value_or(QString()));
}

} // namespace vorn
