/*
 * Runs the AI assistant panel. It builds a prompt from the active query tab (its failed statement
 * and error, its explain plan, or a typed request) plus the workspace schema, asks for consent
 * once per connection id, and streams the answer into a preview with a size cap. Each stream gets
 * a generation number. A new stream, stop() or the cap raises the number, and a coroutine that
 * finds its number stale returns without touching the model. insertIntoEditor puts the first
 * fenced code block, or else the whole answer, at the tab's caret, adding ";" and line breaks so
 * statements don't run together. Every change of state emits changed().
 */
#include "app/assistant/AIAssistantModel.h"

#include "ai/AIClient.h"
#include "app/assistant/AISettingsModel.h"
#include "app/workspace/QueryTabModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "data/assistant/AIPrompts.h"
#include "data/sql/StatementSplitter.h"
#include "data/text/Blanks.h"

#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <coroutine>

namespace vorn {

namespace {

// Resumes the coroutine from the event loop, so that every step is seen as its own change.
struct NextTurn {
    // Never ready, so co_await always suspends.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        // The zero-delay timer has no context object and resumes even after the model is gone.
        // This is why replayMock checks self after each await.
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

// The UTF-16 offset after the first `count` user-perceived characters.
qsizetype graphemeOffset(const QString& text, qsizetype count) {
    // Worked case: "a" + U+0301 + "b" has boundaries at 2 and 3. A count of 1 gives offset 2. A
    // count of 5 runs out of boundaries and gives 3, the end.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype offset = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        offset = next;
    }
    return offset;
}

qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each boundary after the start ends one grapheme, so an empty text counts 0.
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

// The first line feed at or after `from` that is not the second half of a CR LF pair.
qsizetype lineFeed(const QString& text, qsizetype from) {
    // Worked case: in "x\r\ny\n", the feed at 2 follows a CR and is skipped, so the result is 4.
    for (qsizetype i = text.indexOf(u'\n', from); i >= 0; i = text.indexOf(u'\n', i + 1))
        if (i == 0 || text[i - 1] != u'\r')
            return i;
    return -1;
}

// What ends the last statement of `sql`, so that text after it starts a new one: nothing when
// it has ended or there is none, else ";" (on a new line after a line comment).
QString statementEnd(const QString& sql) {
    // With no statement at all there is nothing to end.
    const qsizetype count = StatementSplitter::split(sql).size();
    if (count == 0)
        return {};
    const auto endsItsStatement = [&](const QString& end) {
        // Appends the candidate end and then a line with "x". If that gives one statement more,
        // the end closes the last statement. Worked case: for "select 1 -- note", adding ";" stays
        // inside the comment, but "\n;" gives 2 statements, so "\n;" is returned.
        return StatementSplitter::split(sql + end + QStringLiteral("\nx")).size() == count + 1;
    };
    // When "x" on its own line already starts a new statement (as after "select 1;"), nothing is
    // needed.
    if (endsItsStatement(QString()))
        return {};
    // After a line comment, the ";" goes on a line of its own.
    for (const QString& end : {QStringLiteral(";"), QStringLiteral("\n;")})
        if (endsItsStatement(end))
            return end;
    return {}; // inside a literal, a comment or parentheses: no ";" would end it
}

} // namespace

// Text names for the actions. actionFromRawValue maps them back and gives nullopt for any other
// string.
QString AIAssistantModel::rawValue(Action action) {
    switch (action) {
    case Action::fixError:
        return QStringLiteral("fixError");
    case Action::explainPlan:
        return QStringLiteral("explainPlan");
    case Action::draftSQL:
        return QStringLiteral("draftSQL");
    }
    return {};
}

std::optional<AIAssistantModel::Action> AIAssistantModel::actionFromRawValue(const QString& raw) {
    for (Action action : {Action::fixError, Action::explainPlan, Action::draftSQL})
        if (rawValue(action) == raw)
            return action;
    return std::nullopt;
}

AIAssistantModel::AIAssistantModel(WorkspaceModel* workspace, AISettingsModel& settings,
                                   QObject* parent)
    : QObject(parent), workspace_(workspace), settings_(settings) {
    // Without a workspace, nothing is connected, and the tab and schema queries answer false or
    // nullopt.
    if (workspace) {
        connect(workspace, &WorkspaceModel::queryTabsChanged, this,
                &AIAssistantModel::watchActiveTab);
        // Views are told to read the model again when the workspace goes away.
        connect(workspace, &QObject::destroyed, this, &AIAssistantModel::changed);
    }
    // Hooks up the tab that is active at construction.
    watchActiveTab();
}

void AIAssistantModel::toggleShown() {
    // The panel can't be shown until the settings are configured.
    if (!settings_.isConfigured())
        return;
    isShown_ = !isShown_;
    emit shownChanged();
}

AIAssistantModel::~AIAssistantModel() = default;

WorkspaceModel* AIAssistantModel::workspace() const {
    return workspace_;
}

void AIAssistantModel::watchActiveTab() {
    QueryTabModel* tab = workspace_ ? workspace_->activeQueryTabModel() : nullptr;
    // Reconnects only when the active tab changes, so an older tab's run state no longer emits
    // changed(). changed() is emitted in every case, because the tab list itself changed.
    if (tab != watchedTab_) {
        disconnect(tabConnection_);
        watchedTab_ = tab;
        if (tab)
            tabConnection_ =
                connect(tab, &QueryTabModel::runStateChanged, this, &AIAssistantModel::changed);
    }
    emit changed();
}

void AIAssistantModel::setDraftRequest(const QString& request) {
    if (request == draftRequest_)
        return;
    draftRequest_ = request;
    emit changed();
}

void AIAssistantModel::setShowPromptExpanded(bool expanded) {
    if (expanded == showPromptExpanded_)
        return;
    showPromptExpanded_ = expanded;
    emit changed();
}

bool AIAssistantModel::canFixError() const {
    const QueryTabModel* tab = workspace_ ? workspace_->activeQueryTabModel() : nullptr;
    return tab && tab->lastServerError();
}

bool AIAssistantModel::knowsTables() const {
    // As the prompt decides: the digest is left out without a schema or without tables.
    if (!workspace_)
        return false;
    const std::optional<CompletionSchema>& schema = workspace_->completionSchema();
    return schema && !schema->tables().isEmpty();
}

bool AIAssistantModel::canExplainPlan() const {
    const QueryTabModel* tab = workspace_ ? workspace_->activeQueryTabModel() : nullptr;
    return tab && tab->explainPlan();
}

std::optional<QList<AIMessage>> AIAssistantModel::messages(Action action) const {
    const QueryTabModel* tab = workspace_ ? workspace_->activeQueryTabModel() : nullptr;
    if (!tab)
        return std::nullopt;
    // No result rows and no index definitions: only what the consent question names.
    AIContext context;
    // The database name and schema go with every action. Each builder cuts the schema to
    // defaultSchemaBudget.
    context.databaseName = workspace_->config().database;
    context.schema = workspace_->completionSchema();
    switch (action) {
    case Action::fixError:
        if (!tab->lastServerError())
            return std::nullopt;
        context.statement = tab->failedStatement();
        context.serverError = tab->lastServerError();
        return AIPrompts::fixError(context, AIPrompts::defaultSchemaBudget);
    case Action::explainPlan:
        if (!tab->explainPlan())
            return std::nullopt;
        context.statement = tab->explainedStatement();
        context.plan = tab->explainPlan();
        context.verdict = tab->explainVerdict();
        return AIPrompts::explainPlan(context, AIPrompts::defaultSchemaBudget);
    case Action::draftSQL: {
        // A request made only of blanks builds no prompt.
        const QString request = draftRequest_.trimmed();
        if (request.isEmpty())
            return std::nullopt;
        context.request = request;
        return AIPrompts::draftSQL(context, AIPrompts::defaultSchemaBudget);
    }
    }
    return std::nullopt;
}

void AIAssistantModel::run(Action action) {
    // With nothing to ask about, run does nothing at all, not even clearing the old preview.
    std::optional<QList<AIMessage>> prompt = messages(action);
    if (!prompt)
        return;
    // Taken now, so the consent question describes this prompt even if tables become known later.
    const bool sendsSchema = knowsTables();
    // The exact prompt is shown even while consent is pending, so it can be reviewed before it is
    // sent.
    shownPrompt_ = AIPrompts::serialized(*prompt);
    errorText_.reset();
    preview_.clear();
    ++previewRevision_;
    emit changed();
    // Without a provider, only the prompt is shown.
    if (!workspace_ || !settings_.provider())
        return;
    // Consent is kept per connection id. With consent, any parked request is dropped and this one
    // starts at once.
    if (settings_.hasConsent(workspace_->config().id)) {
        pendingAction_.reset();
        pendingMessages_.reset();
        startStream(std::move(*prompt));
        return;
    }
    // Without consent, the prompt waits for confirmConsent or cancelConsent.
    pendingMessages_ = std::move(prompt);
    pendingSendsSchema_ = sendsSchema;
    pendingAction_ = action;
    emit changed();
}

void AIAssistantModel::confirmConsent() {
    if (!workspace_ || !pendingMessages_)
        return;
    // Consent is granted before the stream starts, so later runs on this connection go straight
    // through.
    settings_.grantConsent(workspace_->config().id);
    QList<AIMessage> prompt = std::move(*pendingMessages_);
    pendingMessages_.reset();
    pendingAction_.reset();
    emit changed();
    startStream(std::move(prompt));
}

void AIAssistantModel::cancelConsent() {
    // With nothing pending, no signal is emitted.
    if (!pendingAction_ && !pendingMessages_)
        return;
    pendingAction_.reset();
    pendingMessages_.reset();
    emit changed();
}

void AIAssistantModel::startStream(QList<AIMessage> prompt) {
    const std::optional<AIProvider> provider = settings_.provider();
    if (!provider)
        return;
    // A newer stream replaces an older one: whatever the older one still delivers is dropped.
    const quint64 generation = ++streamGeneration_;
    if (stream_)
        stream_->cancel();
    preview_.clear();
    ++previewRevision_;
    errorText_.reset();
    // The mock stream sends its fixed text without a network request, and the key check below is
    // skipped for it.
    if (settings_.mockStream()) {
        isStreaming_ = true;
        emit changed();
        tasks_.start(replayMock(generation, *settings_.mockStream()));
        return;
    }
    // A key refusal shows as the error and starts no request.
    if (const std::optional<QString> refusal = settings_.keyRefusal()) {
        isStreaming_ = false;
        errorText_ = refusal;
        emit changed();
        return;
    }
    isStreaming_ = true;
    emit changed();
    tasks_.start(streamAnswer(generation, *provider, std::move(prompt), settings_.apiKeyValue()));
}

QCoro::Task<void> AIAssistantModel::replayMock(quint64 generation, QString text) {
    QPointer<AIAssistantModel> self(this);
    // The text is cut at a grapheme boundary so no character is split. Worked case: "abcde" has 5
    // graphemes, half is 2, and the chunks are "ab" and "cde".
    const qsizetype half = graphemeOffset(text, graphemeCount(text) / 2);
    const QString chunks[] = {text.left(half), text.mid(half)};
    for (const QString& chunk : chunks) {
        co_await NextTurn{};
        if (!self || !isCurrent(generation))
            co_return;
        append(chunk);
    }
    finishStream(std::nullopt);
}

QCoro::Task<void> AIAssistantModel::streamAnswer(quint64 generation, AIProvider provider,
                                                 QList<AIMessage> prompt,
                                                 std::optional<QString> apiKey) {
    QPointer<AIAssistantModel> self(this);
    const AIClient client(settings_.network());
    // Owned here: leaving this coroutine (stopped, replaced, model gone) closes the request.
    const std::unique_ptr<AIStream> stream = client.stream(provider, prompt, apiKey);
    stream_ = stream.get();
    while (true) {
        const std::optional<QString> piece = co_await stream->next();
        // A stale generation or a deleted model ends the coroutine. The stream's unique_ptr then
        // closes the request.
        if (!self || !isCurrent(generation))
            co_return;
        // nullopt means the stream ended, whether it finished or failed. error() tells which.
        if (!piece)
            break;
        append(*piece);
    }
    const std::optional<AIError> error = stream->error();
    // A cancelled stream was stopped on purpose (stop, replacement or cap), so no error is shown
    // for it.
    if (error && error->kind != AIError::Kind::cancelled)
        finishStream(describe(*error));
    else
        finishStream(std::nullopt);
}

void AIAssistantModel::append(const QString& chunk) {
    // A chunk that fits, up to exactly maxAnswerChars, is appended whole.
    if (preview_.size() + chunk.size() <= maxAnswerChars) {
        preview_ += chunk;
        emit changed();
        return;
    }
    // An answer without end would fill memory and the window: keep the start, say where it was
    // cut, and stop the stream.
    qsizetype keep = maxAnswerChars - preview_.size();
    // Worked case: with 3 units of room whose last is a high surrogate, only 2 are kept, so no
    // half pair is left before the cut mark.
    if (keep > 0 && chunk[keep - 1].isHighSurrogate())
        --keep;
    preview_ += chunk.left(keep);
    preview_ += cutMark();
    // Raising the generation makes the coroutine drop whatever the cancelled stream still
    // delivers.
    ++streamGeneration_;
    if (stream_)
        stream_->cancel();
    stream_ = nullptr;
    isStreaming_ = false;
    emit changed();
}

QString AIAssistantModel::cutMark() {
    // %L1 writes the limit with the locale's digit grouping.
    return tr("\n\n[The answer was cut here: it passed %L1 characters.]").arg(maxAnswerChars);
}

void AIAssistantModel::finishStream(std::optional<QString> error) {
    // Without an error, any earlier errorText_ stays. startStream clears it before each stream.
    if (error)
        errorText_ = std::move(error);
    isStreaming_ = false;
    emit changed();
}

void AIAssistantModel::stop() {
    // The generation is raised and the stream cancelled even when nothing is streaming. changed()
    // is emitted only when a stream was running.
    ++streamGeneration_;
    if (stream_)
        stream_->cancel();
    stream_ = nullptr;
    if (!isStreaming_)
        return;
    isStreaming_ = false;
    emit changed();
}

void AIAssistantModel::insertIntoEditor() {
    QueryTabModel* tab = workspace_ ? workspace_->activeQueryTabModel() : nullptr;
    if (!tab || preview_.isEmpty())
        return;
    // Prefers the first fenced code block and falls back to the whole answer.
    const QString insertion = fencedSQL(preview_).value_or(preview_);
    // The insertion goes at the start of the tab's selection.
    tab->setSql(inserting(tab->sql(), insertion, tab->selectedRange().location));
}

QString AIAssistantModel::inserting(const QString& text, const QString& insertion,
                                    qint64 position) {
    // Worked case: a position of -5 becomes 0, and one past the end becomes text.size().
    qsizetype at = qsizetype(std::clamp<qint64>(position, 0, text.size()));
    // A caret left over from an older text may sit between the halves of a pair.
    if (at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate())
        --at;
    QString before = text.left(at);
    const QString after = text.mid(at);
    const qsizetype lineEnd = after.indexOf(u'\n');
    // lineGoesOn is true when text other than blanks follows the caret on its line.
    const bool lineGoesOn = !after.left(lineEnd < 0 ? after.size() : lineEnd).trimmed().isEmpty();

    // A statement left open before the caret would run on into the inserted one: it gets its
    // ";", right after its last character where that ends it. One the caret stands inside (text
    // follows on the caret's line) is the user's to finish: its line is only broken.
    if (!lineGoesOn) {
        const QString end = statementEnd(before);
        // Worked case: before = "select 1  \n" gives end ";", and code stops after "1".
        // statementEnd("select 1") is ";", so the result is "select 1;  \n". For "select 1 --
        // x\n", the trimmed text needs "\n;", so ";" is added at the end instead.
        qsizetype code = before.size();
        while (code > 0 && before[code - 1].isSpace())
            --code;
        if (!end.isEmpty() && code < before.size() && statementEnd(before.left(code)) == u";")
            before.insert(code, u';');
        else
            before += end;
    }
    // When the caret's line already has text before it, a line feed starts the insertion on a line
    // of its own.
    const QString head = before.mid(before.lastIndexOf(u'\n') + 1).trimmed().isEmpty()
                             ? QString()
                             : QStringLiteral("\n");
    QString body = insertion;
    // The insertion is ended only when statements follow it.
    if (!StatementSplitter::split(after).isEmpty())
        body += statementEnd(insertion);
    // Inside a line, a line feed separates the insertion from the rest of that line.
    return before + head + body + (lineGoesOn ? QStringLiteral("\n") : QString()) + after;
}

std::optional<QString> AIAssistantModel::fencedSQL(const QString& text) {
    static const QString fence = QStringLiteral("```");
    const qsizetype open = text.indexOf(fence);
    if (open < 0)
        return std::nullopt;
    const qsizetype afterFence = open + fence.size();
    qsizetype codeStart = afterFence;
    // Text up to the line feed after the fence is taken as an info string such as "sql" only when
    // it has at most 12 graphemes. Otherwise the code starts right after the fence.
    if (const qsizetype end = lineFeed(text, afterFence); end >= 0) {
        const QString info = trimBlanks(text.mid(afterFence, end - afterFence));
        if (graphemeCount(info) <= 12)
            codeStart = end + 1;
    }
    const qsizetype close = text.indexOf(fence, codeStart);
    if (close < 0)
        return std::nullopt;
    QString code = text.mid(codeStart, close - codeStart).trimmed();
    // An empty block gives nullopt, so the caller inserts the whole answer.
    if (code.isEmpty())
        return std::nullopt;
    return code;
}

QString AIAssistantModel::describe(const AIError& error) {
    QString text = error.userDescription();
    // Only HTTP 401 and 403 get the hint about the API key.
    if (error.kind == AIError::Kind::http && (error.status == 401 || error.status == 403))
        text += tr(" — check the API key in Preferences ▸ AI Assistant.");
    return text;
}

QString AIAssistantModel::consentDescription(Action action) const {
    const std::optional<AISettingsModel::Destination> where = settings_.destination();
    const AISettingsModel::ProviderKind kind = settings_.kind();
    // Ollama on a loopback address gets a short sentence with no list of contents.
    if (kind == AISettingsModel::ProviderKind::ollama && where && where->isLoopback())
        return tr("This is a local Ollama model — the request stays on this computer and "
                  "nothing leaves it.");

    QString name = AISettingsModel::displayName(kind);
    // Providers that take a base URL are named by the host they send to.
    if (AISettingsModel::usesBaseURL(kind) && where) {
        name = kind == AISettingsModel::ProviderKind::ollama
                   ? tr("the Ollama server at %1").arg(where->host)
                   : tr("the OpenAI-compatible server at %1").arg(where->host);
    }
    // The schema digest goes only when tables are known; the question says what the pending
    // prompt holds, not what a prompt built now would.
    const bool sendsSchema = pendingMessages_ ? pendingSendsSchema_ : knowsTables();
    QStringList items;
    if (sendsSchema)
        items << tr("your schema (table and column names and types)");
    QString exactness;
    switch (action) {
    case Action::fixError:
        items << tr("the failed statement") << tr("the PostgreSQL error");
        exactness = tr("The statement and the error go as they are, including any values "
                       "written in them.");
        break;
    case Action::explainPlan:
        items << tr("the statement") << tr("its query plan and verdict");
        exactness = tr("The statement and the plan go as they are, including any values "
                       "written in them.");
        break;
    case Action::draftSQL:
        items << tr("your request text");
        exactness = tr("Your request goes as you typed it.");
        break;
    }
    // Worked case: fixError with tables known reads "This sends the following to <name>: your
    // schema (…), the failed statement, the PostgreSQL error." It then adds the sentence on
    // exactness and the notes on rows and the prompt.
    return tr("This sends the following to %1: %2. ").arg(name, items.join(QStringLiteral(", "))) +
           exactness +
           (sendsSchema ? QString()
                        : tr(" No schema is sent: no tables of this database are known.")) +
           tr(" No result rows are sent. ") +
           tr("You can review the exact text with “Show exact prompt”.");
}

AIAssistantModel* AIAssistantModel::of(WorkspaceModel& workspace) {
    // qobject_cast gives null when the feature model is missing or of another type.
    return qobject_cast<AIAssistantModel*>(workspace.featureModel(featureName()));
}

AIAssistantModel* AIAssistantModel::existing(const WorkspaceModel& workspace) {
    return qobject_cast<AIAssistantModel*>(workspace.madeFeatureModel(featureName()));
}

} // namespace vorn
