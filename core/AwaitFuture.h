#pragma once

#include <QFuture>
#include <qcoro/qcorofuture.h>

namespace vorn {

// The future as a task. Work for another thread is handed over by a plain function that builds
// the future (with whatever lambda it needs) and returns this, so no lambda is made inside a
// coroutine that captures the coroutine's locals.
template <class T> QCoro::Task<T> awaitFuture(QFuture<T> future) {
    co_return co_await future;
}

} // namespace vorn
