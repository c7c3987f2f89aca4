#pragma once

#include "core/QueryHistoryEntry.h"

#include <QDateTime>
#include <QUuid>

namespace vorn::test {

// A successful history record of "SELECT n", stamped now.
inline QueryHistoryEntry historyEntry(int n) {
    return {QUuid::createUuid(),
            QStringLiteral("SELECT %1").arg(n),
            QDateTime::currentDateTimeUtc(),
            0.01,
            true,
            QStringLiteral("local")};
}

} // namespace vorn::test
