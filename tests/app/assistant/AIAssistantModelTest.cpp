/*
 * Exercises a workspace's AIAssistantModel through its three actions against a mock stream, a
 * scripted HTTP server or a live PostgreSQL, and checks the static text helpers fencedSQL and
 * inserting. Each fixture test first aims the settings at a provider, then makes a workspace, sets
 * the request and runs an action. A run either raises a consent question (pendingAction), streams
 * into preview, or leaves everything as it was when its input is missing. Consent belongs to a
 * connection profile: it is given by confirmConsent or granted ahead through
 * settings().grantConsent(id), and a workspace with another id asks again. The helper
 * streamedPreviews watches changed until the stream ends and returns the distinct texts the
 * preview went through.
 */
#include "AssistantTestSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace vorn;
using namespace vorn::test;
using Action = AIAssistantModel::Action;

namespace {

// Every text the preview showed, in order, until the stream ended (the cleared one not counted).
QStringList streamedPreviews(AIAssistantModel& assistant, const std::function<void()>& start) {
    // Only a preview that differs from the last one recorded is appended, so changed signals that
    // leave the text alone add nothing: a mock replaying "abcde" in two chunks yields exactly
    // {"ab", "abcde"}.
    QStringList previews;
    // The connection is tied to this local object, so it is dropped when the function returns and
    // later changed signals never reach the lambda or its references to locals.
    QObject context;
    // Connected before start() runs, so a chunk that arrives during the start call itself is still
    // recorded.
    QObject::connect(&assistant, &AIAssistantModel::changed, &context, [&] {
        if (!assistant.preview().isEmpty() &&
            (previews.isEmpty() || previews.last() != assistant.preview()))
            previews.append(assistant.preview());
    });
    start();
    // EXPECT rather than ASSERT because the function returns a value; on timeout the caller still
    // gets whatever previews arrived.
    EXPECT_TRUE(waitUntil([&] { return !assistant.isStreaming(); }));
    return previews;
}

} // namespace

TEST_F(AssistantTest, MockStreamReplaysItsTextInTwoChunksWithoutAsking) {
    // The mock replays this text in two chunks, the first two characters and then the whole, and
    // no provider or consent is involved.
    useMockStream("abcde");
    WorkspaceModel* ws = workspaceWithTab();
    AIAssistantModel& assistant = *AIAssistantModel::of(*ws);
    // The leading blanks and trailing line feed are trimmed before the request goes into the
    // prompt, as the "Request: all users" check below shows.
    assistant.setDraftRequest(QStringLiteral("  all users\n"));
    bool streamed = false;
    QObject context;
    // Latched to true by any changed signal seen while streaming, proving the mock went through a
    // streaming state even if it finished quickly.
    QObject::connect(&assistant, &AIAssistantModel::changed, &context,
                     [&] { streamed = streamed || assistant.isStreaming(); });
    const QStringList previews =
        streamedPreviews(assistant, [&] { assistant.run(Action::draftSQL); });
    EXPECT_EQ(previews, (QStringList{"ab", "abcde"}));
    EXPECT_TRUE(streamed);
    // No consent question is raised for the mock stream.
    EXPECT_EQ(assistant.pendingAction(), std::nullopt);
    EXPECT_TRUE(assistant.shownPrompt()->contains(QStringLiteral("Request: all users")));
    EXPECT_TRUE(assistant.canInsert());
}

