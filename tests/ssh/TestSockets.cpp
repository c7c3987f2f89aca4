/*
 * Socket helpers for tests: an echo server with one thread per connection, blocking loopback
 * connect, send and receive helpers, a background thread that notices descriptors closed or reused
 * under their owner, and /proc and ss queries for open descriptors, listening ports and the sshd
 * processes serving this process. In EchoServer, the acceptor thread and the serving threads share
 * the counters and the connection list, and the destructor stops them in a set order.
 * DescriptorWitness checks in a loop until it is destroyed, and firstSpoiled reads its first
 * report under the mutex.
 */
#include "TestSockets.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace vorn::test {

EchoServer::EchoServer(bool closeOnFirstRead) : closeOnFirstRead_(closeOnFirstRead) {
    // listenLoopback writes the port the system picked into port_.
    listener_ = listenLoopback(port_);
    acceptor_ = std::thread([this] {
        for (;;) {
            const int fd = accept(listener_, nullptr, nullptr);
            // A connection accepted after stopping_ is set is closed, not served.
            if (fd < 0 || stopping_) {
                if (fd >= 0)
                    close(fd);
                return;
            }
            ++accepted_;
            // The destructor walks connections_ and threads_, so they change only under this lock.
            std::lock_guard lock(mutex_);
            connections_.push_back(fd);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

EchoServer::~EchoServer() {
    stopping_ = true;
    // Shutting the listener down makes the blocked accept fail, so the acceptor can be joined;
    // joining it before taking the lock means no thread is added while the lists are walked.
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    std::lock_guard lock(mutex_);
    // Each shutdown wakes its serve thread with recv returning 0; descriptors are closed only
    // after the joins, so no thread uses a number that might already be reused.
    for (int fd : connections_)
        shutdown(fd, SHUT_RDWR);
    for (auto& thread : threads_)
        thread.join();
    for (int fd : connections_)
        close(fd);
}

// Echoes each chunk back until error, end of stream or a failed send. With closeOnFirstRead_, the
// first chunk is counted but not echoed.
void EchoServer::serve(int fd) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // A zero read caused by the destructor's shutdown is not counted as the peer closing.
            if (n == 0 && !stopping_)
                ++peerClosed_;
            return;
        }
        receivedBytes_ += n;
        if (closeOnFirstRead_) {
            shutdown(fd, SHUT_RDWR);
            return;
        }
        if (!sendAll(fd, QByteArray::fromRawData(buffer, n)))
            return;
    }
}

// The address is zeroed, so port 0 is bound and the system picks one; port is only written, never
// read.
int listenLoopback(quint16& port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 64);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

// The timeouts make later blocking recv and send calls on fd give up after timeoutSeconds. Returns
// -1, with fd closed, if connect fails.
int connectLoopback(quint16 port, int timeoutSeconds) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{timeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. Partial
// sends continue from the offset, and EINTR is retried.
bool sendAll(int fd, const QByteArray& data) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n =
            send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Each recv asks for at most the bytes still missing, so nothing past size is consumed: for
// 100000, the first read takes at most 65536 and the next at most 34464. End of stream, error or
// timeout returns fewer bytes.
QByteArray receive(int fd, qsizetype size) {
    QByteArray received;
    char buffer[64 * 1024];
    while (received.size() < size) {
        const ssize_t n =
            recv(fd, buffer, std::min<size_t>(sizeof buffer, size_t(size - received.size())), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received.append(buffer, n);
    }
    return received;
}

// True on orderly close or reset. A received byte is consumed and gives false, as does any other
// error such as a timeout.
bool closedByPeer(int fd) {
    char byte;
    for (;;) {
        const ssize_t n = recv(fd, &byte, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
}

DescriptorWitness::DescriptorWitness() : thread_([this] { run(); }) {}

DescriptorWitness::~DescriptorWitness() {
    stopping_ = true;
    thread_.join();
}

QString DescriptorWitness::firstSpoiled() const {
    std::lock_guard lock(mutex_);
    return first_;
}

// Holds a few pipes open and checks every one each round: both ends must still have their inodes,
// and a byte must round-trip. The ends are non-blocking, so a replaced descriptor fails instead of
// hanging.
void DescriptorWitness::run() {
    struct Pipe {
        int ends[2];
        ino_t inodes[2];
    };
    const auto inode = [](int fd) -> ino_t {
        struct stat status {};
        return fstat(fd, &status) == 0 ? status.st_ino : 0;
    };
    const auto intact = [&](const Pipe& pipe, char byte) {
        char read = 0;
        return inode(pipe.ends[0]) == pipe.inodes[0] && inode(pipe.ends[1]) == pipe.inodes[1] &&
               write(pipe.ends[1], &byte, 1) == 1 && ::read(pipe.ends[0], &read, 1) == 1 &&
               read == byte;
    };
    std::deque<Pipe> held;
    // Only changes the byte from round to round; wrapping is harmless.
    char counter = 0;
    while (!stopping_) {
        Pipe pipe{};
        if (pipe2(pipe.ends, O_NONBLOCK | O_CLOEXEC) != 0)
            continue;
        pipe.inodes[0] = inode(pipe.ends[0]);
        pipe.inodes[1] = inode(pipe.ends[1]);
        held.push_back(pipe);
        ++counter;
        std::erase_if(held, [&](const Pipe& one) {
            if (intact(one, counter))
                return false;
            ++spoiled_;
            std::lock_guard lock(mutex_);
            if (first_.isEmpty())
                first_ = QStringLiteral("pipe %1, %2 was closed or replaced under its owner")
                             .arg(one.ends[0])
                             .arg(one.ends[1]);
            // A spoiled pipe's numbers may now belong to other code, so closing them here would
            // close its descriptors.
            return true; // forgotten, not closed
        });
        // After the push, the oldest pipe is closed once there are more than 8, so 8 stay held.
        if (held.size() > 8) {
            close(held.front().ends[0]);
            close(held.front().ends[1]);
            held.pop_front();
        }
    }
    for (const Pipe& pipe : held) {
        close(pipe.ends[0]);
        close(pipe.ends[1]);
    }
}

int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                   .size());
}

QSet<quint16> listeningPorts() {
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-Hltnp")});
    ss.waitForFinished(10000);
    const QString marker = QStringLiteral("pid=%1,").arg(getpid());
    QSet<quint16> ports;
    for (const QString& line : QString::fromUtf8(ss.readAllStandardOutput()).split(u'\n')) {
        if (!line.contains(marker))
            continue;
        const QStringList fields = line.simplified().split(u' ');
        if (fields.size() >= 4)
            ports.insert(fields[3].section(u':', -1).toUShort());
    }
    return ports;
}

namespace {

struct TcpEntry {
    quint16 localPort;
    quint16 remotePort;
    QString inode;
};

// The header line is skipped. Addresses are hex "address:port", so "0100007F:1F90" gives port
// 8080. Field 9 is the socket inode. Only the IPv4 table is read.
QList<TcpEntry> tcpEntries() {
    QFile file(QStringLiteral("/proc/net/tcp"));
    QList<TcpEntry> entries;
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QStringList lines = QString::fromLatin1(file.readAll()).split(u'\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList f = lines[i].simplified().split(u' ');
        if (f.size() < 10)
            continue;
        entries.append({quint16(f[1].section(u':', 1).toUInt(nullptr, 16)),
                        quint16(f[2].section(u':', 1).toUInt(nullptr, 16)), f[9]});
    }
    return entries;
}

QSet<QString> socketInodes(const QString& pidDir) {
    QSet<QString> inodes;
    const QDir fds(pidDir + QStringLiteral("/fd"));
    for (const QString& name :
         fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(name));
        // Links look like "socket:[12345]"; the number between the brackets is kept.
        if (target.contains(QStringLiteral("socket:[")))
            inodes.insert(target.section(u'[', 1).chopped(1));
    }
    return inodes;
}

} // namespace

// Our sockets whose remote port is sshdPort give our client ports. Entries bound locally to
// sshdPort with one of those ports as remote are the server ends. Any other process holding such
// an inode is returned. Matching uses ports only, not addresses.
QSet<int> sshdProcessesServingUs(quint16 sshdPort) {
    const QSet<QString> ours = socketInodes(QStringLiteral("/proc/self"));
    const QList<TcpEntry> entries = tcpEntries();
    QSet<quint16> ourClientPorts;
    for (const auto& entry : entries)
        if (entry.remotePort == sshdPort && ours.contains(entry.inode))
            ourClientPorts.insert(entry.localPort);
    QSet<QString> serverInodes;
    for (const auto& entry : entries)
        if (entry.localPort == sshdPort && ourClientPorts.contains(entry.remotePort))
            serverInodes.insert(entry.inode);
    QSet<int> pids;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const int pid = name.toInt(&numeric);
        if (!numeric || pid == getpid())
            continue;
        if (socketInodes(proc.filePath(name)).intersects(serverInodes))
            pids.insert(pid);
    }
    return pids;
}

bool processesGone(const QSet<int>& pids, int seconds) {
    // Polls every 100 ms, seconds * 10 + 1 times: 2 seconds gives 21 checks. An empty set returns
    // true at once.
    for (int waited = 0; waited <= seconds * 10; ++waited) {
        if (std::none_of(pids.begin(), pids.end(), [](int pid) { return kill(pid, 0) == 0; }))
            return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace vorn::test
