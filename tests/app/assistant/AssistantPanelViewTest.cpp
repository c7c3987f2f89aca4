/*
 * Drives the assistant's widgets as a user would, by keys and clicks, against scripted HTTP
 * servers: the side panel of a query tab, the consent sheet it opens, and the AI settings section.
 * Panel tests follow one run from typing a request through the consent sheet, streaming, Stop and
 * Insert, checking which buttons are enabled or visible at each step and that showing Stop or
 * Remove moves no other button. Settings tests switch providers, base URLs and keys, and check
 * from the servers' recorded requests which models are listed and that each key reaches only the
 * server it was typed for. Some tests also need PostgreSQL, a keyring or a screenshot folder and
 * are skipped otherwise.
 */
#include "AssistantTestSupport.h"

#include "ai/AIError.h"
#include "app/assistant/AISettingsSection.h"
#include "app/assistant/AssistantPanelView.h"
#include "app/query/QueryTabView.h"
#include "app/query/SQLEditorView.h"

#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxyFactory>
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
    // Looks the panel up by the toggle's name; qobject_cast gives null when no panel shows, so
    // callers test it as a boolean.
    return qobject_cast<AssistantPanelView*>(view.sidePanel(QStringLiteral("ai-toggle")));
}

class AssistantPanelTest : public AssistantTest {
protected:
    // A shown panel over the assistant of a new workspace (a new connection profile).
    std::unique_ptr<AssistantPanelView> panelOfNewWorkspace() {
        // Each call makes its own workspace and so its own connection profile, which has given no
        // consent yet.
        WorkspaceModel* ws = workspaceWithTab();
        auto panel = std::make_unique<AssistantPanelView>(AIAssistantModel::of(*ws));
        panel->show();
        // EXPECT rather than ASSERT, since the function has to return the panel.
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
    // Typing into the field sets the draft request, which enables Draft; the prompt toggle stays
    // hidden while no prompt exists.
    QTest::keyClicks(panel->requestField(), QStringLiteral("count the users"));
    ASSERT_TRUE(panel->draftButton()->isEnabled());
    EXPECT_FALSE(panel->promptToggle()->isVisible());

    // A new profile's first draft opens the consent sheet instead of sending.
    panel->draftButton()->click();
    ASSERT_TRUE(panel->consentSheet());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->consentSheet()));
    EXPECT_TRUE(panel->consentSheet()->description()->text().contains(
        QStringLiteral("the OpenAI-compatible server at 127.0.0.1")));
    // The prompt can be read while the question is open.
    EXPECT_TRUE(panel->promptToggle()->isVisible());
    EXPECT_EQ(panel->promptToggle()->text(), QStringLiteral("Show exact prompt"));
    // Escape rejects the sheet: it closes, the pending action is dropped and nothing is sent,
    // while the prompt built for the question stays readable.
    QTest::keyClick(panel->consentSheet(), Qt::Key_Escape);
    EXPECT_FALSE(panel->consentSheet());
    EXPECT_EQ(panel->assistant()->pendingAction(), std::nullopt);
    // Time for a request that was sent anyway to reach the server.
    QTest::qWait(100);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(panel->promptToggle()->isVisible()) << "declined, the prompt stays readable";

    panel->draftButton()->click();
    ASSERT_TRUE(panel->consentSheet());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->consentSheet()));
    // Return allows, closing the sheet and starting the stream; the preview joins both pieces.
    QTest::keyClick(panel->consentSheet(), Qt::Key_Return);
    EXPECT_FALSE(panel->consentSheet());
    ASSERT_TRUE(waitUntil([&] { return panel->previewText()->toPlainText() == "SELECT 1;"; }));
    ASSERT_TRUE(waitUntil([&] { return panel->insertButton()->isEnabled(); }));
    EXPECT_EQ(server.requests().size(), 1);

    // A second panel over a new workspace is a new profile, so its draft asks again, and rejecting
    // it sends nothing more.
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
        // Three seconds between pieces keep the stream open while the in-stream state of the
        // buttons is checked.
        answer.pieceDelayMs = 3000;
        return answer;
    });
    aimAt(server);
    auto panel = panelOfNewWorkspace();
    AIAssistantModel& assistant = *panel->assistant();
    // Consent granted ahead, so Draft streams without the sheet.
    settings().grantConsent(assistant.workspace()->config().id);

    // Blanks alone do not count as a request; the x typed after them does.
    QTest::keyClicks(panel->requestField(), QStringLiteral(" \t "));
    EXPECT_FALSE(panel->draftButton()->isEnabled()) << "blanks only";
    QTest::keyClicks(panel->requestField(), QStringLiteral("x"));
    EXPECT_TRUE(panel->draftButton()->isEnabled());
    EXPECT_FALSE(panel->fixErrorButton()->isEnabled()) << "no failed statement";
    EXPECT_FALSE(panel->explainPlanButton()->isEnabled()) << "no plan";
    EXPECT_FALSE(panel->insertButton()->isEnabled());
    EXPECT_FALSE(panel->stopButton()->isVisible());

    // The layout is activated first so a widget shown or hidden just before has moved the others
    // before the position is read.
    const auto placeOf = [&](QWidget* widget) {
        panel->layout()->activate();
        return widget->mapTo(panel.get(), QPoint());
    };
    // Recorded before Stop appears; the same position during the stream shows Stop took no room
    // from the buttons.
    const QPoint draftAt = placeOf(panel->draftButton());
    panel->draftButton()->click();
    ASSERT_TRUE(waitUntil([&] { return panel->previewText()->toPlainText() == "first"; }));
    EXPECT_TRUE(panel->stopButton()->isVisible());
    EXPECT_EQ(placeOf(panel->draftButton()), draftAt) << "Stop pushed the buttons down";
    EXPECT_TRUE(panel->progress()->isVisible());
    EXPECT_FALSE(panel->draftButton()->isEnabled());
    EXPECT_FALSE(panel->insertButton()->isEnabled());

    // Stopping restores the idle buttons at once, keeps what arrived for Insert and sets no error.
    panel->stopButton()->click();
    EXPECT_FALSE(panel->stopButton()->isVisible());
    EXPECT_FALSE(panel->progress()->isVisible());
    EXPECT_TRUE(panel->draftButton()->isEnabled());
    EXPECT_TRUE(panel->insertButton()->isEnabled());
    EXPECT_FALSE(panel->errorLine()->isVisible());

    EXPECT_FALSE(panel->promptText()->isVisible());
    // The toggle shows the exact prompt and relabels itself; the text shown equals the model's
    // shown prompt.
    panel->promptToggle()->click();
    EXPECT_EQ(panel->promptToggle()->text(), QStringLiteral("Hide exact prompt"));
    EXPECT_TRUE(panel->promptText()->isVisible());
    EXPECT_EQ(panel->promptText()->toPlainText(), *assistant.shownPrompt());

    // The reply has no fenced block, and the empty tab's SQL becomes exactly that reply.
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
    // Without a configured provider the toggle is hidden and toggleShown leaves the assistant
    // switched off.
    EXPECT_FALSE(view.panelToggle(QStringLiteral("ai-toggle"))->isVisible());
    AIAssistantModel::of(*ws)->toggleShown();
    EXPECT_FALSE(AIAssistantModel::of(*ws)->isShown()) << "no provider: the switch does not move";

    // An Ollama kind with a model configures a provider, and the toggle appears without the view
    // being rebuilt.
    settings().setKind(Kind::ollama);
    settings().setModel(QStringLiteral("llama"));
    EXPECT_TRUE(view.panelToggle(QStringLiteral("ai-toggle"))->isVisible());
    // The panel is only made once the toggle is switched on.
    EXPECT_FALSE(assistantPanel(view));
    view.panelToggle(QStringLiteral("ai-toggle"))->click();
    EXPECT_TRUE(AIAssistantModel::of(*ws)->isShown());
    EXPECT_TRUE(view.panelToggle(QStringLiteral("ai-toggle"))->isChecked());
    ASSERT_TRUE(assistantPanel(view));
    // The panel works on the workspace's own assistant, the one existing() returns.
    EXPECT_EQ(assistantPanel(view)->assistant(), AIAssistantModel::existing(*ws));
    EXPECT_EQ(assistantPanel(view)->width(), AssistantPanelView::panelWidth);

    // Clearing the model unconfigures the provider: the toggle hides and the panel goes, though
    // the assistant is still switched on.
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
    // Two 64K-character bodies: one with no place to break and one of words that wrap.
    for (const QString& body : {QString(64 * 1024, u'x'), QString("word ").repeated(13'000)}) {
        const QString error = AIError::http(500, body, true).userDescription();
        settings().setDiscoveryError(error);
        EXPECT_TRUE(section.errorLine()->isVisible());
        // The error line holds the whole text, so it can be selected and copied, yet the section
        // grows at most 200 pixels and needs no more than its 480 width.
        EXPECT_EQ(section.errorLine()->text(), error); // whole, to select and copy
        EXPECT_LE(section.sizeHint().height(), before.height() + 200);
        EXPECT_LE(section.minimumSizeHint().width(), 480);
    }
    settings().setDiscoveryError(std::nullopt);
    EXPECT_FALSE(section.errorLine()->isVisible());
}

TEST_F(AssistantPanelTest, SettingsSectionFieldsFollowTheProvider) {
    // Needs a keyring, since a key is stored and removed below.
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    // Only the Ollama model list answers with a model; every other path fails with 500.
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
    // Item 0 is a prompt to choose, not a model; activating it clears the model.
    EXPECT_EQ(section.modelPicker()->itemText(0), QStringLiteral("Choose a model…"));
    EXPECT_EQ(section.modelPicker()->itemText(1), QStringLiteral("llama3.1"));
    EXPECT_FALSE(section.keyField()->isVisible());
    EXPECT_EQ(section.baseURLTitle()->text(), QStringLiteral("Ollama endpoint"));
    EXPECT_TRUE(section.refreshButton()->isEnabled());
    // Emits the picker's activated signal directly, as a user's choice would.
    section.modelPicker()->activated(1);
    EXPECT_EQ(settings().model(), QStringLiteral("llama3.1"));
    section.modelPicker()->activated(0);
    EXPECT_EQ(settings().model(), QString());

    // Another provider: the old list and error go at once, and without a key nothing starts.
    settings().setDiscoveryError(QStringLiteral("old error"));
    // OpenAI has no base URL field and needs a key; without one, Refresh is disabled.
    section.providerPicker()->activated(int(Kind::openAI));
    EXPECT_EQ(settings().kind(), Kind::openAI);
    EXPECT_FALSE(section.modelPicker()->isVisible());
    EXPECT_FALSE(section.errorLine()->isVisible());
    EXPECT_FALSE(section.baseURLField()->isVisible());
    EXPECT_TRUE(section.keyField()->isVisible());
    EXPECT_FALSE(section.removeKeyButton()->isVisible());
    EXPECT_FALSE(section.refreshButton()->isEnabled());

    // The remove button takes no place of Refresh's when it appears.
    const auto placeOf = [&](QWidget* widget) {
        section.layout()->activate();
        return widget->mapTo(&section, QPoint());
    };
    const QPoint refreshAt = placeOf(section.refreshButton());
    // Any text shows the remove button, but three blanks are no key, so Refresh stays disabled.
    QTest::keyClicks(section.keyField(), QStringLiteral("   "));
    EXPECT_TRUE(section.removeKeyButton()->isVisible());
    EXPECT_EQ(placeOf(section.refreshButton()), refreshAt);
    EXPECT_FALSE(section.refreshButton()->isEnabled()) << "a key of blanks is no key";
    // Appended to the blanks, the field holds "   sk-1"; the stored key checked below is "sk-1".
    QTest::keyClicks(section.keyField(), QStringLiteral("sk-1"));
    EXPECT_TRUE(section.refreshButton()->isEnabled());
    // Return finishes editing, which stores the key; the write completes later, hence the wait.
    QTest::keyClick(section.keyField(), Qt::Key_Return); // editing finished: stored
    // Reads the keyring directly, under the same service and the item id derived from the
    // settings' key scope.
    const KeychainStore keyring(app->keychain().service());
    const QUuid item = AISettingsModel::keyItemID(*settings().keyScope());
    const auto stored = [&] {
        return await(keyring.read(item, KeychainStore::Role::aiAPIKey)).secret;
    };
    EXPECT_TRUE(waitUntil([&] { return stored() == QStringLiteral("sk-1"); }));
    // Removing asks first; Escape keeps the key.
    section.removeKeyButton()->click();
    ASSERT_TRUE(section.removalDialog());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(section.removalDialog()));
    EXPECT_TRUE(section.removalDialog()->informativeText().contains("api.openai.com"));
    // Escape closes the dialog and keeps both the field's text and the stored key.
    QTest::keyClick(section.removalDialog(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !section.removalDialog(); }));
    EXPECT_EQ(section.keyField()->text(), QStringLiteral("   sk-1"));
    EXPECT_EQ(stored(), QStringLiteral("sk-1"));
    section.removeKeyButton()->click();
    ASSERT_TRUE(section.removalDialog());
    // Confirmed through the button's object name, since the dialog's buttons are found only by it.
    section.removalDialog()->findChild<QPushButton*>("ai-remove-key-confirm")->click();
    EXPECT_EQ(section.keyField()->text(), QString());
    EXPECT_FALSE(section.removeKeyButton()->isVisible());
    EXPECT_TRUE(waitUntil([&] { return stored() == std::nullopt; }));

    section.providerPicker()->activated(int(Kind::openAICompatible));
    EXPECT_EQ(section.baseURLTitle()->text(), QStringLiteral("Base URL"));
    EXPECT_EQ(section.modelField()->placeholderText(), QStringLiteral("provider/model"));
    // Clearing the base URL disables the key field, since a key belongs to the server it goes to.
    section.baseURLField()->selectAll(); // typed over the Ollama endpoint
    QTest::keyClick(section.baseURLField(), Qt::Key_Backspace);
    EXPECT_FALSE(section.keyField()->isEnabled()) << "a key waits for the server it goes to";
    EXPECT_EQ(section.keyField()->placeholderText(), QStringLiteral("Enter the base URL first"));
    // The placeholder names the scheme and host only, without the path.
    QTest::keyClicks(section.baseURLField(), QStringLiteral("http://203.0.113.5/v1"));
    EXPECT_EQ(section.keyField()->placeholderText(), QStringLiteral("Key for http://203.0.113.5"));
    QTest::keyClicks(section.keyField(), QStringLiteral("sk-2"));
    // Typing a key for a plain http host other than loopback shows the warning.
    EXPECT_TRUE(section.keyWarning()->isVisible()) << "a key over plain http to another host";
}

