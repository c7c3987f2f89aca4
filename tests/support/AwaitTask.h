#pragma once

#include <QEventLoop>

#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn::test {

// Runs the event loop until the task has finished and returns its value. Unlike QCoro::waitFor
// it does not need a default-constructible result (Result<T, E> has none).
template <class T> T await(QCoro::Task<T>&& task) {
    std::optional<T> result;
    QEventLoop loop;
    auto finish = [&]() -> QCoro::Task<void> {
        result.emplace(co_await std::move(task));
        loop.quit();
    };
    auto running = finish();
    if (!result)
        loop.exec();
    return std::move(*result);
}

inline void await(QCoro::Task<void>&& task) {
    bool done = false;
    QEventLoop loop;
    auto finish = [&]() -> QCoro::Task<void> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto running = finish();
    if (!done)
        loop.exec();
}

} // namespace vorn::test
