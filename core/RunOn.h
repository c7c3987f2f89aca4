#pragma once

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPromise>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorn {

namespace detail {

// The promise of one posted call. The call alone holds it: dropped unrun, it still finishes the
// future, with the fallback value when there is one.
template <class T> struct RunOnDelivery {
    using Fallback = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    QPromise<T> promise;
    std::optional<Fallback> fallback;

    explicit RunOnDelivery(Fallback value) : fallback(std::move(value)) { promise.start(); }
    RunOnDelivery(const RunOnDelivery&) = delete;
    RunOnDelivery& operator=(const RunOnDelivery&) = delete;
    ~RunOnDelivery() {
        if (!fallback)
            return;
        if constexpr (!std::is_void_v<T>)
            promise.addResult(std::move(*fallback));
        promise.finish();
    }

    template <class Work> void deliver(Work& work) {
        fallback.reset();
        if constexpr (std::is_void_v<T>) {
            work();
        } else {
            promise.addResult(work());
        }
        promise.finish();
    }
};

template <class T, class Work>
QFuture<T> postDelivery(QObject* context, Work work, typename RunOnDelivery<T>::Fallback fallback) {
    auto delivery = std::make_shared<RunOnDelivery<T>>(std::move(fallback));
    QFuture<T> future = delivery->promise.future();
    QMetaObject::invokeMethod(
        context, [delivery, work = std::move(work)]() mutable { delivery->deliver(work); },
        Qt::QueuedConnection);
    return future;
}

} // namespace detail

// Runs `work` on the thread of `context`, through that thread's event loop, and hands its value
// back through a future (await it with awaitFuture, core/AwaitFuture.h). Should the work never
// run (`context` is deleted first, or its thread's loop has ended and the call is dropped with
// it), the future finishes with `fallback`, so whoever awaits it is not left waiting for good.
template <class T, class Work> QFuture<T> runOn(QObject* context, Work work, T fallback) {
    return detail::postDelivery<T>(context, std::move(work), std::move(fallback));
}

// The same for work that gives no value: the future finishes whether the work ran or not.
template <class Work> QFuture<void> runOn(QObject* context, Work work) {
    return detail::postDelivery<void>(context, std::move(work), std::monostate{});
}

} // namespace vorn
