#include "app/shell/VornApp.h"
#include "app/widgets/SymbolIcons.h"
#include "core/AppInfo.h"
#include "core/LogBuffer.h"
#include "postgres/ConnectionSettings.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Before any thread starts: only a profile decides how a connection goes.
    vorn::ConnectionSettings::clearLibpqEnvironment();
    vorn::LogBuffer::installCapture();
    QApplication app(argc, argv);
    QApplication::setApplicationName(vorn::AppInfo::name());
    QApplication::setOrganizationName(vorn::AppInfo::name());
    QApplication::setApplicationVersion(vorn::AppInfo::version());
    QGuiApplication::setDesktopFileName(QStringLiteral("vorn"));
    QApplication::setWindowIcon(vorn::applicationIcon());
    vorn::useBundledIconThemeFallback();
    vorn::AppModel::Options options;
    vorn::VornApp vorn(options, true); // the program catches its crashes
    vorn.mainWindow().show();
    return QApplication::exec();
}