TEST_F(AssistantTest, EmptyMockStreamsNothingAndNeedsAProviderToStart) {
    useMockStream("");
    WorkspaceModel* ws = workspaceWithTab();
    AIAssistantModel& assistant = *AIAssistantModel::of(*ws);
    assistant.setDraftRequest(QStringLiteral("x"));
    assistant.run(Action::draftSQL); // no provider configured: the prompt shows, nothing streams
    EXPECT_TRUE(assistant.shownPrompt());
    EXPECT_FALSE(assistant.isStreaming());

    // With an Ollama kind and a model set the provider counts as configured, and the same run now
    // streams at once instead of only showing the prompt.
    settings().setKind(AISettingsModel::ProviderKind::ollama);
    settings().setModel(QStringLiteral("llama"));
    assistant.run(Action::draftSQL);
    EXPECT_TRUE(assistant.isStreaming());
    EXPECT_EQ(assistant.pendingAction(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !assistant.isStreaming(); }));
    // An empty mock leaves the preview empty, and with nothing in it there is nothing to insert.
    EXPECT_EQ(assistant.preview(), QString());
    EXPECT_FALSE(assistant.canInsert());
}

// Missing input leaves everything as it was, the shown prompt included.
TEST_F(AssistantTest, ActionsWithoutTheirInputDoNothing) {
    useMockStream("abc");
    WorkspaceModel* ws = workspaceWithTab();
    AIAssistantModel& assistant = *AIAssistantModel::of(*ws);
    // A request of only spaces, tabs and line feeds counts as missing, and a fresh tab has no
    // failed statement or plan, so none of the three actions has its input.
    assistant.setDraftRequest(QStringLiteral(" \n\t\n"));
    for (Action action : {Action::draftSQL, Action::fixError, Action::explainPlan})
        assistant.run(action);
    EXPECT_EQ(assistant.shownPrompt(), std::nullopt);
    EXPECT_FALSE(assistant.isStreaming());
    EXPECT_FALSE(assistant.canFixError());
    EXPECT_FALSE(assistant.canExplainPlan());
}

TEST_F(AssistantTest, StreamsFromTheProviderAfterConsentAndAsksAgainForAnotherConnection) {
    // Every request gets the same streamed answer, two pieces that together form one fenced SQL
    // block.
    ScriptedHTTPServer server([](const ScriptedHTTPServer::Request&) {
        return streamedAnswer({"```sql\nSELECT ", "1;\n```"});
    });
    aimAt(server);
    WorkspaceModel* first = workspaceWithTab();
    AIAssistantModel& assistant = *AIAssistantModel::of(*first);
    assistant.setDraftRequest(QStringLiteral("one"));

    // The first run on this connection profile stops at the consent question instead of sending.
    assistant.run(Action::draftSQL);
    EXPECT_EQ(assistant.pendingAction(), Action::draftSQL);
    assistant.cancelConsent();
    EXPECT_EQ(assistant.pendingAction(), std::nullopt);
    // Gives a request that was wrongly sent time to reach the server before the check below.
    QTest::qWait(50);
    EXPECT_TRUE(server.requests().isEmpty()) << "declined: nothing is sent";
    EXPECT_TRUE(assistant.shownPrompt());

    assistant.run(Action::draftSQL);
    // Confirming starts the pending draft; streamedPreviews waits until both pieces have been
    // joined in the preview.
    streamedPreviews(assistant, [&] { assistant.confirmConsent(); });
    EXPECT_EQ(assistant.preview(), QStringLiteral("```sql\nSELECT 1;\n```"));
    ASSERT_EQ(server.requests().size(), 1);
    // What is sent is exactly the prompt shown.
    const QJsonObject body = QJsonDocument::fromJson(server.requests()[0].body).object();
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(QStringLiteral("[system]\n") + messages[0][QStringLiteral("content")].toString() +
                  QStringLiteral("\n\n[user]\n") +
                  messages[1][QStringLiteral("content")].toString(),
              *assistant.shownPrompt());

    // Consent is remembered for this profile, so a second run streams without asking.
    assistant.run(Action::draftSQL);
    EXPECT_EQ(assistant.pendingAction(), std::nullopt) << "this connection consented";
    ASSERT_TRUE(waitUntil([&] { return !assistant.isStreaming(); }));

    // A new workspace has another connection id, so its first run asks again even though the
    // settings are the same.
    WorkspaceModel* second = workspaceWithTab();
    AIAssistantModel::of(*second)->setDraftRequest(QStringLiteral("two"));
    AIAssistantModel::of(*second)->run(Action::draftSQL);
    EXPECT_EQ(AIAssistantModel::of(*second)->pendingAction(), Action::draftSQL);
}

