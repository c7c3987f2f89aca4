#pragma once

#include "app/activity/ActivityModel.h"
#include "postgres/PostgresSession.h"

#include <optional>

namespace vorn::test {

inline qint64 pidOf(PostgresSession& session) {
    return session.backendPID().value_or(0);
}

// The monitor's row of the backend `pid`, if listed.
inline std::optional<int> rowOf(const ActivityModel& model, qint64 pid) {
    for (int i = 0; i < model.rows().size(); ++i)
        if (model.value(QStringLiteral("pid"), i) == PGValue::integer(pid))
            return i;
    return std::nullopt;
}

} // namespace vorn::test
