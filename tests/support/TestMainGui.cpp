#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// VORN_TEST_SCREEN=<width>x<height> gives the offscreen platform one screen of that size (tests
// named *SmallScreen* run so): the platform reads its screens from a file named in its options.
void sizeOffscreenScreen(const QTemporaryDir& folder) {
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$"))
                                             .match(qEnvironmentVariable("VORN_TEST_SCREEN"));
    if (!size.hasMatch() || qgetenv("QT_QPA_PLATFORM") != "offscreen" || !folder.isValid())
        return;
    const QString path = folder.filePath(QStringLiteral("screens.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(
        QStringLiteral(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": %1, )"
                       R"("height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
            .arg(size.captured(1), size.captured(2))
            .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QTemporaryDir screens;
    sizeOffscreenScreen(screens);
    QApplication app(argc, argv);
    // As the program names itself: settings without an organisation report an access error.
    QApplication::setOrganizationName(QStringLiteral("Vorn"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
