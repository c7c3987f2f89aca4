#include "app/shell/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vorn {

namespace {

// What the handler reaches without the program's objects: the end of the pipe it writes to (-1:
// none) and how many handlers are inside it now, so that teardown closes the descriptor only
// once no handler, on any thread, can still write to it (or to whatever reuses its number).
// Lock-free atomics are safe to use in a handler.
std::atomic<int> handlerWriteEnd{-1};
std::atomic<int> handlersInside{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onTerminationSignal(int signal) {
    const int saved = errno;
    handlersInside.fetch_add(1);
    if (const int end = handlerWriteEnd.load(); end >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        [[maybe_unused]] const auto written = ::write(end, &number, 1);
    }
    handlersInside.fetch_sub(1);
    errno = saved;
}

bool ignored(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return; // no pipe: the signals keep their actions
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    handlerWriteEnd.store(writeEnd_);
    notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < caught.size(); ++i) {
        // Whoever started the program chose to ignore it: it does not end the program.
        if (::sigaction(caught[i], nullptr, &saved_[i]) != 0 || ignored(saved_[i]))
            continue;
        replaced_[i] = ::sigaction(caught[i], &action, nullptr) == 0;
    }
}

TerminationSignals::~TerminationSignals() {
    if (!notifier_)
        return;
    // After a signal was caught its action is the default: the one found is put back either way.
    for (std::size_t i = 0; i < caught.size(); ++i)
        if (replaced_[i])
            ::sigaction(caught[i], &saved_[i], nullptr);
    // A handler already running, on another thread, may still hold the descriptor.
    handlerWriteEnd.store(-1);
    while (handlersInside.load() > 0)
        std::this_thread::yield();
    delete notifier_;
    ::close(readEnd_);
    ::close(writeEnd_);
}

void TerminationSignals::readPending() {
    unsigned char number = 0;
    while (::read(readEnd_, &number, 1) == 1)
        emit received(number);
}

} // namespace vorn
