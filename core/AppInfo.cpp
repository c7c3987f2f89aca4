/*
 * Returns the application's fixed name, version and identifier strings, built anew on each call.
 */
#include "core/AppInfo.h"

namespace vorn {

QString AppInfo::name() {
    return QStringLiteral("Vorn");
}
QString AppInfo::version() {
    return QStringLiteral("0.1.0");
}
QString AppInfo::identifier() {
    return QStringLiteral("dev.vorn.Vorn");
}

} // namespace vorn