// Two Ollama servers on loopback with different models: the picker offers the models of the
// endpoint typed now, and none of the other's, until Refresh lists the new one's.
TEST_F(AssistantPanelTest, ThePickerOffersOnlyTheChosenServersModels) {
    // Builds a handler that answers every request with the given model list.
    const auto tags = [](const char* body) {
        return [body](const ScriptedHTTPServer::Request&) {
            return ScriptedHTTPServer::Answer{200, {body}};
        };
    };
    ScriptedHTTPServer a(tags(R"({"models":[{"name":"pA-small"},{"name":"pA-large"}]})"));
    ScriptedHTTPServer b(tags(R"({"models":[{"name":"pB-small"},{"name":"pB-large"}]})"));
    settings().setKind(Kind::ollama);
    // The section opens on b, so its first discovery lists b's models.
    settings().setBaseURL(b.url().toString());
    AISettingsSection section(settings());
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    // Item 0 is the prompt to choose; a hidden picker offers nothing.
    const auto offered = [&] {
        QStringList names;
        if (section.modelPicker()->isVisible())
            for (int i = 1; i < section.modelPicker()->count(); ++i)
                names << section.modelPicker()->itemText(i);
        return names;
    };
    ASSERT_TRUE(waitUntil([&] { return !offered().isEmpty(); }));
    EXPECT_EQ(offered(), (QStringList{"pB-small", "pB-large"}));

    // Selecting all first makes the typed URL replace b's.
    section.baseURLField()->selectAll();
    QTest::keyClicks(section.baseURLField(), a.url().toString());
    // The list empties as soon as the endpoint changes, before anything is fetched.
    EXPECT_EQ(offered(), QStringList());
    // A plain 200 ms wait that keeps events flowing, to show that typing fetches nothing from a.
    waitUntil([] { return false; }, 200); // nothing is fetched by typing
    EXPECT_EQ(a.requests().size(), 0);
    EXPECT_EQ(offered(), QStringList());
    // Only Refresh fetches the models of the endpoint now typed.
    section.refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !offered().isEmpty(); }));
    EXPECT_EQ(offered(), (QStringList{"pA-small", "pA-large"}));
}

