/*
 * Runs one query of a measuring tool inside a transaction of its own and keeps the background work
 * around a tool's side session. queryInOwnTransaction sends BEGIN, the setup lines, the query and
 * COMMIT in that order and stops at the first failure. SideSessionTasks holds the current run's
 * session so cancelStatement can target it. Runs and closes go to one TaskOwner and cancel
 * requests to another, so finishAll never waits on a cancel.
 */
#include "app/vector/SideSessionTasks.h"

#include "postgres/PostgresSession.h"
#include "ssh/SSHTunnel.h"

namespace vorn {

namespace {

// The shared_ptr keeps the session alive until the cancel request returns, even after the owner
// has reset session_.
QCoro::Task<void> cancelRunningStatement(std::shared_ptr<PostgresSession> session) {
    auto cancelled = co_await session->cancelCurrentQuery();
    Q_UNUSED(cancelled);
}

} // namespace

QCoro::Task<SessionResult<QueryResult>>
queryInOwnTransaction(std::shared_ptr<PostgresSession> session, QStringList setup, QString query,
                      QString parameter) {
    constexpr qint64 allRows = DatabaseSession::noRowLimit;
    const SQLParameters none;
    auto begun = co_await session->execute(QStringLiteral("BEGIN"), none, allRows);
    // A failed BEGIN returns at once without ROLLBACK, since no transaction was opened.
    if (!begun)
        co_return begun.error();
    // Holds the first failure; once set, every later step but ROLLBACK is skipped. For example, a
    // failing second setup line skips the third, the query and COMMIT.
    std::optional<DatabaseError> failure;
    for (const QString& statement : setup) {
        auto done = co_await session->execute(statement, none, allRows);
        if (!done) {
            failure = done.error();
            break;
        }
    }
    QueryResult answer;
    if (!failure) {
        const SQLParameters parameters{parameter};
        auto ran = co_await session->execute(query, parameters, allRows);
        if (ran)
            answer = std::move(ran).value();
        else
            failure = ran.error();
    }
    if (!failure) {
        auto committed = co_await session->execute(QStringLiteral("COMMIT"), none, allRows);
        if (!committed)
            failure = committed.error();
    }
    // Also reached when COMMIT itself fails.
    if (failure) {
        auto rolledBack = co_await session->execute(QStringLiteral("ROLLBACK"), none, allRows);
        Q_UNUSED(rolledBack); // the failure that caused it is the one to report
        co_return *failure;
    }
    co_return answer;
}

QStringList firstValues(const QueryResult& result) {
    QStringList texts;
    texts.reserve(result.rows.size());
    for (const ResultRow& row : result.rows)
        if (!row.values.isEmpty())
            texts << row.values.first().displayText();
    return texts;
}

SideSessionTasks::~SideSessionTasks() {
    cancelStatement();
}

void SideSessionTasks::close(std::shared_ptr<PostgresSession> session,
                             std::shared_ptr<SSHTunnel> tunnel) {
    // session_ is cleared first so that a later cancelStatement no longer targets a session that
    // is being closed.
    session_.reset();
    tasks_.start(closeSideSession(std::move(session), std::move(tunnel)));
}

void SideSessionTasks::cancelStatement() {
    if (session_)
        cancels_.start(cancelRunningStatement(session_));
}

QCoro::Task<void> SideSessionTasks::finishAll() {
    co_await tasks_.finishAll();
}

} // namespace vorn
