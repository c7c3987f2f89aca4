/*
 * Keeps started coroutines wrapped so their failures are logged, drops the finished ones whenever
 * a task is started or counted, and hands every pending one to a single awaiting coroutine at
 * teardown.
 */
#include "core/TaskOwner.h"

#include "core/LogCategory.h"

#include <exception>

namespace vorn {

namespace {

// The wrapper never throws: a standard exception is logged with its message, anything else without
// one.
QCoro::Task<void> reportingFailure(QCoro::Task<void> task) {
    try {
        co_await task;
    } catch (const std::exception& e) {
        qCWarning(VornLog::logger(LogCategory::app)) << "background task failed:" << e.what();
    } catch (...) {
        qCWarning(VornLog::logger(LogCategory::app)) << "background task failed";
    }
}

} // namespace

void TaskOwner::start(QCoro::Task<void> task) {
    prune();
    tasks_.push_back(reportingFailure(std::move(task)));
}

QCoro::Task<void> TaskOwner::finishAll() {
    // Taken before the first await: the owner may be destroyed while these finish.
    std::vector<QCoro::Task<void>> waiting = std::exchange(tasks_, {});
    // Tasks are awaited in the order they were started; tasks started after this call land in the
    // new tasks_ and are not awaited here.
    for (QCoro::Task<void>& task : waiting)
        co_await task;
}

std::size_t TaskOwner::running() {
    prune();
    return tasks_.size();
}

void TaskOwner::prune() {
    std::erase_if(tasks_, [](const QCoro::Task<void>& task) { return task.isReady(); });
}

} // namespace vorn