TEST_F(AssistantTest, FailureKeepsWhatArrivedAndStopSetsNoError) {
    // Captured by reference, so switching it between runs changes what the next request is
    // answered with.
    bool fail = true;
    ScriptedHTTPServer server([&](const ScriptedHTTPServer::Request&) {
        if (fail) {
            ScriptedHTTPServer::Answer answer = streamedAnswer({"part"});
            // The last piece, which would otherwise end the stream, is replaced by an error event,
            // so "part" arrives before the failure.
            answer.pieces.last() = R"(data: {"error":{"message":"overloaded"}})"
                                   "\n\n";
            return answer;
        }
        ScriptedHTTPServer::Answer slow = streamedAnswer({"first", "never"});
        // Three seconds between pieces, so "first" shows long before "never" could arrive and
        // stop() can cut in between.
        slow.pieceDelayMs = 3000;
        return slow;
    });
    aimAt(server);
    WorkspaceModel* ws = workspaceWithTab();
    AIAssistantModel& assistant = *AIAssistantModel::of(*ws);
    // Granted ahead, so run() streams directly without a pending consent question.
    settings().grantConsent(ws->config().id);
    assistant.setDraftRequest(QStringLiteral("q"));
    streamedPreviews(assistant, [&] { assistant.run(Action::draftSQL); });
    EXPECT_EQ(assistant.preview(), QStringLiteral("part"));
    EXPECT_EQ(assistant.errorText(), QStringLiteral("overloaded")) << "the service's own words";
    EXPECT_TRUE(assistant.canInsert());

    fail = false;
    assistant.run(Action::draftSQL);
    EXPECT_EQ(assistant.errorText(), std::nullopt) << "a new run clears the error";
    ASSERT_TRUE(waitUntil([&] { return assistant.preview() == QStringLiteral("first"); }));
    // Stopping ends streaming at once, and the wait below shows that no later piece is appended
    // and no error is set by the stop.
    assistant.stop();
    EXPECT_FALSE(assistant.isStreaming());
    QTest::qWait(100);
    EXPECT_EQ(assistant.preview(), QStringLiteral("first"));
    EXPECT_EQ(assistant.errorText(), std::nullopt);
    EXPECT_TRUE(assistant.canInsert());

    // Refused by the service: the status and its message; a refused key says where keys are set.
    int status = 401;
    QByteArray body =
        R"({"error":{"message":"Incorrect API key provided.","code":"invalid_api_key"}})";
    ScriptedHTTPServer refusing([&](const ScriptedHTTPServer::Request&) {
        // A plain, non-streamed answer with the given status and the body as its only piece.
        return ScriptedHTTPServer::Answer{status, {body}};
    });
    aimAt(refusing);
    settings().grantConsent(ws->config().id);
    streamedPreviews(assistant, [&] { assistant.run(Action::draftSQL); });
    // On a 401 the error takes the message out of the JSON error object and adds where the key is
    // set.
    EXPECT_EQ(assistant.errorText(),
              QStringLiteral("HTTP 401: Incorrect API key provided. — check the API key in "
                             "Preferences ▸ AI Assistant."));
    status = 403;
    // A body that is not JSON is shown whole after the status.
    body = "forbidden";
    streamedPreviews(assistant, [&] { assistant.run(Action::draftSQL); });
    EXPECT_EQ(assistant.errorText(), QStringLiteral("HTTP 403: forbidden — check the API key in "
                                                    "Preferences ▸ AI Assistant."));
    status = 404;
    // Here the error field is a plain string and is shown as it is; with 404 no hint about the key
    // is added.
    body = R"({"error":"model 'm' not found"})";
    streamedPreviews(assistant, [&] { assistant.run(Action::draftSQL); });
    EXPECT_EQ(assistant.errorText(), QStringLiteral("HTTP 404: model 'm' not found"));
}

