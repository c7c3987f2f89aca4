#pragma once

#include <qcoro/qcorotask.h>

#include <vector>

namespace vorn {

// Holds the coroutines a model starts and does not await itself (a menu command's file open, a
// transaction command, a selection load). Each is kept until it ends, an exception it throws is
// logged instead of lost, and whoever tears the model down can await them all. Destroying the
// owner abandons the tasks still waiting: each re-checks its model after every resume.
class TaskOwner {
public:
    TaskOwner() = default;
    TaskOwner(const TaskOwner&) = delete;
    TaskOwner& operator=(const TaskOwner&) = delete;

    void start(QCoro::Task<void> task);
    // Waits for every task started so far; the owner may go away meanwhile.
    [[nodiscard]] QCoro::Task<void> finishAll();
    // The tasks still running.
    std::size_t running();

private:
    void prune();

    std::vector<QCoro::Task<void>> tasks_;
};

} // namespace vorn
