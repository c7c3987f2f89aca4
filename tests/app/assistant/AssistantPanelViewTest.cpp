#include "support/AssistantTestSupport.h"

#include "ai/AIError.h"
#include "app/assistant/AISettingsSection.h"
#include "app/assistant/AssistantPanelView.h"
#include "app/query/QueryTabView.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

using namespace vorn;
using namespace vorn::test;
using Kind = AISettingsModel::ProviderKind;

namespace {

// The assistant's side panel of the query tab while it shows.
AssistantPanelView* assistantPanel(const QueryTabView& view) {
    return qobject_cast<AssistantPanelView*>(view.sidePanel(QStringLiteral("ai-toggle")));
}

class AssistantPanelTest : public AssistantTest {
protected:
    // A shown panel over the assistant of a new workspace (a new connection profile).
    std::unique_ptr<AssistantPanelView> panelOfNewWorkspace() {
        WorkspaceModel* ws = workspaceWithTab();
        auto panel = std::make_unique<AssistantPanelView>(AIAssistantModel::of(*ws));
        panel->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        return panel;
    }
};

TEST_F(AssistantPanelTest, ConsentSheetEscapeSendsNothingReturnStreamsAndAnotherProfileAsks) {
    ScriptedHTTPServer server([](const ScriptedHTTPServer::Request&) {
        return streamedAnswer({"SELECT ", "1;"});
    });
    aimAt(server);
    auto panel = panelOfNewWorkspace();
    QTest::keyClicks(panel->requestField(), QStringLiteral("count the users"));
    ASSERT_TRUE(panel->draftButton()->isEnabled());
    EXPECT_FALSE(panel->promptToggle()->isVisible());

    panel->draftButton()->click();
    ASSERT_TRUE(panel->consentSheet());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->consentSheet()));
    EXPECT_TRUE(panel->consentSheet()->description()->text().contains(
        QStringLiteral("the OpenAI-compatible server at 127.0.0.1")));
    // The prompt can be read while the question is open.
    EXPECT_TRUE(panel->promptToggle()->isVisible());
    EXPECT_EQ(panel->promptToggle()->text(), QStringLiteral("Show exact prompt"));
    QTest::keyClick(panel->consentSheet(), Qt::Key_Escape);
    EXPECT_FALSE(panel->consentSheet());
    EXPECT_EQ(panel->assistant()->pendingAction(), std::nullopt);
    QTest::qWait(100);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(panel->promptToggle()->isVisible()) << "declined, the prompt stays readable";

    panel->draftButton()->click();
    ASSERT_TRUE(panel->consentSheet());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->consentSheet()));
    QTest::keyClick(panel->consentSheet(), Qt::Key_Return);
    EXPECT_FALSE(panel->consentSheet());
    ASSERT_TRUE(waitUntil([&] { return panel->previewText()->toPlainText() == "SELECT 1;"; }));
    ASSERT_TRUE(waitUntil([&] { return panel->insertButton()->isEnabled(); }));
    EXPECT_EQ(server.requests().size(), 1);

    auto other = panelOfNewWorkspace();
    QTest::keyClicks(other->requestField(), QStringLiteral("x"));
    other->draftButton()->click();
    EXPECT_TRUE(other->consentSheet()) << "another connection profile asks again";
    other->consentSheet()->reject();
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(AssistantPanelTest, ButtonsFollowTheRequestTheTabAndTheStream) {
    ScriptedHTTPServer server([](const ScriptedHTTPServer::Request&) {
        ScriptedHTTPServer::Answer answer = streamedAnswer({"first", "second"});
        answer.pieceDelayMs = 3000;
        return answer;
    });
    aimAt(server);
    auto panel = panelOfNewWorkspace();
    AIAssistantModel& assistant = *panel->assistant();
    settings().grantConsent(assistant.workspace()->config().id);

    QTest::keyClicks(panel->requestField(), QStringLiteral(" \t "));
    EXPECT_FALSE(panel->draftButton()->isEnabled()) << "blanks only";
    QTest::keyClicks(panel->requestField(), QStringLiteral("x"));
    EXPECT_TRUE(panel->draftButton()->isEnabled());
    EXPECT_FALSE(panel->fixErrorButton()->isEnabled()) << "no failed statement";
    EXPECT_FALSE(panel->explainPlanButton()->isEnabled()) << "no plan";
    EXPECT_FALSE(panel->insertButton()->isEnabled());
    EXPECT_FALSE(panel->stopButton()->isVisible());

    panel->draftButton()->click();
    ASSERT_TRUE(waitUntil([&] { return panel->previewText()->toPlainText() == "first"; }));
    EXPECT_TRUE(panel->stopButton()->isVisible());
    EXPECT_TRUE(panel->progress()->isVisible());
    EXPECT_FALSE(panel->draftButton()->isEnabled());
    EXPECT_FALSE(panel->insertButton()->isEnabled());

    panel->stopButton()->click();
    EXPECT_FALSE(panel->stopButton()->isVisible());
    EXPECT_FALSE(panel->progress()->isVisible());
    EXPECT_TRUE(panel->draftButton()->isEnabled());
    EXPECT_TRUE(panel->insertButton()->isEnabled());
    EXPECT_FALSE(panel->errorLine()->isVisible());

    EXPECT_FALSE(panel->promptText()->isVisible());
    panel->promptToggle()->click();
    EXPECT_EQ(panel->promptToggle()->text(), QStringLiteral("Hide exact prompt"));
    EXPECT_TRUE(panel->promptText()->isVisible());
    EXPECT_EQ(panel->promptText()->toPlainText(), *assistant.shownPrompt());

    panel->insertButton()->click();
    EXPECT_EQ(assistant.workspace()->activeQueryTabModel()->sql(), QStringLiteral("first"));
}