TEST_F(AssistantTest, KeyIsNeverSentOverPlainHttpToAnotherHost) {
    settings().setKind(AISettingsModel::ProviderKind::openAICompatible);
    // A plain http address on a host other than loopback, with an API key set.
    settings().setBaseURL(QStringLiteral("http://203.0.113.9:1/v1"));
    settings().setModel(QStringLiteral("m"));
    settings().setAPIKey(QStringLiteral("sk-secret"));
    WorkspaceModel* ws = workspaceWithTab();
    AIAssistantModel& assistant = *AIAssistantModel::of(*ws);
    settings().grantConsent(ws->config().id);
    assistant.setDraftRequest(QStringLiteral("q"));
    // The run is refused before anything streams, and the error is the settings' own key refusal
    // text.
    assistant.run(Action::draftSQL);
    EXPECT_FALSE(assistant.isStreaming());
    EXPECT_EQ(assistant.errorText(), settings().keyRefusal());
}

TEST_F(AssistantTest, ConsentWordingNamesTheDestination) {
    WorkspaceModel* ws = workspaceWithTab();
    AIAssistantModel& assistant = *AIAssistantModel::of(*ws);
    // Each server gets its model chosen anew.
    const auto aimAtOllama = [&](const QString& baseURL) {
        settings().setKind(AISettingsModel::ProviderKind::ollama);
        settings().setBaseURL(baseURL);
        settings().setModel(QStringLiteral("llama"));
    };
    // An empty base URL leaves the Ollama default, which the description calls local ("stays on
    // this computer").
    aimAtOllama(QString());
    const QString local = assistant.consentDescription(Action::fixError);
    EXPECT_TRUE(local.contains(QStringLiteral("stays on this computer")));
    // Both loopback spellings, by name and by IPv6 address, count as this computer and give the
    // same text as the default.
    for (const QString& loopback :
         {QStringLiteral("http://localhost:11434"), QStringLiteral("http://[::1]:11434")}) {
        aimAtOllama(loopback);
        EXPECT_EQ(assistant.consentDescription(Action::draftSQL), local);
    }

    // A named host that is not loopback: the description names it and says nothing of staying
    // local.
    aimAtOllama(QStringLiteral("http://gpu-box.internal:11434"));
    const QString remote = assistant.consentDescription(Action::fixError);
    EXPECT_FALSE(remote.contains(QStringLiteral("local"))) << qPrintable(remote);
    EXPECT_FALSE(remote.contains(QStringLiteral("stays"))) << qPrintable(remote);
    // This workspace is not connected: no tables are known, and no schema is promised.
    EXPECT_TRUE(remote.startsWith(
        QStringLiteral("This sends the following to the Ollama server at gpu-box.internal: the "
                       "failed statement, the PostgreSQL error. ")))
        << qPrintable(remote);
    EXPECT_TRUE(remote.contains(
        QStringLiteral("No schema is sent: no tables of this database are known.")));
    EXPECT_TRUE(remote.contains(QStringLiteral("including any values written in them")));

    // A hosted service is named by its service name rather than a host, and the list follows the
    // action, here the statement and its plan.
    settings().setKind(AISettingsModel::ProviderKind::openAI);
    settings().setModel(QStringLiteral("gpt-4o"));
    const QString hosted = assistant.consentDescription(Action::explainPlan);
    EXPECT_TRUE(hosted.startsWith(QStringLiteral(
        "This sends the following to OpenAI: the statement, its query plan and verdict. ")));
    EXPECT_FALSE(hosted.contains(QStringLiteral("credentials")));
    EXPECT_TRUE(hosted.endsWith(QStringLiteral("You can review the exact text with “Show exact "
                                               "prompt”.")));
}

