#pragma once

#include "core/ConnectionConfig.h"
#include "core/PGTypeMap.h"
#include "core/QueryResult.h"
#include "core/SQLParameters.h"
#include "core/ServerCapabilities.h"
#include "postgres/DatabaseError.h"

#include <QList>
#include <QString>

#include <limits>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

// How models and the catalog reader run SQL without knowing the concrete session. Sessions run
// their operations one at a time; callers await them.
class DatabaseSession {
public:
    static constexpr qint64 noRowLimit = std::numeric_limits<qint64>::max();

    virtual ~DatabaseSession() = default;

    virtual ConnectionStatus status() const = 0;
    virtual TransactionState transactionState() const = 0;
    virtual PGTypeMap typeMap() const = 0;
    // Absent until a connect has succeeded.
    virtual std::optional<ServerCapabilities> capabilities() const = 0;

    virtual QCoro::Task<SessionResult<Done>> connect() = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    // Runs exactly one statement; keeps at most rowLimit rows.
    virtual QCoro::Task<SessionResult<QueryResult>> execute(QString sql, SQLParameters parameters,
                                                            qint64 rowLimit) = 0;
    virtual QCoro::Task<SessionResult<Done>> cancelCurrentQuery() = 0;

    QCoro::Task<SessionResult<QueryResult>> execute(QString sql) {
        return execute(std::move(sql), {}, noRowLimit);
    }
    QCoro::Task<SessionResult<QueryResult>> execute(QString sql, SQLParameters parameters) {
        return execute(std::move(sql), std::move(parameters), noRowLimit);
    }
};

} // namespace vorn