// The run bar's AI toggle and the assistant column appear only with a configured provider.
TEST_F(AssistantPanelTest, QueryTabShowsTheToggleAndPanelOnlyWhenConfigured) {
    WorkspaceModel* ws = workspaceWithTab();
    QueryTabView view(ws->activeQueryTabModel());
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_FALSE(view.panelToggle(QStringLiteral("ai-toggle"))->isVisible());
    ws->toggleAssistant();
    EXPECT_FALSE(ws->showAssistant()) << "no provider: the switch does not move";

    settings().setKind(Kind::ollama);
    settings().setModel(QStringLiteral("llama"));
    EXPECT_TRUE(view.panelToggle(QStringLiteral("ai-toggle"))->isVisible());
    EXPECT_FALSE(assistantPanel(view));
    view.panelToggle(QStringLiteral("ai-toggle"))->click();
    EXPECT_TRUE(ws->showAssistant());
    EXPECT_TRUE(view.panelToggle(QStringLiteral("ai-toggle"))->isChecked());
    ASSERT_TRUE(assistantPanel(view));
    EXPECT_EQ(assistantPanel(view)->assistant(), AIAssistantModel::existing(*ws));
    EXPECT_EQ(assistantPanel(view)->width(), AssistantPanelView::panelWidth);

    settings().setModel(QString());
    EXPECT_FALSE(view.panelToggle(QStringLiteral("ai-toggle"))->isVisible());
    EXPECT_FALSE(assistantPanel(view)) << "switched on, but no provider";
}

