#include "core/RunOn.h"

#include "core/AwaitFuture.h"
#include "support/AwaitTask.h"
#include "support/WaitUntil.h"

#include <QThread>
#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// A thread with an object living on it, as an endpoint's listener lives on its own thread.
struct ThreadWithContext {
    QThread thread;
    QObject* context = new QObject;

    ThreadWithContext() {
        context->moveToThread(&thread);
        thread.start();
    }
    ~ThreadWithContext() {
        thread.quit();
        thread.wait();
        delete context; // its thread has ended: nothing else touches it
    }
};

} // namespace

TEST(RunOn, RunsTheWorkOnTheContextsThreadAndHandsBackItsValue) {
    ThreadWithContext other;
    const QThread* ranOn = await(awaitFuture(runOn<const QThread*>(
        other.context, [] { return QThread::currentThread(); }, nullptr)));
    EXPECT_EQ(ranOn, &other.thread);

    bool ran = false;
    await(awaitFuture(runOn(other.context, [&ran] { ran = QThread::currentThread() != nullptr; })));
    EXPECT_TRUE(ran);
}

// The context's thread has ended (as a listener's thread quits while a stop is on its way): the
// call never runs, and the caller gets the fallback once the call is dropped instead of waiting
// for ever.
TEST(RunOn, WorkThatNeverRunsEndsWithTheFallback) {
    auto other = std::make_unique<ThreadWithContext>();
    other->thread.quit();
    ASSERT_TRUE(other->thread.wait(10000));

    bool ran = false;
    QFuture<int> value = runOn(
        other->context,
        [&ran] {
            ran = true;
            return 1;
        },
        -1);
    QFuture<void> done = runOn(other->context, [&ran] { ran = true; });
    EXPECT_FALSE(waitUntil([&] { return value.isFinished() || done.isFinished(); }, 200))
        << "the call is still queued for the ended thread";
    other.reset(); // the context goes, and its queued calls with it
    ASSERT_TRUE(value.isFinished());
    EXPECT_EQ(await(awaitFuture(value)), -1);
    ASSERT_TRUE(done.isFinished());
    await(awaitFuture(done));
    EXPECT_FALSE(ran);

    // No context at all: the call is dropped at once.
    EXPECT_EQ(await(awaitFuture(runOn<int>(
                  nullptr, [] { return 1; }, -1))),
              -1);
}
