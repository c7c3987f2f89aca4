/*
 * The constructor binds a loopback listener and starts one acceptor thread. Each accepted client
 * gets a fresh connection to the target port and one relay per direction. A relay is a reader
 * thread and a writer thread sharing a Queue: the reader stamps each chunk with its due time, and
 * the writer sleeps until then and sends it. End of stream passes through the same queue, so one
 * side's close reaches the other only after everything already read has gone out. The destructor
 * stops accepting, shuts the links so blocked threads wake, joins them, and only then closes the
 * sockets.
 */
#pragma once

// A TCP proxy on loopback that holds every chunk it relays for a fixed time in each direction, so
// a connection through it sees a round trip of twice that delay: a slow link, for tests and
// benchmarks. It runs on threads of its own, so the delay holds whatever the event loop does.
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {

class DelayingProxy {
public:
    DelayingProxy(quint16 targetPort, std::chrono::microseconds oneWayDelay)
        : targetPort_(targetPort), delay_(oneWayDelay) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // When bind or listen fails, the constructor returns early: port stays 0 and no acceptor
        // runs, so a port of 0 marks a proxy that cannot be used.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 16) != 0)
            return;
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~DelayingProxy() {
        stopping_ = true;
        // Shutting the listener down wakes the acceptor blocked in accept, which then gets an
        // error or sees stopping_ and returns.
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (acceptor_.joinable())
            acceptor_.join();
        // Shutting both ends makes every reader's blocked read return, which closes its queue and
        // lets its writer finish.
        for (const auto& link : links_) {
            shutdown(link->client, SHUT_RDWR);
            shutdown(link->server, SHUT_RDWR);
        }
        for (std::thread& thread : threads_)
            thread.join();
        // Descriptors are closed only after every thread is joined, so no thread can read or write
        // a number that has been reused.
        for (const auto& link : links_) {
            close(link->client);
            close(link->server);
        }
    }
    DelayingProxy(const DelayingProxy&) = delete;
    DelayingProxy& operator=(const DelayingProxy&) = delete;

    quint16 port() const { return port_; }

private:
    struct Link {
        int client = -1;
        int server = -1;
    };
    // One direction: what was read, and when it may be written.
    struct Queue {
        std::mutex lock;
        std::condition_variable ready;
        std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> chunks;
        bool closed = false;
    };

    void acceptLoop() {
        for (;;) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0 || stopping_)
                return;
            const int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(targetPort_);
            if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(client);
                close(server);
                continue;
            }
            // TCP_NODELAY keeps small protocol messages from being held back by Nagle's algorithm
            // on top of the intended delay.
            const int one = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto link = std::make_shared<Link>(Link{client, server});
            links_.push_back(link);
            relay(client, server);
            relay(server, client);
        }
    }

    void relay(int from, int to) {
        auto queue = std::make_shared<Queue>();
        threads_.emplace_back([this, from, queue] {
            char buffer[65536];
            for (;;) {
                const ssize_t got = read(from, buffer, sizeof buffer);
                std::lock_guard locker(queue->lock);
                if (got <= 0) {
                    queue->closed = true;
                    queue->ready.notify_one();
                    return;
                }
                // Each chunk is due at its read time plus the delay. With 20 ms, a chunk read at
                // t=100 ms goes out at 120 ms. Because the delay is constant, due times in a queue
                // never decrease, so sending them in order keeps each one on time.
                queue->chunks.emplace_back(std::chrono::steady_clock::now() + delay_,
                                           std::string(buffer, size_t(got)));
                queue->ready.notify_one();
            }
        });
        threads_.emplace_back([from, to, queue] {
            for (;;) {
                std::unique_lock locker(queue->lock);
                queue->ready.wait(locker, [&] { return queue->closed || !queue->chunks.empty(); });
                // Waking to an empty queue means the reader has closed and everything it read has
                // been sent, so the end of stream is passed on as a half-close.
                if (queue->chunks.empty()) {
                    shutdown(to, SHUT_WR);
                    return;
                }
                auto [due, bytes] = std::move(queue->chunks.front());
                queue->chunks.pop_front();
                // The lock is released before sleeping, so the reader can keep queuing chunks in
                // the meantime.
                locker.unlock();
                std::this_thread::sleep_until(due);
                for (size_t sent = 0; sent < bytes.size();) {
                    // A peer that closed its end is an error here, not a signal that ends the
                    // process.
                    const ssize_t wrote =
                        send(to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                    if (wrote <= 0) {
                        // Once the receiving side is gone, shutting down the source ends the
                        // reader's read, which closes this direction.
                        shutdown(from, SHUT_RDWR);
                        return;
                    }
                    sent += size_t(wrote);
                }
            }
        });
    }

    quint16 targetPort_;
    std::chrono::microseconds delay_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::shared_ptr<Link>> links_;
    std::vector<std::thread> threads_; // touched by the acceptor only, joined after it ends
};

} // namespace vorn::test