// Two OpenAI-compatible servers on loopback, each with a stored key and models of its own. The
// preferences open while the first server's key is still being read (its discovery waits for
// it), and the port in the base URL is typed over with the other server's: typing reaches
// neither server, and the model chosen for the first empties, until Refresh lists the other's
// and one of them is picked.
TEST_F(AssistantPanelTest, TypingAnotherServersURLFetchesNothingAndKeepsNoModel) {
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    const auto lists = [](const char* body) {
        return [body](const ScriptedHTTPServer::Request&) {
            return ScriptedHTTPServer::Answer{200, {body}};
        };
    };
    ScriptedHTTPServer a(lists(R"({"data":[{"id":"pA-small"},{"id":"pA-large"}]})"));
    ScriptedHTTPServer b(lists(R"({"data":[{"id":"pB-small"},{"id":"pB-large"}]})"));
    const QString urlA = a.url(QStringLiteral("/v1")).toString();
    const QString urlB = b.url(QStringLiteral("/v1")).toString();
    settings().setKind(Kind::openAICompatible);
    // Each base URL gets its own key; it is set only after that URL's key read has finished.
    for (const auto& [url, key] : {std::pair(urlA, "key-a"), std::pair(urlB, "key-b")}) {
        settings().setBaseURL(url);
        ASSERT_TRUE(waitUntil([&] { return settings().isAPIKeyLoaded(); }));
        settings().setAPIKey(QString::fromLatin1(key));
        settings().storeAPIKey();
    }
    // Back to A with a model chosen for it, so the section opens with A's key still being read.
    settings().setBaseURL(urlA);
    settings().setModel(QStringLiteral("pA-large"));
    AISettingsSection section(settings());
    section.show();
    ASSERT_FALSE(settings().isAPIKeyLoaded()) << "A's key is still on its way";
    EXPECT_EQ(section.modelField()->text(), QStringLiteral("pA-large"));

    QLineEdit* field = section.baseURLField();
    const QString portA = QString::number(a.url().port());
    // The caret goes just after the colon before A's port; the port's digits are deleted and B's
    // are typed, making the base URL B's.
    field->setCursorPosition(int(urlA.indexOf(u':' + portA)) + 1);
    for (int i = 0; i < portA.size(); ++i)
        QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, QString::number(b.url().port()));
    ASSERT_EQ(settings().baseURL(), urlB);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    // The model chosen for A empties with the change of server, so the provider is no longer
    // configured.
    EXPECT_EQ(section.modelField()->text(), QString());
    EXPECT_FALSE(settings().isConfigured());
    ASSERT_TRUE(waitUntil([&] { return settings().isAPIKeyLoaded(); }));
    // B's stored key is loaded into the field once its read finishes.
    EXPECT_EQ(section.keyField()->text(), QStringLiteral("key-b"));
    // A 300 ms wait showing that typing reached neither server.
    waitUntil([] { return false; }, 300); // nothing is fetched by typing
    EXPECT_TRUE(a.requests().isEmpty());
    EXPECT_TRUE(b.requests().isEmpty());
    EXPECT_FALSE(section.modelPicker()->isVisible());

    section.refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return section.modelPicker()->isVisible(); }));
    EXPECT_EQ(section.modelPicker()->itemText(1), QStringLiteral("pB-small"));
    // Item 2 is the second model listed, pB-large.
    section.modelPicker()->activated(2);
    EXPECT_EQ(section.modelField()->text(), QStringLiteral("pB-large"));
    ASSERT_TRUE(settings().provider());
    EXPECT_EQ(settings().provider()->model, QStringLiteral("pB-large"));
    EXPECT_TRUE(a.requests().isEmpty());
    ASSERT_EQ(b.requests().size(), 1);
    // The one discovery request went to B with B's key.
    EXPECT_TRUE(b.requests()[0].head.contains("Authorization: Bearer key-b\r\n"));
}

