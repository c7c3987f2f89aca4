#pragma once

#include <QIcon>
#include <QString>

namespace vorn {

// The icon for a symbol name the screens use ("play.fill", "xmark", ...): the desktop theme's
// matching icon, else a built-in standard icon, else an empty icon.
QIcon symbolIcon(const QString& symbol);

} // namespace vorn
