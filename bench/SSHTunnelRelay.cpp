// Throughput of the SSH tunnel's relay: 8 MB echoed through a tunnel to the test sshd on loopback
// and back. Needs the VORN_TEST_SSH_* variables of scripts/servers/sshd.sh (source its env file).
#include "ssh/SSHTunnel.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vorn;

namespace {

// Each iteration sends and expects back this many bytes.
constexpr qsizetype payloadSize = 8 * 1024 * 1024;

// A one-connection echo server on 127.0.0.1; its port is set before the thread starts.
struct Echo {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    quint16 port = 0;
    std::thread thread;

    // Binds to port 0 on loopback, so the kernel picks a free port, which getsockname reads back.
    // The port is known before the thread starts, so the tunnel can target it right after
    // construction.
    Echo() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 8);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        thread = std::thread([this] {
            for (;;) {
                // accept fails once the destructor shuts the listener down, and that ends the
                // thread.
                const int fd = accept(listener, nullptr, nullptr);
                if (fd < 0)
                    return;
                char buffer[64 * 1024];
                ssize_t n;
                // Echoes until the peer closes or an error occurs. A partial send ends the
                // connection.
                while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
                    if (send(fd, buffer, size_t(n), MSG_NOSIGNAL) != n)
                        break;
                close(fd);
            }
        });
    }
    // shutdown comes first so that the blocked accept returns and join can finish. The listener is
    // closed only after the thread has stopped using it.
    ~Echo() {
        shutdown(listener, SHUT_RDWR);
        thread.join();
        close(listener);
    }
};

// Runs the task on a nested event loop. If the task completes before exec, the result is already
// set and exec is skipped, since quit before exec would not stop the loop.
template <class T> T await(QCoro::Task<T>&& task) {
    std::optional<T> result;
    QEventLoop loop;
    auto run = [&]() -> QCoro::Task<void> {
        auto value = co_await std::move(task);
        result.emplace(std::move(value));
        loop.quit();
    };
    auto running = run();
    if (!result)
        loop.exec();
    return std::move(*result);
}

void BM_SSHTunnelEcho(benchmark::State& state) {
    const QString port = qEnvironmentVariable("VORN_TEST_SSH_PORT");
    // Without the test sshd's port, the run is skipped rather than failed.
    if (port.isEmpty()) {
        state.SkipWithError("needs VORN_TEST_SSH_* from scripts/servers/sshd.sh");
        return;
    }
    Echo echo;
    SSHConfig ssh;
    ssh.enabled = true;
    ssh.host = qEnvironmentVariable("VORN_TEST_SSH_HOST");
    ssh.port = port.toInt();
    ssh.username = qEnvironmentVariable("VORN_TEST_SSH_USER");
    ssh.authMethod = SSHAuthMethod::privateKey;
    ssh.privateKeyPath = qEnvironmentVariable("VORN_TEST_SSH_KEY_ED25519");
    // The tunnel forwards to the echo server's port on 127.0.0.1.
    SSHTunnel tunnel(ssh, std::nullopt, QStringLiteral("127.0.0.1"), echo.port,
                     qEnvironmentVariable("VORN_TEST_SSH_KNOWN_HOSTS"));
    const auto endpoint = await(tunnel.start());
    // A tunnel that fails to start skips the benchmark with the error's user-facing text.
    if (!endpoint) {
        state.SkipWithError(endpoint.error().userDescription().toStdString().c_str());
        return;
    }
    const QByteArray payload(payloadSize, 'x');
    for (auto _ : state) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(endpoint->port);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Sending happens on its own thread while this thread drains the echo. Writing all 8 MiB
        // before reading could fill the socket buffers in both directions and stall.
        std::thread writer([&] {
            qsizetype sent = 0;
            while (sent < payload.size()) {
                const ssize_t n = send(fd, payload.constData() + sent,
                                       size_t(payload.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += n;
            }
        });
        qsizetype received = 0;
        char buffer[64 * 1024];
        // Reads until the full payload has come back, or the connection ends or fails.
        while (received < payloadSize) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received += n;
        }
        writer.join();
        close(fd);
        // Any shortfall is reported instead of being counted as throughput.
        if (received != payloadSize)
            state.SkipWithError("short echo");
    }
    // Counts one direction only: 8 MiB per iteration, although the same bytes also travel back.
    state.SetBytesProcessed(state.iterations() * payloadSize);
    // The tunnel is stopped only after every iteration has closed its connection.
    QCoro::waitFor(tunnel.stop());
}

} // namespace

// Wall-clock time is used because the work happens on other threads and in the sshd process, not
// on this thread's CPU.
BENCHMARK(BM_SSHTunnelEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the tunnel's operations are awaited on an event loop
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
