#include "ssh/TCPDialer.h"

#include "support/QtPrinters.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vorn;
using namespace std::chrono_literals;

namespace {

// A listening socket on a loopback address at `port` (0: one the system picks), with `backlog`.
int listenOn(const char* address, quint16 port, int backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    inet_pton(AF_INET, address, &where.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

quint16 portOf(int fd) {
    sockaddr_in where{};
    socklen_t length = sizeof where;
    getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
    return ntohs(where.sin_port);
}

// An address that never answers, as one behind a firewall that drops packets: a listener whose
// queue is full (one connection waits in it), so the kernel drops every further SYN.
class BlackHole {
public:
    explicit BlackHole(const char* address, quint16 port = 0)
        : listener_(listenOn(address, port, 0)) {
        if (listener_ < 0)
            return;
        sockaddr_in where{};
        socklen_t length = sizeof where;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length);
        waiting_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(waiting_, reinterpret_cast<sockaddr*>(&where), sizeof where);
    }
    ~BlackHole() {
        if (waiting_ >= 0)
            close(waiting_);
        if (listener_ >= 0)
            close(listener_);
    }
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    bool ok() const { return listener_ >= 0 && waiting_ >= 0; }
    quint16 port() const { return portOf(listener_); }

private:
    int listener_ = -1;
    int waiting_ = -1;
};

} // namespace

// A name may resolve to several addresses; the first of them never answering must not use up the
// time the others have. Here 127.0.0.2 never answers and 127.0.0.1 listens, on the same port.
TEST(TCPDialer, AnAddressThatNeverAnswersLeavesTimeForTheNext) {
    std::unique_ptr<BlackHole> hole;
    int listening = -1;
    for (int attempt = 0; attempt < 20 && listening < 0; ++attempt) {
        hole = std::make_unique<BlackHole>("127.0.0.2");
        ASSERT_TRUE(hole->ok());
        listening = listenOn("127.0.0.1", hole->port(), 8);
    }
    ASSERT_GE(listening, 0);
    const quint16 port = hole->port();

    TCPDialer dialer;
    QElapsedTimer clock;
    clock.start();
    auto dialled = dialer.dial("gateway", {"127.0.0.2", "127.0.0.1"}, port, 2s);
    const qint64 took = clock.elapsed();
    ASSERT_TRUE(dialled) << dialled.error().toStdString();
    EXPECT_GE(took, 900) << "the first address was given up too early";
    EXPECT_LT(took, 1900);
    const int accepted = accept(listening, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    close(accepted);
    close(*dialled);
    dialer.endWatch();

    // Both never answer: the whole time is spent once, not once for each.
    std::unique_ptr<BlackHole> other;
    for (int attempt = 0; attempt < 20 && !(other && other->ok()); ++attempt) {
        hole = std::make_unique<BlackHole>("127.0.0.2");
        ASSERT_TRUE(hole->ok());
        other = std::make_unique<BlackHole>("127.0.0.1", hole->port());
    }
    ASSERT_TRUE(other->ok());
    clock.restart();
    auto timedOut = dialer.dial("gateway", {"127.0.0.2", "127.0.0.1"}, other->port(), 1s);
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error(), "Timeout connecting to gateway");
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_LT(clock.elapsed(), 1900);

    // A refusal costs nothing: the next address gets the whole time left, not half of it.
    close(listening);
    hole.reset();
    other.reset();
    BlackHole last("127.0.0.1");
    ASSERT_TRUE(last.ok());
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in refusing{};
    refusing.sin_family = AF_INET;
    refusing.sin_port = htons(last.port());
    inet_pton(AF_INET, "127.0.0.2", &refusing.sin_addr);
    ASSERT_NE(::connect(probe, reinterpret_cast<sockaddr*>(&refusing), sizeof refusing), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    close(probe);
    clock.restart();
    auto next = dialer.dial("gateway", {"127.0.0.2", "127.0.0.1"}, last.port(), 2s);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), "Timeout connecting to gateway");
    EXPECT_GE(clock.elapsed(), 1900) << "the address after the refusal had less than the time left";
    EXPECT_LT(clock.elapsed(), 2900);
}

// An interrupt ends the dial on the address it waits for; the others are not tried.
TEST(TCPDialer, InterruptEndsTheDialAtOnce) {
    BlackHole first("127.0.0.2");
    ASSERT_TRUE(first.ok());
    TCPDialer dialer;
    std::thread interrupter([&] {
        std::this_thread::sleep_for(200ms);
        dialer.interrupt();
    });
    QElapsedTimer clock;
    clock.start();
    auto dialled = dialer.dial("gateway", {"127.0.0.2", "127.0.0.1"}, first.port(), 10s);
    interrupter.join();
    ASSERT_FALSE(dialled);
    EXPECT_EQ(dialled.error(), TCPDialer::interruptedText);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(dialer.dial("gateway", {"127.0.0.1"}, first.port(), 1s).error(),
              TCPDialer::interruptedText);
}
