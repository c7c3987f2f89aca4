#pragma once

#include <QAbstractEventDispatcher>
#include <QCoro/QCoroTask>
#include <QPointer>

#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>

namespace vorn {

// Lets coroutines run one at a time, first come first served. A caller holds the gate for the whole
// of its body, suspensions included; later callers wait in the order they asked.
//
// The gate is a handle: copies share one gate, and every caller inside `run` keeps it alive.
// A body must not call `run` on its own gate (it would wait for itself).
class AsyncSerialGate {
public:
    AsyncSerialGate() : state_(std::make_shared<State>()) {}

    // Runs `body` (a callable returning QCoro::Task<T>) once every earlier caller has finished,
    // and returns its result. A free gate starts the body without suspending.
    template <class Body>
    auto run(Body body) -> QCoro::Task<typename std::invoke_result_t<Body&>::value_type> {
        const std::shared_ptr<State> state = state_;
        co_await Acquire{state.get()};
        const Releaser releaser{state.get()};
        co_return co_await body();
    }

    // For tests and diagnostics: is some caller holding the gate, and how many wait behind it.
    bool isBusy() const;
    std::size_t waiterCount() const;

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        // The waiter's own thread, where it is resumed; null for threads without an event loop.
        QPointer<QAbstractEventDispatcher> dispatcher;
    };

    struct State {
        mutable std::mutex mutex;
        bool busy = false;
        std::deque<Waiter> waiters;

        // Takes the gate at once (false) or queues the caller (true: stay suspended).
        bool enqueueOrTake(std::coroutine_handle<> handle);
        // Hands the gate to the oldest waiter, or frees it when nobody waits.
        void release();
    };

    struct Acquire {
        State* state;
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> handle) { return state->enqueueOrTake(handle); }
        void await_resume() const noexcept {}
    };

    struct Releaser {
        State* state;
        ~Releaser() { state->release(); }
    };

    std::shared_ptr<State> state_;
};

} // namespace vorn