// The question lists the schema exactly when the prompt carries its digest.
TEST_F(AssistantTest, ConsentNamesTheSchemaOnlyWhenItIsSent) {
    // Skipped unless a PostgreSQL test port is given in the environment.
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    ScriptedHTTPServer server(
        [](const ScriptedHTTPServer::Request&) { return streamedAnswer({"ok"}); });
    aimAt(server);
    // A unique schema name, so the table cannot clash with other runs on the same server; it is
    // dropped at the end.
    const QString schema = uniqueName(QStringLiteral("consent"));
    auto admin = adminSession();
    run(*admin, QStringLiteral("CREATE SCHEMA %1").arg(schema));
    run(*admin,
        QStringLiteral("CREATE TABLE %1.invoices (id int PRIMARY KEY, total numeric)").arg(schema));
    ConnectionConfig config = postgresTestConfig();
    // A fresh id makes this a new connection profile, so the run below asks for consent.
    config.id = QUuid::createUuid();
    WorkspaceModel* ws = workspace(config);
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());
    // The prompt's schema digest comes from the completion schema, which is loaded after
    // connecting; up to 30 seconds are allowed.
    ASSERT_TRUE(waitUntil([&] { return ws->completionSchema().has_value(); }, 30000));
    AIAssistantModel& assistant = *AIAssistantModel::of(*ws);
    assistant.setDraftRequest(QStringLiteral("the largest invoice"));
    assistant.run(Action::draftSQL);
    ASSERT_EQ(assistant.pendingAction(), Action::draftSQL);
    // The new table's name in the prompt shows the schema is sent, so the question must name it.
    EXPECT_TRUE(assistant.shownPrompt()->contains(QStringLiteral("invoices")));
    const QString question = assistant.consentDescription(Action::draftSQL);
    EXPECT_TRUE(question.contains(QStringLiteral(": your schema (table and column names and "
                                                 "types), your request text. ")))
        << qPrintable(question);
    EXPECT_FALSE(question.contains(QStringLiteral("No schema")));
    assistant.cancelConsent();

    // Without tables the prompt has no schema section, and the question says so.
    WorkspaceModel* bare = workspaceWithTab();
    AIAssistantModel& other = *AIAssistantModel::of(*bare);
    other.setDraftRequest(QStringLiteral("the largest invoice"));
    other.run(Action::draftSQL);
    ASSERT_EQ(other.pendingAction(), Action::draftSQL);
    EXPECT_FALSE(other.shownPrompt()->contains(QStringLiteral("Schema")));
    EXPECT_TRUE(other.consentDescription(Action::draftSQL)
                    .startsWith(QStringLiteral("This sends the following to the "
                                               "OpenAI-compatible server at 127.0.0.1: your "
                                               "request text. Your request goes as you typed it. "
                                               "No schema is sent: no tables of this database "
                                               "are known.")));
    run(*admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
}

TEST(AIAssistantModelText, FencedSQL) {
    struct Case {
        QString reply;
        std::optional<QString> code;
    };
    // The first fenced block wins; a word after the opening fence is dropped only when it is up to
    // 12 characters and followed by a line feed, otherwise it stays part of the code. A fence
    // never closed, or holding only blanks, gives no code.
    const QList<Case> cases{
        {"Use this:\n```sql\nSELECT 1;\n```\nDone.", "SELECT 1;"},
        {"```postgresql12\nSELECT 1\n```", "SELECT 1"},                 // 12 characters: skipped
        {"```postgresql-13\nSELECT 1\n```", "postgresql-13\nSELECT 1"}, // 13: part of the code
        {"```SELECT * FROM users\nWHERE id = 1```", "SELECT * FROM users\nWHERE id = 1"},
        {"```sql SELECT 2```", "sql SELECT 2"},                       // no line feed
        {"```sql\nSELECT 1", std::nullopt},                           // never closed
        {"```sql\n   \n```", std::nullopt},                           // only blanks
        {"```sql\nSELECT 1\n```\n```sql\nSELECT 2\n```", "SELECT 1"}, // first block only
        {"```sql\r\nSELECT 1\r\n```", "sql\r\nSELECT 1"},             // CR LF is no line feed
        {"no code here", std::nullopt},
    };
    // The reply is printed on failure so the case can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(AIAssistantModel::fencedSQL(c.reply), c.code) << qPrintable(c.reply);
}

