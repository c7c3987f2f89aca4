#include "core/AsyncSerialGate.h"

#include <QMetaObject>
#include <QThread>

namespace vorn {

bool AsyncSerialGate::isBusy() const {
    const std::lock_guard lock(state_->mutex);
    return state_->busy;
}

std::size_t AsyncSerialGate::waiterCount() const {
    const std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
}

bool AsyncSerialGate::State::enqueueOrTake(std::coroutine_handle<> handle) {
    const std::lock_guard lock(mutex);
    if (!busy) {
        busy = true;
        return false;
    }
    waiters.push_back({handle, QThread::currentThread()->eventDispatcher()});
    return true;
}

void AsyncSerialGate::State::release() {
    Waiter next;
    {
        const std::lock_guard lock(mutex);
        if (waiters.empty()) {
            busy = false;
            return;
        }
        // The gate stays busy: ownership passes straight to the oldest waiter, so a newcomer that
        // arrives before that waiter wakes still queues behind it.
        next = waiters.front();
        waiters.pop_front();
    }
    // Resume on the waiter's own thread and stack, never inside the releasing body's.
    if (next.dispatcher)
        QMetaObject::invokeMethod(
            next.dispatcher, [handle = next.handle] { handle.resume(); }, Qt::QueuedConnection);
    else
        next.handle.resume();
}

} // namespace vorn
