#include "core/AsyncSerialGate.h"

#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QStringList>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>
#include <vector>

using namespace vorn;

namespace {

// A hand-opened suspension point, so a test decides exactly when a body moves on.
class Latch {
public:
    auto wait() {
        struct Awaiter {
            Latch* latch;
            bool await_ready() const { return latch->open_; }
            void await_suspend(std::coroutine_handle<> handle) { latch->waiting_ = handle; }
            void await_resume() const {}
        };
        return Awaiter{this};
    }
    void open() {
        open_ = true;
        if (waiting_)
            std::exchange(waiting_, {}).resume();
    }

private:
    bool open_ = false;
    std::coroutine_handle<> waiting_;
};

} // namespace

TEST(AsyncSerialGate, FreeGateRunsTheBodyAtOnce) {
    AsyncSerialGate gate;
    bool ran = false;
    auto task = gate.run([&]() -> QCoro::Task<int> {
        ran = true;
        EXPECT_TRUE(gate.isBusy());
        co_return 42;
    });
    EXPECT_TRUE(ran); // no suspension in acquire: the body ran inside the call
    EXPECT_EQ(QCoro::waitFor(task), 42);
    EXPECT_FALSE(gate.isBusy());
}

TEST(AsyncSerialGate, WaitersPassInArrivalOrderEvenAcrossAHandOver) {
    AsyncSerialGate gate;
    QStringList log;
    Latch latchA, latchB;

    auto body = [&](QString name, Latch* latch) {
        return [&log, name, latch]() -> QCoro::Task<QString> {
            log << name + " start";
            if (latch)
                co_await latch->wait();
            log << name + " end";
            co_return name;
        };
    };

    auto a = gate.run(body("A", &latchA));
    auto b = gate.run(body("B", &latchB));
    auto c = gate.run(body("C", nullptr));
    EXPECT_EQ(log, QStringList{"A start"});
    EXPECT_EQ(gate.waiterCount(), 2u);

    // A finishes and hands the gate to B; D arrives before B has woken and must still come last.
    latchA.open();
    auto d = gate.run(body("D", nullptr));
    EXPECT_EQ(log, (QStringList{"A start", "A end"}));
    EXPECT_TRUE(gate.isBusy());
    EXPECT_EQ(gate.waiterCount(), 2u); // C and D; B owns the gate already

    EXPECT_EQ(QCoro::waitFor(a), "A");
    QCoreApplication::processEvents();
    EXPECT_EQ(log, (QStringList{"A start", "A end", "B start"})); // B is suspended, C waits

    latchB.open();
    EXPECT_EQ(QCoro::waitFor(b), "B");
    EXPECT_EQ(QCoro::waitFor(c), "C");
    EXPECT_EQ(QCoro::waitFor(d), "D");
    EXPECT_EQ(log, (QStringList{"A start", "A end", "B start", "B end", "C start", "C end",
                                "D start", "D end"}));
    EXPECT_FALSE(gate.isBusy());
    EXPECT_EQ(gate.waiterCount(), 0u);
}

TEST(AsyncSerialGate, BodiesThatSuspendOnWorkerThreadsNeverOverlap) {
    AsyncSerialGate gate;
    std::atomic<int> inside = 0;
    std::atomic<int> maxInside = 0;
    std::vector<QCoro::Task<int>> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(gate.run([&, i]() -> QCoro::Task<int> {
            maxInside = std::max(maxInside.load(), ++inside);
            QFuture<int> square = QtConcurrent::run([i] {
                QThread::msleep(2);
                return i * i;
            });
            const int result = co_await square;
            --inside;
            co_return result;
        }));
    }
    for (int i = 0; i < int(tasks.size()); ++i)
        EXPECT_EQ(QCoro::waitFor(tasks[i]), i * i);
    EXPECT_EQ(maxInside.load(), 1);
    EXPECT_FALSE(gate.isBusy());
}

TEST(AsyncSerialGate, VoidBodiesAndCopiesShareOneGate) {
    AsyncSerialGate gate;
    AsyncSerialGate copy = gate;
    Latch latch;
    int done = 0;
    auto first = gate.run([&]() -> QCoro::Task<void> {
        co_await latch.wait();
        ++done;
    });
    auto second = copy.run([&]() -> QCoro::Task<void> {
        EXPECT_EQ(done, 1);
        ++done;
        co_return;
    });
    EXPECT_EQ(copy.waiterCount(), 1u);
    latch.open();
    QCoro::waitFor(second);
    EXPECT_EQ(done, 2);
}