// The answer's SQL takes lines of its own and stays a statement of its own, whatever the caret
// stands after; a caret inside a surrogate pair is moved off it.
TEST(AIAssistantModelText, InsertionTakesItsOwnLinesAndStaysAStatement) {
    // Indices: 0 is a, 1 and 2 are the two halves of the pair, 3 is b, and 4 is the end.
    const QString smile = QStringLiteral("a😀b"); // a, a surrogate pair, b
    struct Case {
        QString text;
        qint64 position;
        QString insertion, expected;
    };
    // Traced: a caret past the end (99) counts as the end and a negative one as the start; a
    // statement left open before the caret gets its ";"; after a line comment the ";" goes on a
    // new line, since on the same line it would be part of the comment. Position 2 in the smiley
    // falls inside the pair and is moved to 1, before it.
    const QList<Case> cases{
        {"", 0, "SELECT 1;", "SELECT 1;"},
        {"SELECT now();", 99, "SELECT 1;", "SELECT now();\nSELECT 1;"},
        {"SELECT now()", 12, "SELECT 1;", "SELECT now();\nSELECT 1;"},
        {"SELECT now()\n\n", 14, "SELECT 1;", "SELECT now();\n\nSELECT 1;"},
        {"SELECT now() -- clock", 21, "SELECT 1;", "SELECT now() -- clock\n;\nSELECT 1;"},
        {"SELECT 2;", 0, "SELECT 1", "SELECT 1;\nSELECT 2;"},
        {"SELECT 2;", -5, "SELECT 1;", "SELECT 1;\nSELECT 2;"},
        {"SELECT 2;\n-- end", 9, "SELECT 1", "SELECT 2;\nSELECT 1;\n-- end"},
        // Inside a statement its line is only broken: the statement is the user's to finish.
        {"SELECT a FROM t", 9, "SELECT 1;", "SELECT a \nSELECT 1;\nFROM t"},
        {smile, 2, "X", "a\nX;\n😀b"},
        {smile, 4, "X", "a😀b;\nX"},
    };
    for (const Case& c : cases) {
        const QString result = AIAssistantModel::inserting(c.text, c.insertion, c.position);
        EXPECT_EQ(result, c.expected) << qPrintable(c.text) << " at " << c.position;
        // The result must never hold half of a surrogate pair.
        EXPECT_TRUE(result.isValidUtf16());
    }
}

// psql, reading what the insertion made, runs the statements that were there and the inserted
// one, each on its own.
TEST(AIAssistantModelText, PsqlRunsTheInsertedStatementOnItsOwn) {
    // Needs a reachable PostgreSQL for psql.
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    struct Case {
        QString text;
        qint64 position;
        QString output;
    };
    const QString inserted = QStringLiteral("SELECT 'inserted'");
    const QList<Case> cases{
        {"SELECT 'before'", 99, "before\ninserted\n"},
        {"SELECT 'before' -- a note\n", 99, "before\ninserted\n"},
        {"SELECT 'before';\nSELECT 'after';", 16, "before\ninserted\nafter\n"},
        {"SELECT 'after'", 0, "inserted\nafter\n"},
    };
    for (const Case& c : cases) {
        const QString script = AIAssistantModel::inserting(c.text, inserted, c.position);
        QProcess psql;
        // -A and -t give unaligned output without headers, one value per line, and "-f -" reads
        // the script from standard input.
        startPsql(psql, {"-A", "-t", "-f", "-"});
        psql.write(script.toUtf8());
        // Closing standard input gives psql its end of file, so it runs the script and exits.
        psql.closeWriteChannel();
        ASSERT_TRUE(psql.waitForFinished(60000));
        // A nonzero exit code shows psql met an error; the script and psql's messages are printed
        // with it.
        EXPECT_EQ(psql.exitCode(), 0) << qPrintable(script) << psql.readAllStandardError().data();
        EXPECT_EQ(QString::fromUtf8(psql.readAllStandardOutput()), c.output) << qPrintable(script);
    }
}

