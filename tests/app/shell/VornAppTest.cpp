#include "app/shell/VornApp.h"

#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vorn;

// The main window comes back where and how large the user left it.
TEST(VornApp, WindowGeometryIsRestoredAtTheNextStart) {
    QTemporaryDir root;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    qputenv("XDG_DATA_HOME", root.path().toUtf8());
    QSettings().clear();

    QRect left;
    {
        VornApp first;
        EXPECT_EQ(first.mainWindow().size(), QSize(1100, 720)); // the first start's default
        first.mainWindow().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&first.mainWindow()));
        first.mainWindow().setGeometry(40, 50, 1234, 777);
        left = first.mainWindow().geometry();
    }
    VornApp second;
    EXPECT_EQ(second.mainWindow().size(), left.size());
    second.mainWindow().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second.mainWindow()));
    EXPECT_EQ(second.mainWindow().geometry(), left);
}
