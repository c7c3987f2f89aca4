#include "app/shell/PreferencesView.h"
#include "app/browse/EditPreviewSheet.h"
#include "app/mcp/MCPServerModel.h"
#include "app/mcp/MCPServerSheet.h"
#include "app/shell/VornApp.h"
#include "app/shell/VornCommands.h"
#include "app/workspace/AppSettings.h"
#include "support/TestEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { test::keepSettingsAndDataIn(root.path()); }
    QStringList sectionTitles(const PreferencesView& view) const {
        QStringList titles; // in the order they show
        for (int i = 0; i < view.layout()->count(); ++i)
            if (auto* box = qobject_cast<QGroupBox*>(view.layout()->itemAt(i)->widget()))
                titles << box->title();
        return titles;
    }
    QTemporaryDir root;
};

} // namespace

// Ctrl+, in the main window opens the window on the first-start values.
TEST_F(PreferencesTest, CtrlCommaOpensTheWindowOnTheFirstStartValues) {
    VornApp app;
    app.mainWindow().show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.mainWindow()));
    EXPECT_FALSE(app.preferencesWindow().isVisible());
    QTest::keyClick(&app.mainWindow(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(app.preferencesWindow().isVisible());

    const PreferencesView& view = app.preferencesView();
    EXPECT_EQ(sectionTitles(view),
              (QStringList{"General", "Data Browser", "Query Editor", "AI Assistant",
                           "Semantic Search", "MCP Server", "Privacy"}));
    EXPECT_TRUE(view.editPreviewToggle()->isChecked());
    EXPECT_FALSE(view.flattenSidebarToggle()->isChecked());
    EXPECT_EQ(view.pageSizePicker()->currentText(), QStringLiteral("500"));
    EXPECT_EQ(view.fontSizeSlider()->value(), 13);
    EXPECT_EQ(view.fontSizeText()->text(), QStringLiteral("Font size: 13 pt"));
    EXPECT_FALSE(view.mcpMasterToggle()->isChecked());
    EXPECT_FALSE(view.analyticsToggle()->isChecked());
    EXPECT_FALSE(view.crashReportingToggle()->isChecked());
    EXPECT_TRUE(QSettings().allKeys().filter(QStringLiteral("Size")).isEmpty())
        << "opening the window writes nothing";
    EXPECT_EQ(view.findChild<QCheckBox*>(QStringLiteral("mcp-master-toggle")),
              view.mcpMasterToggle());
}

// Preferences and the session log open over the main window; Escape closes Preferences.
TEST_F(PreferencesTest, SecondaryWindowsOpenOverTheMainWindow) {
    VornApp app;
    // At the screen's left edge: the window's minimum width fills most of offscreen's screen, and
    // a window placed over it must not be pushed back onto the screen.
    app.mainWindow().setGeometry(0, 40, 600, 450);
    app.mainWindow().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.mainWindow()));
    const QPoint centre = app.mainWindow().frameGeometry().center();
    app.showSessionLog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.sessionLogWindow()));
    EXPECT_LE((app.sessionLogWindow().frameGeometry().center() - centre).manhattanLength(), 4);
    EXPECT_EQ(app.sessionLogWindow().size(), QSize(560, 400));

    app.showPreferences();
    QWidget& preferences = app.preferencesWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&preferences));
    const QRect available = preferences.screen()->availableGeometry();
    const QRect frame = preferences.frameGeometry();
    if (frame.height() < available.height()) { // else it starts at the screen's top
        EXPECT_LE(std::abs(frame.center().x() - centre.x()), 4);
    }
    EXPECT_TRUE(available.contains(frame.topLeft()));
    QTest::keyClick(&preferences, Qt::Key_Escape);
    EXPECT_FALSE(preferences.isVisible());
}

// Every control writes its key at once; reopening the window shows what is stored.
TEST_F(PreferencesTest, EachControlWritesItsSettingAtOnce) {
    VornApp app;
    app.showPreferences();
    PreferencesView& view = app.preferencesView();
    view.editPreviewToggle()->click();
    view.flattenSidebarToggle()->click();
    view.pageSizePicker()->setCurrentIndex(2);
    emit view.pageSizePicker()->activated(2);
    view.fontSizeSlider()->setValue(17);
    view.mcpMasterToggle()->click();
    view.crashReportingToggle()->click();

    EXPECT_FALSE(AppSettings::showEditPreview());
    EXPECT_TRUE(AppSettings::flattenSidebar());
    EXPECT_EQ(AppSettings::defaultPageSize(), 1000);
    EXPECT_EQ(AppSettings::editorFontSize(), 17.0);
    EXPECT_EQ(view.fontSizeText()->text(), QStringLiteral("Font size: 17 pt"));
    EXPECT_TRUE(AppSettings::mcpMasterEnabled());
    EXPECT_TRUE(app.appModel().telemetry().crashReportingEnabled());
    EXPECT_FALSE(app.appModel().telemetry().analyticsEnabled());

    view.mcpMasterToggle()->click(); // off again only writes the setting
    EXPECT_FALSE(AppSettings::mcpMasterEnabled());

    app.preferencesWindow().close();
    QSettings().setValue(AppSettings::defaultPageSizeKey, 5000); // changed elsewhere meanwhile
    app.showPreferences();
    EXPECT_EQ(view.pageSizePicker()->currentText(), QStringLiteral("5000"));
    EXPECT_TRUE(view.crashReportingToggle()->isChecked());
}

