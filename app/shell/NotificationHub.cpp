/*
 * Keeps the process's one hub in a function-local static, created on first call.
 */
#include "app/shell/NotificationHub.h"

namespace vorn {

NotificationHub& NotificationHub::instance() {
    static NotificationHub hub;
    return hub;
}

} // namespace vorn
