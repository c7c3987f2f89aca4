#include "app/assistant/AssistantFeature.h"

#include "app/assistant/AIAssistantModel.h"
#include "app/assistant/AISettingsModel.h"
#include "app/assistant/AssistantPanelView.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/WorkspaceExtensions.h"
#include "app/workspace/WorkspaceModel.h"

namespace vorn {

void registerAssistantFeature(WorkspaceExtensions& extensions) {
    QueryTabPanel panel;
    panel.toggleObjectName = QStringLiteral("ai-toggle");
    panel.symbol = QStringLiteral("sparkles");
    panel.text = QStringLiteral("AI"); // shown where the theme has no star icon
    panel.toolTip = QStringLiteral("AI Assistant (Ctrl+Alt+A)");
    panel.accessibleName = QStringLiteral("AI Assistant");
    // The toggle shows only while the AI settings are complete.
    panel.available = [](WorkspaceModel& workspace) {
        AppModel* app = workspace.appModel();
        return app && app->aiSettings().isConfigured();
    };
    panel.shown = [](WorkspaceModel& workspace) {
        const AIAssistantModel* assistant = AIAssistantModel::of(workspace);
        return assistant && assistant->isShown();
    };
    panel.toggle = [](WorkspaceModel& workspace) {
        if (AIAssistantModel* assistant = AIAssistantModel::of(workspace))
            assistant->toggleShown();
    };
    panel.watch = [](WorkspaceModel& workspace, QObject* context, std::function<void()> changed) {
        if (AIAssistantModel* assistant = AIAssistantModel::of(workspace))
            QObject::connect(assistant, &AIAssistantModel::shownChanged, context, changed);
        if (AppModel* app = workspace.appModel())
            QObject::connect(&app->aiSettings(), &AISettingsModel::changed, context, changed);
    };
    panel.make = [](WorkspaceModel& workspace, QWidget* parent) -> QWidget* {
        return new AssistantPanelView(AIAssistantModel::of(workspace), parent);
    };
    // One panel per assistant model: a tab of another workspace gets that workspace's.
    panel.fits = [](QWidget* shown, WorkspaceModel& workspace) {
        const auto* view = qobject_cast<AssistantPanelView*>(shown);
        return view && view->assistant() == AIAssistantModel::existing(workspace);
    };
    extensions.queryTabPanels << panel;

    extensions.featureModels << WorkspaceFeatureModel{
        AIAssistantModel::featureName(),
        [](WorkspaceModel& workspace) -> QObject* {
            AppModel* app = workspace.appModel();
            return app ? new AIAssistantModel(&workspace, app->aiSettings(), &workspace) : nullptr;
        },
        {}};
}

} // namespace vorn
