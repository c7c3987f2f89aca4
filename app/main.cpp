#include "app/shell/VornApp.h"
#include "app/widgets/SymbolIcons.h"
#include "core/AppInfo.h"
#include "core/LogBuffer.h"
#include "core/LogCategory.h"
#include "postgres/ConnectionSettings.h"
#include "postgres/PostgresSession.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    // Before any thread starts: only a profile decides how a connection goes.
    vorn::ConnectionSettings::clearLibpqEnvironment();
    vorn::LogBuffer::installCapture();
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(vorn::AppInfo::name());
    QApplication::setOrganizationName(vorn::AppInfo::name());
    QApplication::setApplicationVersion(vorn::AppInfo::version());
    QGuiApplication::setDesktopFileName(QStringLiteral("vorn"));
    QApplication::setWindowIcon(vorn::applicationIcon());
    vorn::useBundledIconThemeFallback();
    int code = 0;
    {
        vorn::AppModel::Options options;
        vorn::VornApp vorn(options, true); // the program catches its crashes
        vorn.quitOnTerminationSignals();
        vorn.mainWindow().show();
        code = QApplication::exec();
    }
    // A quit closes every workspace before the event loop ends, so every session has ended and
    // its thread is joined. One that did not give up within the bound would go on running while
    // Qt and the static objects are torn down, and may post to them or log through them as its
    // work ends: the program then leaves without that teardown.
    if (const qint64 left = vorn::PostgresSession::liveSessions(); left > 0) {
        qCWarning(vorn::VornLog::logger(vorn::LogCategory::app))
            << "leaving with" << left << "database sessions still open";
        std::fflush(nullptr);
        std::_Exit(code);
    }
    app.reset();
    return code;
}