// Every request the settings make, recorded by the server it reaches: two OpenAI-compatible
// servers on two loopback hosts, and, standing in for the hosted services, a proxy that every
// other host's request goes through. A key reaches only the server it was typed for.
TEST_F(AssistantPanelTest, AKeyGoesOnlyToTheServerItWasTypedFor) {
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    const auto models = [](const ScriptedHTTPServer::Request&) {
        return ScriptedHTTPServer::Answer{200, {R"({"data":[{"id":"m"}]})"}};
    };
    ScriptedHTTPServer first(models);
    // A second loopback host, so the two servers differ by host and not only by port.
    ScriptedHTTPServer second(models, QHostAddress(QStringLiteral("127.0.0.2")));
    // Stands for the hosted services: every request to a host not starting with "127." is sent
    // through it as a proxy, and it answers 502.
    ScriptedHTTPServer hosted([](const ScriptedHTTPServer::Request&) {
        return ScriptedHTTPServer::Answer{502, {"not here"}};
    });
    // Hosts starting with "127." connect directly; all others go through the HTTP proxy at the
    // given port, so an https request reaches it as a CONNECT.
    class ProxyForOtherHosts : public QNetworkProxyFactory {
    public:
        explicit ProxyForOtherHosts(quint16 port) : port_(port) {}
        QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
            if (query.peerHostName().startsWith(QLatin1String("127.")))
                return {QNetworkProxy(QNetworkProxy::NoProxy)};
            return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port_)};
        }

    private:
        quint16 port_;
    };
    settings().network().setProxyFactory(new ProxyForOtherHosts(quint16(hosted.url().port())));

    settings().setKind(Kind::openAICompatible);
    settings().setBaseURL(first.url(QStringLiteral("/v1")).toString());
    AISettingsSection section(settings());
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    // Return after typing finishes editing, which stores the key for the current server.
    const auto typeKey = [&](const QString& key) {
        QTest::keyClicks(section.keyField(), key);
        QTest::keyClick(section.keyField(), Qt::Key_Return);
    };
    // Replaces the base URL, then waits until the key for the new server has been read.
    const auto typeBaseURL = [&](const ScriptedHTTPServer& server) {
        section.baseURLField()->selectAll();
        QTest::keyClicks(section.baseURLField(), server.url(QStringLiteral("/v1")).toString());
        EXPECT_TRUE(waitUntil([&] { return settings().isAPIKeyLoaded(); }));
    };
    // Switches the provider kind as the picker would, then waits for that kind's key.
    const auto choose = [&](Kind kind) {
        section.providerPicker()->activated(int(kind));
        EXPECT_TRUE(waitUntil([&] { return settings().isAPIKeyLoaded(); }));
    };
    typeKey(QStringLiteral("key-first"));
    // The first server's list is fetched with its key, its first recorded request.
    section.refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return first.requests().size() == 1; }));

    // The reported way: to OpenAI, then Anthropic. Neither has a key: nothing goes out.
    choose(Kind::openAI);
    EXPECT_EQ(section.keyField()->text(), QString());
    EXPECT_FALSE(section.refreshButton()->isEnabled());
    choose(Kind::anthropic);
    EXPECT_EQ(section.keyField()->text(), QString());
    // Anthropic's own key; its discovery goes through the proxy.
    typeKey(QStringLiteral("key-anthropic"));
    section.refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !hosted.requests().isEmpty(); }));

    // Back to the OpenAI-compatible kind: the first server's key is there again and lists at
    // once; another host starts without a key.
    choose(Kind::openAICompatible);
    EXPECT_EQ(section.keyField()->text(), QStringLiteral("key-first"));
    ASSERT_TRUE(waitUntil([&] { return first.requests().size() == 2; }));
    // Another host starts with an empty key field and cannot refresh until a key is typed.
    typeBaseURL(second);
    EXPECT_EQ(section.keyField()->text(), QString());
    EXPECT_FALSE(section.refreshButton()->isEnabled());
    typeKey(QStringLiteral("key-second"));
    section.refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return second.requests().size() == 1; }));
    // Switching back to the first server brings its key back again.
    typeBaseURL(first);
    EXPECT_EQ(section.keyField()->text(), QStringLiteral("key-first"));
    section.refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return first.requests().size() == 3; }));

    // Every request the first server saw carried its own key, none the other's.
    for (const ScriptedHTTPServer::Request& request : first.requests())
        EXPECT_TRUE(request.head.contains("Authorization: Bearer key-first\r\n"))
            << request.head.data();
    ASSERT_EQ(second.requests().size(), 1);
    EXPECT_TRUE(second.requests()[0].head.contains("Authorization: Bearer key-second\r\n"));
    // The hosted services saw one request: Anthropic's, sent after its own key was typed.
    ASSERT_EQ(hosted.requests().size(), 1);
    // The proxy saw only the tunnel to Anthropic's host; what was sent through it is not visible
    // in the head.
    EXPECT_TRUE(hosted.requests()[0].head.startsWith("CONNECT api.anthropic.com:443 "))
        << hosted.requests()[0].head.data();
}

