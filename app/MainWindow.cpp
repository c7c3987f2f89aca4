/*
 * Builds the root window with its title, a 900 by 560 minimum size and a centred label as its only
 * content.
 */
#include "app/MainWindow.h"

#include <QLabel>

namespace vorn {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Vorn"));
    setMinimumSize(900, 560);
    auto* placeholder = new QLabel(tr("The connection screen is coming."), this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
}

} // namespace vorn