// The answer's SQL goes in at the tab's caret, in front of a selection, without running it.
TEST_F(AssistantTest, InsertIntoEditorUsesTheFencedSQLAtTheCaret) {
    useMockStream("Try:\n```sql\nSELECT 1;\n```");
    WorkspaceModel* ws = workspaceWithTab();
    QueryTabModel* tab = ws->activeQueryTabModel();
    AIAssistantModel& assistant = *AIAssistantModel::of(*ws);
    assistant.setDraftRequest(QStringLiteral("q"));
    streamedPreviews(assistant, [&] { assistant.run(Action::draftSQL); });

    // Indices: 0 and 1 are dashes, 2 a space, 3 and 4 the pair, 5 a space, 6 x. A caret at 4 sits
    // between the halves and is moved to 3, and the text goes in before the selection, not over
    // it.
    tab->setSql(QStringLiteral("-- 😀 x"));
    tab->setSelectedRange({4, 2}); // a stale caret inside the pair, with a selection
    assistant.insertIntoEditor();
    EXPECT_EQ(tab->sql(), QStringLiteral("-- \nSELECT 1;\n😀 x"));
    EXPECT_TRUE(tab->sql().isValidUtf16());
    // Inserting only edits the tab's text; no run is started.
    EXPECT_FALSE(tab->isRunning());
}

// The prompts of a real failed statement and a real plan carry what the tab holds.
TEST_F(AssistantTest, FixAndExplainUseTheTabsFailureAndPlan) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    useMockStream("ok");
    WorkspaceModel* ws = workspace(postgresTestConfig());
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());
    QueryTabModel* tab = ws->activeQueryTabModel();
    AIAssistantModel& assistant = *AIAssistantModel::of(*ws);
    // Counts both runs below, so each wait knows its own run has finished.
    QSignalSpy finished(tab, &QueryTabModel::runFinished);
    // The missing table makes the run fail with PostgreSQL's undefined-table state, 42P01.
    tab->setSql(QStringLiteral("SELECT * FROM no_such_table_here WHERE name = 'Ann'"));
    tab->runAll();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_TRUE(assistant.canFixError());
    assistant.run(Action::fixError);
    // The fix prompt carries the failed statement in a fenced block and the error's SQLSTATE.
    const QString fixPrompt = assistant.shownPrompt().value_or(QString());
    EXPECT_TRUE(fixPrompt.contains(
        QStringLiteral("```sql\nSELECT * FROM no_such_table_here WHERE name = 'Ann'\n```")));
    EXPECT_TRUE(fixPrompt.contains(QStringLiteral("SQLSTATE: 42P01")));
    // The fix stream must end before the next action is run.
    ASSERT_TRUE(waitUntil([&] { return !assistant.isStreaming(); }));

    tab->setSql(QStringLiteral("SELECT 1"));
    tab->explainCurrent(false);
    // The second runFinished is the explain run.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }));
    EXPECT_TRUE(assistant.canExplainPlan());
    assistant.run(Action::explainPlan);
    EXPECT_TRUE(assistant.shownPrompt().value_or(QString()).contains(QStringLiteral("Plan:\n")));
}
