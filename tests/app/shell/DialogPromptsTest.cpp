#include "app/shell/DialogPrompts.h"
#include "app/widgets/DialogFolders.h"
#include "support/AwaitTask.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Presses `key` in the alert that the next call opens, once it shows.
void pressInNextAlert(Qt::Key key) {
    QTimer::singleShot(0, [key] {
        QWidget* alert = QApplication::activeModalWidget();
        ASSERT_TRUE(alert);
        QTest::keyClick(alert, key);
    });
}

} // namespace

TEST(DialogPrompts, LosingWorkNeedsADeliberateClick) {
    QWidget window;
    DialogPrompts prompts(&window);
    const DiscardWarning warning = *DiscardWarning::build(QStringLiteral("Disconnect"), {}, true);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        pressInNextAlert(key);
        EXPECT_FALSE(
            vorn::test::await(prompts.confirmDiscard(QStringLiteral("Disconnect"), warning)))
            << key;
    }
    QTimer::singleShot(0, [] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(alert);
        for (QAbstractButton* button : alert->buttons())
            if (button->text() == QStringLiteral("Disconnect"))
                button->click();
    });
    EXPECT_TRUE(vorn::test::await(prompts.confirmDiscard(QStringLiteral("Disconnect"), warning)));
}

TEST(DialogFolders, PanelsStartAtHomeThenWhereTheUserWentLast) {
    QTemporaryDir root;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    QSettings().remove(QStringLiteral("lastDialogFolder"));

    EXPECT_EQ(DialogFolders::startFolder(), QDir::homePath());
    EXPECT_EQ(DialogFolders::proposedPath(QStringLiteral("q.sql")),
              QDir(QDir::homePath()).filePath(QStringLiteral("q.sql")));

    const QString folder = root.filePath(QStringLiteral("queries"));
    ASSERT_TRUE(QDir().mkpath(folder));
    DialogFolders::remember(folder + QStringLiteral("/report.sql"));
    EXPECT_EQ(DialogFolders::startFolder(), folder);
    EXPECT_EQ(DialogFolders::proposedPath(QStringLiteral("q.sql")),
              folder + QStringLiteral("/q.sql"));
    EXPECT_EQ(DialogFolders::proposedPath(QStringLiteral("/tmp/x.sql")),
              QStringLiteral("/tmp/x.sql"));

    ASSERT_TRUE(QDir(folder).removeRecursively()); // a folder gone since: home again
    EXPECT_EQ(DialogFolders::startFolder(), QDir::homePath());
}