// The whole question is readable before it is answered: the wrapped text gets the height it
// needs at the sheet's width, above the buttons.
TEST_F(AssistantPanelTest, TheConsentQuestionIsShownWhole) {
    ScriptedHTTPServer server(
        [](const ScriptedHTTPServer::Request&) { return streamedAnswer({"x"}); });
    aimAt(server);
    settings().setKind(Kind::ollama);
    // A long host name makes the question wrap over several lines.
    settings().setBaseURL(
        QStringLiteral("http://a-rather-long-gpu-server-name.example.internal:11434"));
    // A model is set again for this server.
    settings().setModel(QStringLiteral("llama")); // another server: its model is chosen anew
    auto panel = panelOfNewWorkspace();
    QTest::keyClicks(panel->requestField(), QStringLiteral("count the users"));
    panel->draftButton()->click();
    AssistantConsentSheet* sheet = panel->consentSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QLabel* text = sheet->description();
    EXPECT_TRUE(text->text().contains(QStringLiteral("a-rather-long-gpu-server-name")));
    // The sheet keeps its fixed width, so the label must grow downwards.
    EXPECT_EQ(sheet->width(), AssistantConsentSheet::sheetWidth);
    // The label is at least as tall as its text needs at its width, so no line is cut off.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    // The text ends above the Allow button and never runs under it.
    EXPECT_LE(text->geometry().bottom(), sheet->allowButton()->geometry().top());
    sheet->reject();
}

