#pragma once

#include "core/RawValue.h"

#include <QLoggingCategory>
#include <QString>

namespace vorn {

// The areas of the program that write diagnostic messages, one log channel each.
enum class LogCategory { postgres, ssh, keychain, ui, mcp, app };

QString rawValue(LogCategory category);
template <> const QList<LogCategory>& allCases<LogCategory>();
size_t qHash(LogCategory category, size_t seed = 0);

// Channels of the application's own log. Every channel is named "<subsystem>.<category>", so the
// diagnostic export can tell this program's lines from Qt's and the libraries'.
//
//     qCInfo(VornLog::logger(LogCategory::postgres)) << "connect failed sqlState=" << state;
namespace VornLog {

// The application's reverse-DNS identifier.
QString subsystem();

// The channel of `category`. Channels live for the whole process.
const QLoggingCategory& logger(LogCategory category);

// The category of a channel name made by `logger`; absent for every other channel.
std::optional<LogCategory> categoryOfChannel(const char* channelName);

} // namespace VornLog
} // namespace vorn
