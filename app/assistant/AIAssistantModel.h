#pragma once

#include "ai/AIError.h"
#include "ai/AIProvider.h"
#include "core/TaskOwner.h"
#include "data/assistant/AIMessage.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class AISettingsModel;
class AIStream;
class QueryTabModel;
class WorkspaceModel;

// The assistant of one workspace: builds the prompt of an action from the active query tab,
// asks once per connection and destination before anything is sent, streams the answer into a
// preview and inserts its SQL at the editor's caret. Nothing it produces is executed and no
// result row goes into a prompt. Lives on the GUI thread.
class AIAssistantModel : public QObject {
    Q_OBJECT
public:
    enum class Action { fixError, explainPlan, draftSQL };
    static QString rawValue(Action action);
    static std::optional<Action> actionFromRawValue(const QString& raw);

    AIAssistantModel(WorkspaceModel* workspace, AISettingsModel& settings,
                     QObject* parent = nullptr);
    ~AIAssistantModel() override;

    // The assistant of a workspace (none without an application model).
    // Made on first use by the feature's registration; existing() gives none until then.
    static QString featureName() { return QStringLiteral("assistant"); }
    static AIAssistantModel* of(WorkspaceModel& workspace);
    static AIAssistantModel* existing(const WorkspaceModel& workspace);

    WorkspaceModel* workspace() const;
    AISettingsModel& settings() const { return settings_; }

    // The query screen's side panel shows while this is set, which only toggleShown() changes,
    // and only while the AI settings are complete.
    bool isShown() const { return isShown_; }
    void toggleShown();

    const QString& draftRequest() const { return draftRequest_; }
    void setDraftRequest(const QString& request);
    const QString& preview() const { return preview_; }
    // Changes whenever the preview is replaced rather than grown, so a view can append only the
    // new piece while it stays the same.
    quint64 previewRevision() const { return previewRevision_; }
    // The longest answer kept; the rest is dropped, the stream stopped and cutMark() appended.
    static constexpr qsizetype maxAnswerChars = 1'000'000;
    static QString cutMark();
    bool isStreaming() const { return isStreaming_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    // The exact text of the last prompt built, as it is sent.
    const std::optional<QString>& shownPrompt() const { return shownPrompt_; }
    bool showPromptExpanded() const { return showPromptExpanded_; }
    void setShowPromptExpanded(bool expanded);
    // The action waiting for the user's consent.
    const std::optional<Action>& pendingAction() const { return pendingAction_; }

    bool canFixError() const;
    bool canExplainPlan() const;
    bool canInsert() const { return !preview_.isEmpty() && !isStreaming_; }

    // Builds the prompt, then streams it or leaves it pending for consent.
    void run(Action action);
    // Records consent for this connection and destination and streams the pending prompt.
    void confirmConsent();
    // Drops the pending prompt unsent.
    void cancelConsent();
    // Stops the running stream; what arrived stays, and no error is shown.
    void stop();
    // Inserts the answer's first fenced SQL (else the whole answer) at the active tab's caret.
    void insertIntoEditor();

    // What the consent question says is sent, and where.
    QString consentDescription(Action action) const;

    // The code of the first fenced block of a reply, trimmed; none when there is none.
    static std::optional<QString> fencedSQL(const QString& text);
    // `text` with `insertion` at `position` (UTF-16 units), clamped to the text and moved off
    // the middle of a surrogate pair so the result stays valid. The insertion gets lines of its
    // own, and stays a statement of its own: a statement left open at the end of the caret's
    // line gets its ";", and so does the insertion when statements follow it.
    static QString inserting(const QString& text, const QString& insertion, qint64 position);
    // The error as one line; a refused key (401, 403) says where the key is set.
    static QString describe(const AIError& error);

signals:
    // Any state the panel shows changed, the active tab's run state included.
    void changed();
    void shownChanged();

private:
    std::optional<QList<AIMessage>> messages(Action action) const;
    // Whether a prompt built now carries the schema digest.
    bool knowsTables() const;
    void startStream(QList<AIMessage> messages);
    QCoro::Task<void> streamAnswer(quint64 generation, AIProvider provider,
                                   QList<AIMessage> messages, std::optional<QString> apiKey);
    QCoro::Task<void> replayMock(quint64 generation, QString text);
    bool isCurrent(quint64 generation) const { return generation == streamGeneration_; }
    void append(const QString& chunk);
    void finishStream(std::optional<QString> error);
    void watchActiveTab();

    QPointer<WorkspaceModel> workspace_;
    AISettingsModel& settings_;
    bool isShown_ = false;
    QString draftRequest_;
    QString preview_;
    quint64 previewRevision_ = 0;
    bool isStreaming_ = false;
    std::optional<QString> errorText_;
    std::optional<QString> shownPrompt_;
    bool showPromptExpanded_ = false;
    std::optional<Action> pendingAction_;
    std::optional<QList<AIMessage>> pendingMessages_;
    bool pendingSendsSchema_ = false;
    // Each stream has a generation; an older one's pieces are dropped, so streams never mix.
    quint64 streamGeneration_ = 0;
    QPointer<AIStream> stream_;
    QPointer<QueryTabModel> watchedTab_;
    QMetaObject::Connection tabConnection_;
    TaskOwner tasks_;
};

} // namespace vorn
