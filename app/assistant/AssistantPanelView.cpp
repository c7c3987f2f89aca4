/*
 * Builds the assistant side panel and keeps it in step with one AIAssistantModel. Buttons call the
 * model's methods directly, and the model's changed signal drives refresh(), which rewrites every
 * control's text, visibility and enabled state from the model. The request field writes back to
 * the model on each edit, while refreshing_ keeps refresh's own writes from echoing. The preview
 * records which model, revision and length it shows, so a streamed answer that only grows is
 * appended rather than replaced, and a single-shot timer batches its pieces. A pending consent
 * action opens a sheet whose result goes to confirmConsent or cancelConsent; once nothing is
 * pending, the sheet is closed without an answer.
 */
#include "app/assistant/AssistantPanelView.h"

#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "data/text/Blanks.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace vorn {

namespace {

template <class Text> Text* readOnlyText(const QString& identifier, QFont font, QWidget* parent) {
    auto* text = new Text(parent);
    text->setObjectName(identifier);
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(font);
    // With the scroll bar always present, the text keeps the same width whether it fits or
    // scrolls.
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return text;
}

// Replaces the text, appending when it only grew (a streamed answer) so the view keeps its
// place and follows the end.
void showText(QPlainTextEdit* view, const QString& text) {
    const QString shown = view->toPlainText();
    if (shown == text)
        return;
    QScrollBar* bar = view->verticalScrollBar();
    // Read before the change: after inserting, the maximum grows, and the old value would no
    // longer tell whether the reader was at the end.
    const bool atEnd = bar->value() >= bar->maximum();
    // Example: shown "SELECT", new text "SELECT 1" inserts only " 1". An empty view, or a text
    // that differs earlier ("SELEC" becoming "SELECT" is a prefix, but "SELECT" becoming "INSERT"
    // is not), is set whole.
    if (!shown.isEmpty() && text.startsWith(shown)) {
        QTextCursor end(view->document());
        end.movePosition(QTextCursor::End);
        end.insertText(text.mid(shown.size()));
    } else {
        view->setPlainText(text);
    }
    if (atEnd)
        bar->setValue(bar->maximum());
}

} // namespace

