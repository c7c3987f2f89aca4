#include "app/MainWindow.h"
#include "core/AppInfo.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(vorn::AppInfo::name());
    QApplication::setOrganizationName(vorn::AppInfo::name());
    QApplication::setApplicationVersion(vorn::AppInfo::version());
    vorn::MainWindow window;
    window.show();
    return QApplication::exec();
}