// "Insert into Editor" puts the answer's SQL on a line of its own, ends the statement the user
// left open, and is one step of the editor's undo history, which keeps what came before.
TEST_F(AssistantPanelTest, InsertIntoEditorIsOneUndoStep) {
    useMockStream("Here:\n```sql\nSELECT 1;\n```");
    WorkspaceModel* ws = workspaceWithTab();
    QueryTabModel* tab = ws->activeQueryTabModel();
    QueryTabView view(tab);
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The keys go to the editor widget so the typing lands on its undo history before the
    // insertion.
    QPlainTextEdit* editor = view.editor()->textEdit();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("SELECT now()"));
    AIAssistantModel& assistant = *AIAssistantModel::of(*ws);
    assistant.setDraftRequest(QStringLiteral("q"));
    assistant.run(AIAssistantModel::Action::draftSQL);
    // The mock stream needs no consent; Insert becomes possible once its answer has arrived.
    ASSERT_TRUE(waitUntil([&] { return assistant.canInsert(); }));

    assistant.insertIntoEditor();
    // The open statement gets its ";" and the fenced SQL takes a line of its own.
    EXPECT_EQ(view.editor()->text(), QStringLiteral("SELECT now();\nSELECT 1;"));
    EXPECT_EQ(tab->sql(), view.editor()->text());
    // The caret ends after the inserted text.
    EXPECT_EQ(tab->selectedRange().location, tab->sql().size()) << "the caret after the insert";
    // A single undo takes back the whole insertion, semicolon included, in both the editor and the
    // tab.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view.editor()->text(), QStringLiteral("SELECT now()"));
    EXPECT_EQ(tab->sql(), QStringLiteral("SELECT now()"));
    // A second undo reaches into the typing made before the insertion, leaving a prefix of it.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NE(view.editor()->text(), QStringLiteral("SELECT now()")) << "the typing before it";
    EXPECT_TRUE(QStringLiteral("SELECT now()").startsWith(view.editor()->text()));
}

