#pragma once

#include "app/assistant/AIAssistantModel.h"
#include "app/assistant/AISettingsModel.h"
#include "app/workspace/QueryTabModel.h"
#include "support/ScriptedHTTPServer.h"
#include "support/WorkspaceTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vorn::test {

// A workspace with one query tab, the application's AI settings aimed at a scripted
// OpenAI-compatible server on this computer, and the mock-stream variable unset unless a test
// asks for it.
class AssistantTest : public WorkspaceTest {
protected:
    void SetUp() override {
        qunsetenv(AISettingsModel::mockStreamVariable);
        WorkspaceTest::SetUp();
    }
    void TearDown() override {
        WorkspaceTest::TearDown();
        qunsetenv(AISettingsModel::mockStreamVariable);
    }

    // The application model again, now reading the mock-stream variable set to `text`.
    void useMockStream(const QByteArray& text) {
        qputenv(AISettingsModel::mockStreamVariable, text);
        app = std::make_unique<AppModel>(AppModel::Options{
            root.path() + QStringLiteral("/Vorn"),
            QStringLiteral("dev.vorn.tests.") + QUuid::createUuid().toString(QUuid::Id128)});
        registerFeatures(app->extensions());
    }

    AISettingsModel& settings() { return *AISettingsModel::of(*app); }

    void aimAt(const ScriptedHTTPServer& server) {
        settings().setKind(AISettingsModel::ProviderKind::openAICompatible);
        settings().setBaseURL(server.url(QStringLiteral("/v1")).toString());
        settings().setModel(QStringLiteral("m"));
    }

    // An unconnected workspace of its own profile, with an active query tab.
    WorkspaceModel* workspaceWithTab() {
        ConnectionConfig config = postgresTestConfig();
        config.id = QUuid::createUuid();
        WorkspaceModel* ws = workspace(config);
        ws->newQueryTab();
        return ws;
    }
};

// One answer of the chat service as server-sent events: a delta per piece, then the end.
inline ScriptedHTTPServer::Answer streamedAnswer(const QStringList& pieces, int delayMs = 0) {
    ScriptedHTTPServer::Answer answer{200, {}, delayMs, "text/event-stream"};
    for (const QString& piece : pieces) {
        const QJsonObject delta{{QStringLiteral("content"), piece}};
        const QJsonObject choice{{QStringLiteral("delta"), delta}};
        const QJsonObject event{{QStringLiteral("choices"), QJsonArray{choice}}};
        answer.pieces.append("data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) +
                             "\n\n");
    }
    answer.pieces.append("data: [DONE]\n\n");
    return answer;
}

} // namespace vorn::test
