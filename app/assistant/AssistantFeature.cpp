/*
 * Registers the assistant with the workspace extensions: a query-tab panel whose availability,
 * shown state, toggle, change watch and widget are all answered by lambdas that look the models up
 * when called, an app-wide settings model, and one assistant model per workspace. The app feature
 * builds the settings model from the app's keychain. The workspace factory returns null when the
 * app has no settings model, so the assistant model exists only alongside it. Each panel lambda
 * copes with a missing app or model: it then reports unavailable or not shown, or does nothing.
 */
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
        const AISettingsModel* settings = app ? AISettingsModel::of(*app) : nullptr;
        return settings && settings->isConfigured();
    };
    panel.shown = [](WorkspaceModel& workspace) {
        const AIAssistantModel* assistant = AIAssistantModel::of(workspace);
        return assistant && assistant->isShown();
    };
    panel.toggle = [](WorkspaceModel& workspace) {
        if (AIAssistantModel* assistant = AIAssistantModel::of(workspace))
            assistant->toggleShown();
    };
    // Both signals feed one callback, so the toggle is evaluated again when the panel opens or
    // closes and when the settings change. The connections belong to context and end with it. A
    // model missing at this moment gets no connection.
    panel.watch = [](WorkspaceModel& workspace, QObject* context, std::function<void()> changed) {
        if (AIAssistantModel* assistant = AIAssistantModel::of(workspace))
            QObject::connect(assistant, &AIAssistantModel::shownChanged, context, changed);
        AppModel* app = workspace.appModel();
        if (AISettingsModel* settings = app ? AISettingsModel::of(*app) : nullptr)
            QObject::connect(settings, &AISettingsModel::changed, context, changed);
    };
    panel.make = [](WorkspaceModel& workspace, QWidget* parent) -> QWidget* {
        // of() may give null here; the panel then shows every control disabled.
        return new AssistantPanelView(AIAssistantModel::of(workspace), parent);
    };
    // One panel per assistant model: a tab of another workspace gets that workspace's.
    panel.fits = [](QWidget* shown, WorkspaceModel& workspace) {
        const auto* view = qobject_cast<AssistantPanelView*>(shown);
        // Compared by pointer, so a view built for another workspace's model does not fit. A view
        // whose model is gone holds null, which matches only when existing() is null too.
        return view && view->assistant() == AIAssistantModel::existing(workspace);
    };
    extensions.queryTabPanels << panel;

    // One settings model for the whole app, which every workspace reaches through
    // AISettingsModel::of(app).
    extensions.appFeatureModels << AppFeatureModel{
        AISettingsModel::featureName(),
        [](AppModel& app) -> QObject* { return new AISettingsModel(app.keychain()); }};

    extensions.featureModels << WorkspaceFeatureModel{
        AIAssistantModel::featureName(),
        [](WorkspaceModel& workspace) -> QObject* {
            AppModel* app = workspace.appModel();
            AISettingsModel* settings = app ? AISettingsModel::of(*app) : nullptr;
            // The workspace is also the QObject parent, so the assistant model is destroyed with
            // its workspace.
            return settings ? new AIAssistantModel(&workspace, *settings, &workspace) : nullptr;
        },
        {}};
}

} // namespace vorn