TEST_F(PreferencesTest, SectionsSlotInBeforeTheServerSectionAndOddFontSizesShowSanely) {
    VornApp app;
    PreferencesView& view = app.preferencesView();
    view.insertSection(QStringLiteral("Extra"), new QLabel(QStringLiteral("…")));
    EXPECT_EQ(sectionTitles(view),
              (QStringList{"General", "Data Browser", "Query Editor", "AI Assistant",
                           "Semantic Search", "Extra", "MCP Server", "Privacy"}));
    EXPECT_EQ(PreferencesView::fontSizeLabel(13.9), QStringLiteral("Font size: 13 pt"));
    EXPECT_EQ(PreferencesView::fontSizeLabel(std::nan("")), QStringLiteral("Font size: 13 pt"));
    EXPECT_EQ(PreferencesView::fontSizeLabel(1e300), QStringLiteral("Font size: 13 pt"));
}

// The window opens wholly on its screen, no taller than the screen's free area (offscreen's
// 800×600 is smaller than the form), and every section can be scrolled to.
TEST_F(PreferencesTest, TheWindowFitsItsScreenAndScrollsToEverySection) {
    VornApp app;
    app.mainWindow().setGeometry(0, 0, 600, 450);
    app.mainWindow().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.mainWindow()));
    app.showPreferences();
    QWidget& window = app.preferencesWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect available = window.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window.frameGeometry()))
        << window.frameGeometry().height() << " px high";

    auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("preferences-scroll"));
    ASSERT_TRUE(scroll);
    PreferencesView& view = app.preferencesView();
    for (QWidget* control : {static_cast<QWidget*>(view.editPreviewToggle()),
                             static_cast<QWidget*>(view.mcpMasterToggle()),
                             static_cast<QWidget*>(view.crashReportingToggle())}) {
        scroll->ensureWidgetVisible(control);
        const QRect shown(control->mapTo(scroll->viewport(), QPoint()), control->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
            << qPrintable(control->objectName());
    }
    // Nothing is cut at the side: the form keeps its width beside the scroll bar.
    EXPECT_GE(scroll->viewport()->width(), PreferencesView::formWidth);
}

// A text that sends the user to the preferences names the window as the menu does, and a section
// the window has.
TEST_F(PreferencesTest, DirectionsToThePreferencesNameItsMenuItemAndASection) {
    VornApp app;
    QString item;
    for (QAction* menu : app.mainWindow().menuBar()->actions())
        if (menu->menu())
            for (QAction* action : menu->menu()->actions())
                if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Comma))
                    item = action->text().remove(QLatin1Char('&')).remove(QChar(0x2026));
    ASSERT_EQ(item, app.preferencesWindow().windowTitle());
    const QStringList sections = sectionTitles(app.preferencesView());

    MCPServerModel server(nullptr);
    MCPServerSheet sheet(server);
    auto* masterText = sheet.findChild<QLabel*>(QStringLiteral("mcp-master-off-text"));
    ASSERT_TRUE(masterText);
    EditPreviewSheet preview(PendingEdit{}, [] {});
    auto* dontAsk = preview.findChild<QCheckBox*>(QStringLiteral("edit-preview-dont-ask"));
    ASSERT_TRUE(dontAsk);
    const QRegularExpression direction(QStringLiteral("in (\\S+) \u25b8 ([^.]+?)(?: first)?\\."));
    for (const QString& text :
         {MCPServerModel::masterSwitchOffText, masterText->text(), dontAsk->toolTip()}) {
        SCOPED_TRACE(qPrintable(text));
        const QRegularExpressionMatch match = direction.match(text);
        ASSERT_TRUE(match.hasMatch());
        EXPECT_EQ(match.captured(1), item);
        EXPECT_TRUE(sections.contains(match.captured(2))) << qPrintable(match.captured(2));
    }
}

// Writes docs/screenshots/preferences.png when VORN_SCREENSHOT_DIR names a folder.
TEST_F(PreferencesTest, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    VornApp app;
    app.showPreferences();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.preferencesWindow()));
    QTest::qWait(100);
    ASSERT_TRUE(app.preferencesWindow().grab().save(folder + "/preferences.png"));
}