TEST_F(AssistantPanelTest, ConsentSheetScreenshot) {
    // Runs only when a screenshot folder is given.
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    ScriptedHTTPServer server(
        [](const ScriptedHTTPServer::Request&) { return streamedAnswer({"x"}); });
    aimAt(server);
    settings().setKind(Kind::openAI);
    // A model is set again for the new provider.
    settings().setModel(QStringLiteral("gpt-4o-mini")); // another provider starts with no model
    settings().setAPIKey(QStringLiteral("sk-shot"));
    auto panel = panelOfNewWorkspace();
    QTest::keyClicks(panel->requestField(), QStringLiteral("orders per customer"));
    panel->draftButton()->click();
    AssistantConsentSheet* sheet = panel->consentSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // A short wait so the sheet is painted before it is grabbed.
    QTest::qWait(50);
    ASSERT_TRUE(sheet->grab().save(folder + "/assistant-consent.png"));
    sheet->reject();
}

TEST_F(AssistantPanelTest, Screenshot) {
    // Runs only when a screenshot folder is given, and needs PostgreSQL too.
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
        // The last piece ends the stream; without it, and with the connection held open, the
        // answer is still streaming when the view is grabbed.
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
    AIAssistantModel::of(*ws)->toggleShown();
    ASSERT_TRUE(assistantPanel(view));
    AIAssistantModel& assistant = *AIAssistantModel::of(*ws);
    settings().grantConsent(ws->config().id);
    assistant.setDraftRequest(QStringLiteral("How many orders has each customer placed?"));
    assistant.run(AIAssistantModel::Action::draftSQL);
    // Waits until the final text piece shows, then confirms the stream is still open.
    ASSERT_TRUE(
        waitUntil([&] { return assistant.preview().contains("because of the LEFT JOIN"); }));
    ASSERT_TRUE(assistant.isStreaming());
    QTest::qWait(50);
    ASSERT_TRUE(view.grab().save(folder + "/assistant.png"));
    // Stops the held stream.
    assistant.stop();
}

} // namespace