TEST_F(AssistantPanelTest, AWholeErrorBodyKeepsTheSettingsSectionsSize) {
    settings().setKind(Kind::openAI);
    AISettingsSection section(settings());
    section.resize(480, section.sizeHint().height());
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    const QSize before = section.sizeHint();
    for (const QString& body : {QString(64 * 1024, u'x'), QString("word ").repeated(13'000)}) {
        const QString error = AIError::http(500, body, true).userDescription();
        settings().setDiscoveryError(error);
        EXPECT_TRUE(section.errorLine()->isVisible());
        EXPECT_EQ(section.errorLine()->text(), error); // whole, to select and copy
        EXPECT_LE(section.sizeHint().height(), before.height() + 200);
        EXPECT_LE(section.minimumSizeHint().width(), 480);
    }
    settings().setDiscoveryError(std::nullopt);
    EXPECT_FALSE(section.errorLine()->isVisible());
}

TEST_F(AssistantPanelTest, SettingsSectionFieldsFollowTheProvider) {
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    ScriptedHTTPServer server([](const ScriptedHTTPServer::Request& request) {
        if (request.path().endsWith("/api/tags"))
            return ScriptedHTTPServer::Answer{200, {R"({"models":[{"name":"llama3.1"}]})"}};
        return ScriptedHTTPServer::Answer{500, {"down"}};
    });
    settings().setKind(Kind::ollama);
    settings().setBaseURL(server.url().toString());
    AISettingsSection section(settings());
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    // Shown with a usable provider and no models yet: discovery runs by itself.
    ASSERT_TRUE(waitUntil([&] { return section.modelPicker()->isVisible(); }));
    EXPECT_EQ(section.modelPicker()->itemText(0), QStringLiteral("Choose a model…"));
    EXPECT_EQ(section.modelPicker()->itemText(1), QStringLiteral("llama3.1"));
    EXPECT_FALSE(section.keyField()->isVisible());
    EXPECT_EQ(section.baseURLTitle()->text(), QStringLiteral("Ollama endpoint"));
    EXPECT_TRUE(section.refreshButton()->isEnabled());
    section.modelPicker()->activated(1);
    EXPECT_EQ(settings().model(), QStringLiteral("llama3.1"));
    section.modelPicker()->activated(0);
    EXPECT_EQ(settings().model(), QString());

    // Another provider: the old list and error go at once, and without a key nothing starts.
    settings().setDiscoveryError(QStringLiteral("old error"));
    section.providerPicker()->activated(int(Kind::openAI));
    EXPECT_EQ(settings().kind(), Kind::openAI);
    EXPECT_FALSE(section.modelPicker()->isVisible());
    EXPECT_FALSE(section.errorLine()->isVisible());
    EXPECT_FALSE(section.baseURLField()->isVisible());
    EXPECT_TRUE(section.keyField()->isVisible());
    EXPECT_FALSE(section.removeKeyButton()->isVisible());
    EXPECT_FALSE(section.refreshButton()->isEnabled());

    QTest::keyClicks(section.keyField(), QStringLiteral("   "));
    EXPECT_TRUE(section.removeKeyButton()->isVisible());
    EXPECT_FALSE(section.refreshButton()->isEnabled()) << "a key of blanks is no key";
    QTest::keyClicks(section.keyField(), QStringLiteral("sk-1"));
    EXPECT_TRUE(section.refreshButton()->isEnabled());
    QTest::keyClick(section.keyField(), Qt::Key_Return); // editing finished: stored
    const KeychainStore keyring(app->keychain().service());
    const auto stored = [&] {
        return await(keyring.read(AISettingsModel::scopeID(), KeychainStore::Role::aiAPIKey))
            .secret;
    };
    EXPECT_TRUE(waitUntil([&] { return stored() == QStringLiteral("sk-1"); }));
    section.removeKeyButton()->click();
    EXPECT_EQ(section.keyField()->text(), QString());
    EXPECT_FALSE(section.removeKeyButton()->isVisible());
    EXPECT_TRUE(waitUntil([&] { return stored() == std::nullopt; }));

    section.providerPicker()->activated(int(Kind::openAICompatible));
    EXPECT_EQ(section.baseURLTitle()->text(), QStringLiteral("Base URL"));
    EXPECT_EQ(section.modelField()->placeholderText(), QStringLiteral("provider/model"));
    section.baseURLField()->selectAll(); // typed over the Ollama endpoint
    QTest::keyClicks(section.baseURLField(), QStringLiteral("http://203.0.113.5/v1"));
    QTest::keyClicks(section.keyField(), QStringLiteral("sk-2"));
    EXPECT_TRUE(section.keyWarning()->isVisible()) << "a key over plain http to another host";
}

TEST_F(AssistantPanelTest, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    ScriptedHTTPServer server([](const ScriptedHTTPServer::Request&) {
        ScriptedHTTPServer::Answer answer = streamedAnswer(
            {"Count the orders per customer with a join and a group:\n\n", "```sql\n",
             "SELECT c.name,\n       count(o.id) AS orders\n", "FROM customers AS c\n",
             "LEFT JOIN orders AS o ON o.customer_id = c.id\n", "GROUP BY c.name\n",
             "ORDER BY orders DESC;\n```\n\n", "Customers without orders count as 0 ",
             "because of the LEFT JOIN, and"});
        answer.pieces.removeLast(); // no end: the answer is still streaming when shot
        answer.pieceDelayMs = 40;
        answer.holdOpen = true;
        return answer;
    });
    aimAt(server);
    WorkspaceModel* ws = workspace(postgresTestConfig());
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());
    QueryTabModel* tab = ws->activeQueryTabModel();
    tab->setSql(QStringLiteral("-- orders per customer\n"));
    QueryTabView view(tab);
    view.resize(1100, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ws->toggleAssistant();
    ASSERT_TRUE(assistantPanel(view));
    AIAssistantModel& assistant = *AIAssistantModel::of(*ws);
    settings().grantConsent(ws->config().id);
    assistant.setDraftRequest(QStringLiteral("How many orders has each customer placed?"));
    assistant.run(AIAssistantModel::Action::draftSQL);
    ASSERT_TRUE(
        waitUntil([&] { return assistant.preview().contains("because of the LEFT JOIN"); }));
    ASSERT_TRUE(assistant.isStreaming());
    QTest::qWait(50);
    ASSERT_TRUE(view.grab().save(folder + "/assistant.png"));
    assistant.stop();
}

} // namespace

// A long streamed answer is shown piece by piece (the panel appends, it never sets the whole
// text again) and is cut at the cap with a mark; the stream stops there.
TEST_F(AssistantPanelTest, ALongAnswerIsAppendedAndCutWithAMark) {
    const QString piece(10'000, u'x');
    ScriptedHTTPServer server([&](const ScriptedHTTPServer::Request&) {
        ScriptedHTTPServer::Answer answer = streamedAnswer(QStringList(150, piece));
        answer.pieceDelayMs = 1;
        return answer;
    });
    aimAt(server);
    auto panel = panelOfNewWorkspace();
    QTest::keyClicks(panel->requestField(), QStringLiteral("a long answer"));
    panel->draftButton()->click();
    ASSERT_TRUE(panel->consentSheet());
    QTest::keyClick(panel->consentSheet(), Qt::Key_Return);
    int resets = 0;
    int wordWrappedLongLines = 0;
    QPlainTextEdit* shown = panel->previewText();
    QObject::connect(shown->document(), &QTextDocument::contentsChange,
                     [&](int position, int removed, int) {
                         if (position == 0 && removed > 0)
                             ++resets;
                         // Laid out as it went in: word wrapping a line this long takes minutes.
                         if (shown->document()->lastBlock().length() >
                                 AssistantPanelView::longestWordWrappedLine &&
                             shown->wordWrapMode() != QTextOption::WrapAnywhere)
                             ++wordWrappedLongLines;
                     });
    ASSERT_TRUE(waitUntil([&] { return !panel->assistant()->isStreaming(); }, 60000))
        << panel->assistant()->preview().size() << " characters arrived";
    const QString expected =
        QString(AIAssistantModel::maxAnswerChars, u'x') + AIAssistantModel::cutMark();
    EXPECT_EQ(panel->assistant()->preview(), expected);
    EXPECT_EQ(panel->previewText()->toPlainText(), expected);
    EXPECT_EQ(resets, 0) << "the shown text was replaced instead of appended to";
    EXPECT_EQ(wordWrappedLongLines, 0) << "a long line went in before wrapping anywhere";
    EXPECT_EQ(panel->assistant()->errorText(), std::nullopt);
}
