#pragma once

#include "app/workspace/WorkspaceSession.h"

#include <QString>

namespace vorn {

// The text for a vector tool whose side session could not be opened: that `tool` (a subject such
// as "The recall lab") opens a second connection to the database, and what stopped it: the
// server's own reason where it refused the connection, or the failure as it was met.
QString sideSessionFailure(const QString& tool, const ConnectError& error);

} // namespace vorn