// A long streamed answer is shown piece by piece (the panel appends, it never sets the whole
// text again) and is cut at the cap with a mark; the stream stops there.
TEST_F(AssistantPanelTest, ALongAnswerIsAppendedAndCutWithAMark) {
    // 150 pieces of 10,000 characters, 1,500,000 in all, more than the answer keeps.
    const QString piece(10'000, u'x');
    ScriptedHTTPServer server([&](const ScriptedHTTPServer::Request&) {
        // One millisecond between pieces keeps the stream fast.
        ScriptedHTTPServer::Answer answer = streamedAnswer(QStringList(150, piece));
        answer.pieceDelayMs = 1;
        return answer;
    });
    aimAt(server);
    auto panel = panelOfNewWorkspace();
    QTest::keyClicks(panel->requestField(), QStringLiteral("a long answer"));
    panel->draftButton()->click();
    ASSERT_TRUE(panel->consentSheet());
    // Return allows the consent sheet's question and starts the stream.
    QTest::keyClick(panel->consentSheet(), Qt::Key_Return);
    // Counts changes that remove text from the start, which is what replacing the whole shown text
    // would cause.
    int resets = 0;
    AnswerTextView* shown = panel->previewText();
    QObject::connect(shown->document(), &QTextDocument::contentsChange,
                     [&](int position, int removed, int) {
                         if (position == 0 && removed > 0)
                             ++resets;
                     });
    // Up to a minute for the stream to reach the cap and stop; the number of characters that
    // arrived is printed on a timeout.
    ASSERT_TRUE(waitUntil([&] { return !panel->assistant()->isStreaming(); }, 60000))
        << panel->assistant()->preview().size() << " characters arrived";
    // The answer keeps maxAnswerChars characters and ends with the cut mark; the stream stops
    // there, and no error is set.
    const QString expected =
        QString(AIAssistantModel::maxAnswerChars, u'x') + AIAssistantModel::cutMark();
    EXPECT_EQ(panel->assistant()->preview(), expected);
    EXPECT_TRUE(shown->text() == expected) << shown->text().size() << " characters shown";
    EXPECT_EQ(resets, 0) << "the shown text was replaced instead of appended to";
    // The million-character line is shown in blocks, and a copy of it has no break added.
    EXPECT_GT(shown->document()->blockCount(),
              AIAssistantModel::maxAnswerChars / AnswerTextView::displayLineLength);
    shown->setFocus();
    // Selecting all and copying gives back the text without any break added between blocks.
    QTest::keyClick(shown, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(shown, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied == expected) << copied.size() << " characters copied";
    EXPECT_EQ(panel->assistant()->errorText(), std::nullopt);
}