AssistantPanelView::AssistantPanelView(AIAssistantModel* assistant, QWidget* parent)
    : QWidget(parent), assistant_(assistant) {
    setObjectName(QStringLiteral("ai-panel"));
    setFixedWidth(panelWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(tr("Assistant"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch();
    // Stop is shown only while streaming; refresh sets its visibility.
    stop_ = new QPushButton(symbolIcon(QStringLiteral("stop.fill")), tr("Stop"), this);
    stop_->setObjectName(QStringLiteral("ai-stop"));
    // The header is as tall with Stop as without: the buttons below stay where they are.
    QSizePolicy keepsPlace = stop_->sizePolicy();
    keepsPlace.setRetainSizeWhenHidden(true);
    stop_->setSizePolicy(keepsPlace);
    header->addWidget(stop_);
    layout->addLayout(header);

    // Request controls.
    auto* requestControls = new QVBoxLayout;
    requestControls->setSpacing(8);
    request_ = new QPlainTextEdit(this);
    request_->setObjectName(QStringLiteral("ai-draft-input"));
    request_->setPlaceholderText(tr("Describe the query you want…"));
    request_->setTabChangesFocus(true);
    request_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    request_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    requestControls->addWidget(request_);
    draft_ = new QPushButton(symbolIcon(QStringLiteral("sparkles")), tr("Draft SQL"), this);
    draft_->setObjectName(QStringLiteral("ai-draft-run"));
    draft_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    requestControls->addWidget(draft_);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    fixError_ =
        new QPushButton(symbolIcon(QStringLiteral("cross.case")), tr("Fix This Error"), this);
    fixError_->setObjectName(QStringLiteral("ai-fix-error"));
    explainPlan_ = new QPushButton(symbolIcon(QStringLiteral("text.magnifyingglass")),
                                   tr("Explain This Plan"), this);
    explainPlan_->setObjectName(QStringLiteral("ai-explain-plan"));
    for (QPushButton* small : {fixError_, explainPlan_}) {
        small->setFont(captionFont(small->font()));
        actions->addWidget(small);
    }
    actions->addStretch();
    requestControls->addLayout(actions);
    layout->addLayout(requestControls);
    layout->addWidget(horizontalDivider(this));

    // Preview area.
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("ai-error"));
    error_->setWordWrap(true);
    error_->setTextFormat(Qt::PlainText);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    error_->setFont(captionFont(error_->font()));
    setTextColor(error_, QColor(0xd7, 0x3a, 0x31));
    // A provider's whole response body can be long: a few lines show, the rest scrolls.
    errorArea_ = new QScrollArea(this);
    errorArea_->setWidget(error_);
    errorArea_->setWidgetResizable(true);
    errorArea_->setFrameShape(QFrame::NoFrame);
    // Together with the Maximum policy below, the area is as tall as the error up to eight lines,
    // and the rest scrolls.
    errorArea_->setMaximumHeight(8 * error_->fontMetrics().lineSpacing());
    errorArea_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    errorArea_->viewport()->setAutoFillBackground(false);
    errorArea_->hide();
    layout->addWidget(errorArea_);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    preview_ = readOnlyText<AnswerTextView>(QStringLiteral("ai-preview"), fixed, this);
    // Single-shot and not restarted while active, so a burst of streamed pieces is shown once the
    // interval ends, not once per piece.
    previewPending_.setSingleShot(true);
    previewPending_.setInterval(previewInterval);
    connect(&previewPending_, &QTimer::timeout, this, [this] { showPreview(assistant_); });
    preview_->setMinimumHeight(120);
    layout->addWidget(preview_, 1);

    // Prompt box.
    prompt_ =
        readOnlyText<QPlainTextEdit>(QStringLiteral("ai-prompt-text"), captionFont(fixed), this);
    prompt_->setMaximumHeight(160);
    // promptBox_ is the widget the toggle shows and hides; here it is the prompt text itself.
    promptBox_ = prompt_;
    layout->addWidget(prompt_);
    layout->addWidget(horizontalDivider(this));

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("ai-progress"));
    // A range of 0 to 0 makes the bar a busy indicator with no position.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(40, 10);
    footer->addWidget(progress_);
    promptToggle_ = new QPushButton(this);
    promptToggle_->setObjectName(QStringLiteral("ai-show-prompt"));
    promptToggle_->setFlat(true);
    promptToggle_->setCursor(Qt::PointingHandCursor);
    setTextColor(promptToggle_, palette().color(QPalette::Link));
    footer->addWidget(promptToggle_);
    footer->addStretch();
    insert_ = new QPushButton(tr("Insert into Editor"), this);
    insert_->setObjectName(QStringLiteral("ai-insert"));
    footer->addWidget(insert_);
    layout->addLayout(footer);

    // The height follows every edit. The model hears only user edits: refresh sets this field with
    // refreshing_ raised, and that change is not sent back.
    connect(request_, &QPlainTextEdit::textChanged, this, [this] {
        fitRequestHeight();
        if (assistant_ && !refreshing_)
            assistant_->setDraftRequest(request_->toPlainText());
    });
    // Wraps a model method into a slot that does nothing once the model is gone; runAction below
    // does the same for run().
    const auto call = [this](void (AIAssistantModel::*operation)()) {
        return [this, operation] {
            if (assistant_)
                (assistant_.data()->*operation)();
        };
    };
    const auto runAction = [this](AIAssistantModel::Action action) {
        return [this, action] {
            if (assistant_)
                assistant_->run(action);
        };
    };
    connect(draft_, &QPushButton::clicked, this, runAction(AIAssistantModel::Action::draftSQL));
    connect(fixError_, &QPushButton::clicked, this, runAction(AIAssistantModel::Action::fixError));
    connect(explainPlan_, &QPushButton::clicked, this,
            runAction(AIAssistantModel::Action::explainPlan));
    connect(stop_, &QPushButton::clicked, this, call(&AIAssistantModel::stop));
    connect(insert_, &QPushButton::clicked, this, call(&AIAssistantModel::insertIntoEditor));
    connect(promptToggle_, &QPushButton::clicked, this, [this] {
        if (assistant_)
            assistant_->setShowPromptExpanded(!assistant_->showPromptExpanded());
    });
    // With no model there is no connection, and the refresh below leaves the panel disabled.
    if (assistant_)
        connect(assistant_, &AIAssistantModel::changed, this, &AssistantPanelView::refresh);
    refresh();
}

void AssistantPanelView::fitRequestHeight() {
    // One to three lines, growing with what is typed.
    const int lines = std::clamp(int(request_->document()->size().height()), 1, 3);
    const QFontMetrics metrics(request_->font());
    const int frame = 2 * request_->frameWidth() + int(2 * request_->document()->documentMargin());
    // Example: lines × line spacing, plus the frame and the document margin on both sides, plus 4.
    request_->setFixedHeight(lines * metrics.lineSpacing() + frame + 4);
}

void AssistantPanelView::refresh() {
    // The rollback puts refreshing_ back to its earlier value when refresh returns.
    const QScopedValueRollback guard(refreshing_, true);
    AIAssistantModel* model = assistant_;
    const bool streaming = model && model->isStreaming();
    // Set only when the texts differ, so a field that already matches keeps its cursor.
    if (model && request_->toPlainText() != model->draftRequest())
        request_->setPlainText(model->draftRequest());
    fitRequestHeight();
    stop_->setVisible(streaming);
    progress_->setVisible(streaming);
    // Only spaces and tabs are blanks here; a request of line breaks alone the model ignores.
    draft_->setEnabled(model && !streaming && !trimBlanks(model->draftRequest()).isEmpty());
    fixError_->setEnabled(model && !streaming && model->canFixError());
    explainPlan_->setEnabled(model && !streaming && model->canExplainPlan());
    insert_->setEnabled(model && model->canInsert());

    const std::optional<QString> error = model ? model->errorText() : std::nullopt;
    errorArea_->setVisible(error.has_value());
    error_->setText(error.value_or(QString()));
    // A streamed answer's pieces wait for the next showing; anything else shows at once.
    if (model && model == shownModel_ && streaming && model->previewRevision() == shownRevision_) {
        if (!previewPending_.isActive())
            previewPending_.start();
    } else {
        previewPending_.stop();
        showPreview(model);
    }

    const std::optional<QString> prompt = model ? model->shownPrompt() : std::nullopt;
    const bool expanded = model && model->showPromptExpanded();
    promptToggle_->setVisible(prompt.has_value());
    promptToggle_->setText(expanded ? tr("Hide exact prompt") : tr("Show exact prompt"));
    // Hidden when collapsed or when the model has no prompt to show.
    promptBox_->setVisible(expanded && prompt);
    // Kept up to date even while hidden, so expanding shows the current prompt at once.
    showText(prompt_, prompt.value_or(QString()));
    refreshConsent();
}

void AssistantPanelView::showPreview(const AIAssistantModel* model) {
    const QString text = model ? model->preview() : QString();
    // Without a model the preview is empty at revision 0.
    const quint64 revision = model ? model->previewRevision() : 0;
    // A streamed answer only grows: the new piece is appended, never the whole text compared or
    // set again, so a long answer costs the same per piece as a short one.
    if (model == shownModel_ && revision == shownRevision_ && text.size() >= shownLength_) {
        if (text.size() == shownLength_)
            return;
        QScrollBar* bar = preview_->verticalScrollBar();
        const bool atEnd = bar->value() >= bar->maximum();
        preview_->append(QStringView(text).sliced(shownLength_));
        if (atEnd)
            bar->setValue(bar->maximum());
    } else {
        preview_->setText(text);
    }
    // Recorded on both paths, so the next call compares against what is now shown.
    shownModel_ = model;
    shownRevision_ = revision;
    shownLength_ = text.size();
}

void AssistantPanelView::refreshConsent() {
    const std::optional<AIAssistantModel::Action> pending =
        assistant_ ? assistant_->pendingAction() : std::nullopt;
    if (!pending) {
        // The request was answered or dropped elsewhere: the question goes without answering.
        if (sheet_) {
            AssistantConsentSheet* sheet = sheet_;
            // The pointer is cleared and the sheet disconnected before done(): done() emits
            // finished, and the handler below would otherwise answer the model with cancelConsent.
            sheet_ = nullptr;
            sheet->disconnect(this);
            sheet->done(QDialog::Rejected);
            sheet->deleteLater();
        }
        return;
    }
    if (!sheet_) {
        sheet_ = new AssistantConsentSheet(this);
        connect(sheet_, &QDialog::finished, this, [this](int result) {
            // Cleared before the model is answered, so a refresh during confirmConsent or
            // cancelConsent opens a fresh sheet if another action is pending, instead of reusing
            // the finished one.
            AssistantConsentSheet* sheet = sheet_;
            sheet_ = nullptr;
            if (sheet)
                sheet->deleteLater();
            if (!assistant_)
                return;
            // Closed in any way but Allow: nothing is sent.
            if (result == QDialog::Accepted)
                assistant_->confirmConsent();
            else
                assistant_->cancelConsent();
        });
        // open() returns at once; the answer comes through finished.
        sheet_->open();
    }
    // Runs on every refresh, so the text follows the pending action while the sheet stays open.
    // pending is set only when assistant_ is not null.
    sheet_->setDescription(assistant_->consentDescription(*pending));
}

} // namespace vorn
