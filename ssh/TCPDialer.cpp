/*
 * Opens the outgoing TCP connection for an SSH session so that another thread can cut the setup
 * short. dial() first tries the host as a numeric address. If that fails as a name, it runs
 * getaddrinfo on a detached thread and waits on an eventfd, then tries each address with a share
 * of one deadline. Every wait polls both the socket or lookup and the eventfd wake_, which
 * interrupt() makes readable for good. The connected socket is duplicated into watched_ under
 * lock_, so interrupt() can shut it down until endWatch() closes the copy.
 */
#include "ssh/TCPDialer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vorn {
namespace {

struct AddressesDeleter {
    // getaddrinfo hands out a linked list, so the whole list must go back through freeaddrinfo,
    // not delete.
    void operator()(addrinfo* found) const { freeaddrinfo(found); }
};
using Addresses = std::unique_ptr<addrinfo, AddressesDeleter>;

// A name lookup running on a thread of its own: getaddrinfo cannot be interrupted, so the dial
// stops waiting for it instead. Whichever of the two lets go last frees it.
struct Lookup {
    std::mutex lock;
    Addresses found;
    int status = 0;
    // Written once by the lookup thread and polled by dial(); if eventfd fails it is negative and
    // dial() reports a resolve failure without starting the thread.
    int done = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    Lookup() = default;
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;
    ~Lookup() {
        if (done >= 0)
            close(done);
    }
};

int lookUp(const QByteArray& host, const QByteArray& port, int flags, Addresses& found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    const int status = getaddrinfo(host.constData(), port.constData(), &hints, &list);
    // On failure `found` is left empty, so callers can test either the status or the pointer.
    found.reset(status == 0 ? list : nullptr);
    return status;
}

QString resolveFailure(const QString& host, int status) {
    return QStringLiteral("Failed to resolve hostname ") + host + QStringLiteral(" (") +
           QString::fromUtf8(gai_strerror(status)) + u')';
}

QString timedOut(const QString& host) {
    return QStringLiteral("Timeout connecting to ") + host;
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    // The clamp keeps poll's int timeout in range, and a passed deadline gives 0, which waitFor
    // treats as timed out. For example, 1500 ms left gives 1500, and 20 ms past the deadline gives
    // 0.
    return int(std::clamp<long long>(left, 0, 1 << 30));
}

} // namespace

TCPDialer::TCPDialer() : wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TCPDialer::~TCPDialer() {
    // Only the duplicate is closed here; the socket dial() returned stays the caller's.
    endWatch();
    if (wake_ >= 0)
        close(wake_);
}

void TCPDialer::interrupt() {
    std::lock_guard locker(lock_);
    interrupted_ = true;
    const quint64 one = 1;
    // wake_ is never read back, so it stays readable: every later waitFor returns at once with
    // interrupted.
    [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
    // The descriptor is ours, so it cannot have been closed and reused under us; shutting it
    // down reaches the socket the library reads.
    if (watched_ >= 0)
        shutdown(watched_, SHUT_RDWR);
}

bool TCPDialer::interrupted() const {
    std::lock_guard locker(lock_);
    return interrupted_;
}

void TCPDialer::endWatch() {
    std::lock_guard locker(lock_);
    if (watched_ >= 0)
        close(watched_);
    watched_ = -1;
}

TCPDialer::Wait TCPDialer::waitFor(int fd, short events,
                                   std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
        // The flag is checked before each poll as well, since an interrupt that comes before the
        // wait must not be slept through.
        if (interrupted())
            return Wait::interrupted;
        pollfd fds[2] = {{fd, events, 0}, {wake_, POLLIN, 0}};
        const int timeoutMs = millisecondsUntil(deadline);
        if (timeoutMs == 0)
            return Wait::timedOut;
        // A poll that returns 0 finds no revents, so the loop runs again and the recomputed
        // timeout of 0 reports timedOut. An EINTR retries with the time that is left.
        const int ready = poll(fds, 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wait::failed;
        }
        // The wake descriptor is checked first, so an interrupt wins even when the awaited
        // descriptor is ready in the same poll.
        if (fds[1].revents)
            return Wait::interrupted;
        if (fds[0].revents)
            return Wait::ready;
    }
}

