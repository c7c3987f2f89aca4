#include "app/shell/VornApp.h"

#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vorn;

// The main window comes back where and how large the user left it (on a 1024×768 screen: the
// window must fit its screen to keep its place).
TEST(VornApp, WindowGeometryIsRestoredAtTheNextStartOnASmallScreen) {
    QTemporaryDir root;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    qputenv("XDG_DATA_HOME", root.path().toUtf8());
    QSettings().clear();

    QRect left;
    {
        VornApp first;
        // The first start's default, within the screen.
        const QSize free = first.mainWindow().screen()->availableGeometry().size();
        EXPECT_EQ(first.mainWindow().height(), std::min(720, free.height()));
        EXPECT_LE(first.mainWindow().width(), std::min(1100, free.width()));
        EXPECT_GE(first.mainWindow().width(), std::min(1100, free.width() - 16));
        first.mainWindow().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&first.mainWindow()));
        first.mainWindow().setGeometry(40, 50, free.width() - 100, free.height() - 150);
        left = first.mainWindow().geometry();
    }
    VornApp second;
    EXPECT_EQ(second.mainWindow().size(), left.size());
    second.mainWindow().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second.mainWindow()));
    EXPECT_EQ(second.mainWindow().geometry(), left);
}