Result<int, QString> TCPDialer::dial(const QString& host, int port,
                                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (interrupted() || wake_ < 0)
        return interruptedText;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);

    Addresses found;
    // The numeric-only lookup never touches the network; only EAI_NONAME, meaning the host is a
    // name, leads to the threaded lookup. Other errors fall through to resolveFailure below.
    int status = lookUp(name, service, AI_NUMERICHOST | AI_NUMERICSERV, found);
    if (status == EAI_NONAME) {
        auto lookup = std::make_shared<Lookup>();
        if (lookup->done < 0)
            return resolveFailure(host, EAI_SYSTEM);
        // The lambda holds its own shared_ptr to lookup, so a dial that gave up on a time-out or
        // interrupt leaves the thread writing into live memory.
        auto run = [lookup, name, service] {
            Addresses addresses;
            const int result = lookUp(name, service, AI_NUMERICSERV, addresses);
            {
                std::lock_guard locker(lookup->lock);
                lookup->found = std::move(addresses);
                lookup->status = result;
            }
            const quint64 one = 1;
            [[maybe_unused]] const auto written = write(lookup->done, &one, sizeof one);
        };
        try {
            std::thread(run).detach();
        } catch (const std::system_error&) {
            run(); // no thread to be had: this one waits for the lookup
        }
        switch (waitFor(lookup->done, POLLIN, deadline)) {
        case Wait::ready:
            break;
        case Wait::interrupted:
            return interruptedText;
        case Wait::timedOut:
            return timedOut(host);
        case Wait::failed:
            return resolveFailure(host, EAI_SYSTEM);
        }
        // After ready the thread has already stored its result under this lock before signalling
        // done.
        std::lock_guard locker(lookup->lock);
        status = lookup->status;
        found = std::move(lookup->found);
    }
    if (status != 0 || !found)
        return resolveFailure(host, status);
    std::vector<const addrinfo*> addresses;
    for (const addrinfo* address = found.get(); address; address = address->ai_next)
        addresses.push_back(address);
    return connectToAny(addresses, host, deadline);
}

Result<int, QString> TCPDialer::dial(const QString& host, const QList<QByteArray>& addresses,
                                     int port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (interrupted() || wake_ < 0)
        return interruptedText;
    const QByteArray service = QByteArray::number(port);
    // Keeps each addrinfo list alive until connectToAny returns, because `all` holds pointers into
    // them.
    std::vector<Addresses> lists;
    std::vector<const addrinfo*> all;
    for (const QByteArray& address : addresses) {
        Addresses found;
        const int status = lookUp(address, service, AI_NUMERICHOST | AI_NUMERICSERV, found);
        if (status != 0 || !found)
            return resolveFailure(host, status);
        for (const addrinfo* one = found.get(); one; one = one->ai_next)
            all.push_back(one);
        lists.push_back(std::move(found));
    }
    return connectToAny(all, host, deadline);
}

// Each address in turn, as ssh tries them, each with an even share of the time left, so that one
// that never answers leaves time for the next; the last failure is the one told.
Result<int, QString> TCPDialer::connectToAny(const std::vector<const addrinfo*>& addresses,
                                             const QString& host,
                                             std::chrono::steady_clock::time_point deadline) {
    // With no addresses, the loop never runs and this time-out text is the result.
    QString failure = timedOut(host);
    for (size_t i = 0; i < addresses.size(); ++i) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return timedOut(host);
        // With 9 s left and 3 addresses, the first gets 3 s; if it is refused after 1 s, the next
        // gets 8 s / 2 = 4 s.
        const auto share = (deadline - now) / long(addresses.size() - i);
        auto connected = connectTo(*addresses[i], host, now + share);
        if (connected)
            return connected;
        failure = connected.error();
        // An interrupt ends the whole dial instead of trying the remaining addresses.
        if (failure == interruptedText)
            break;
    }
    return failure;
}

Result<int, QString> TCPDialer::connectTo(const addrinfo& address, const QString& host,
                                          std::chrono::steady_clock::time_point deadline) {
    const int fd = socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QString::fromUtf8(strerror(errno));
    const auto fail = [fd](QString reason) -> Result<int, QString> {
        close(fd);
        return reason;
    };
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        // A non-blocking connect usually returns EINPROGRESS. The outcome then comes from waiting
        // for writability and reading SO_ERROR.
        if (errno != EINPROGRESS)
            return fail(QString::fromUtf8(strerror(errno)));
        switch (waitFor(fd, POLLOUT, deadline)) {
        case Wait::ready:
            break;
        case Wait::interrupted:
            return fail(interruptedText);
        case Wait::timedOut:
            return fail(timedOut(host));
        case Wait::failed:
            return fail(QString::fromUtf8(strerror(errno)));
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0)
            return fail(QString::fromUtf8(strerror(error)));
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    std::lock_guard locker(lock_);
    // Checked again under lock_ because an interrupt after the connect completed would otherwise
    // find no watched_ socket to shut down.
    if (interrupted_)
        return fail(interruptedText);
    watched_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return fd;
}

} // namespace vorn
