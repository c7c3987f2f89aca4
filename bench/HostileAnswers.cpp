// Bounded work against a peer that answers with a gigabyte, measured with the program's own
// clients and models over loopback; the peer runs on a thread of its own and sends as fast as the
// client takes.
//
// Memory/<client>/<status>: peak resident growth (VmHWM after the peak is reset) while the update
//   check, the model list, the embeddings request and the AI stream read a 1 GB body of that
//   status; peer_sent_mb is what left the peer before the client closed.
// Assistant/<shape>: the assistant panel over the assistant model streaming a 1 GB answer, Stop
//   pressed after 2 s if it still streams (the model cuts an answer at a million characters).
//   longest_stall_ms is the longest gap of a 5 ms timer on the GUI thread from the request to the
//   end, longest_busy_ms the most CPU time the GUI thread spent within one such gap (the part of a
//   stall that is the program's own work, not a wait for a loaded machine); stop_ms the time from
//   the press at 2 s to the stream's end. Shapes: pieces - 200-character
//   pieces without a line break; one_line - no line feed at all in the body; prose - 200-character
//   pieces with a line break every 80 characters; _paced - sent at 100 KB a second; pieces_near_cap
//   - sent at 450 KB a second, so that Stop meets a line of about 750,000 characters.
#include "ai/AIClient.h"
#include "app/assistant/AIAssistantModel.h"
#include "app/assistant/AISettingsModel.h"
#include "app/assistant/AssistantPanelView.h"
#include "app/shell/Features.h"
#include "app/shell/UpdateChecker.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "embeddings/EmbeddingsClient.h"
#include "net/HTTPAccess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace vorn;

namespace {

constexpr qint64 gigabyte = qint64(1024) * 1024 * 1024;

// Answers every request with one head and `total` bytes made of `unit` repeated, then closes;
// stops when the client closes first.
class FloodPeer {
public:
    // At most `rate` bytes a second when given.
    FloodPeer(int status, QByteArray unit, qint64 rate = 0)
        : status_(status), unit_(std::move(unit)), rate_(rate) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FloodPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path));
    }
    double sentMB() const { return double(sent_) / (1024 * 1024); }

private:
    void serve() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0)
                return;
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, got);
            }
            const QByteArray head = "HTTP/1.1 " + QByteArray::number(status_) +
                                    " X\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                                    QByteArray::number(total_) + "\r\nConnection: close\r\n\r\n";
            ::send(client, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
            QByteArray block;
            while (block.size() < (rate_ > 0 ? 4 * 1024 : 256 * 1024))
                block += unit_;
            qint64 left = total_;
            while (left > 0) {
                const ssize_t wrote =
                    ::send(client, block.constData(), size_t(std::min<qint64>(left, block.size())),
                           MSG_NOSIGNAL);
                if (wrote <= 0)
                    break;
                left -= wrote;
                sent_ += wrote;
                if (rate_ > 0)
                    std::this_thread::sleep_for(
                        std::chrono::microseconds(wrote * 1'000'000 / rate_));
            }
            ::close(client);
        }
    }

    int status_;
    QByteArray unit_;
    qint64 rate_;
    qint64 total_ = gigabyte;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<qint64> sent_{0};
    std::thread thread_;
};

qint64 procStatus(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

template <class T> T await(QCoro::Task<T>&& task) {
    std::optional<T> result;
    QEventLoop loop;
    auto finish = [&]() -> QCoro::Task<void> {
        result.emplace(co_await std::move(task));
        loop.quit();
    };
    auto running = finish();
    if (!result)
        loop.exec();
    return std::move(*result);
}

QCoro::Task<int> drain(std::unique_ptr<AIStream> stream) {
    int pieces = 0;
    while (co_await stream->next())
        ++pieces;
    co_return pieces;
}

enum class Client { updateCheck, modelList, embeddings, aiStream };

void Memory(benchmark::State& state, Client client, int status) {
    FloodPeer peer(status, QByteArray(1024, 'u'));
    HTTPAccess network;
    double growth = 0;
    for (auto _ : state) {
        resetPeak();
        const qint64 before = procStatus("VmRSS:");
        switch (client) {
        case Client::updateCheck: {
            UpdateChecker checker(peer.url(QStringLiteral("/feed")), QByteArray(32, 'k'));
            checker.allowPlainHttpOnLoopback(true);
            benchmark::DoNotOptimize(await(checker.check()));
            break;
        }
        case Client::modelList:
            benchmark::DoNotOptimize(await(AIClient(network).listModels(
                AIProvider::openAICompatible(peer.url(QStringLiteral("/v1")), "m"), "k")));
            break;
        case Client::embeddings:
            benchmark::DoNotOptimize(
                await(EmbeddingsClient({peer.url(QStringLiteral("/v1")), QStringLiteral("m"),
                                        QStringLiteral("k"), std::nullopt, 30},
                                       network)
                          .embed(QStringLiteral("text"))));
            break;
        case Client::aiStream:
            benchmark::DoNotOptimize(await(drain(AIClient(network).stream(
                AIProvider::openAICompatible(peer.url(QStringLiteral("/v1")), "m"),
                {{AIMessage::Role::user, "q"}}, QStringLiteral("k")))));
            break;
        }
        growth = double(procStatus("VmHWM:") - before) / (1024 * 1024);
    }
    state.counters["peak_growth_mb"] = growth;
    state.counters["peer_sent_mb"] = peer.sentMB();
}

// CPU time the calling thread has used.
qint64 threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

QByteArray event(const QByteArray& content) {
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}\n\n";
}

void Assistant(benchmark::State& state, QByteArray unit, qint64 rate) {
    FloodPeer peer(200, std::move(unit), rate);
    double longest = 0;
    double busiest = 0;
    double stopMs = 0;
    double growth = 0;
    for (auto _ : state) {
        QTemporaryDir root;
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
        AppModel app(AppModel::Options{root.path() + QStringLiteral("/Vorn"),
                                       QStringLiteral("dev.vorn.bench.") +
                                           QUuid::createUuid().toString(QUuid::Id128)});
        registerFeatures(app.extensions());
        AISettingsModel& settings = app.aiSettings();
        settings.setKind(AISettingsModel::ProviderKind::openAICompatible);
        settings.setBaseURL(peer.url(QStringLiteral("/v1")).toString());
        settings.setModel(QStringLiteral("m"));
        ConnectionConfig config;
        config.id = QUuid::createUuid();
        config.name = QStringLiteral("bench");
        config.host = QStringLiteral("127.0.0.1");
        WorkspaceModel workspace(config, std::nullopt, &app);
        workspace.newQueryTab();
        AIAssistantModel* assistant = AIAssistantModel::of(workspace);
        AssistantPanelView panel(assistant);
        panel.resize(AssistantPanelView::panelWidth, 800);
        panel.show();
        QApplication::processEvents();

        resetPeak();
        const qint64 before = procStatus("VmRSS:");
        assistant->setDraftRequest(QStringLiteral("a long answer"));
        assistant->run(AIAssistantModel::Action::draftSQL);
        assistant->confirmConsent();
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 worst = 0;
        qint64 lastBusy = threadCpuMs();
        qint64 busiestGap = 0;
        qint64 pressed = -1;
        qint64 stopped = -1;
        QTimer tick;
        QEventLoop loop;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last);
            const qint64 busy = threadCpuMs();
            busiestGap = std::max(busiestGap, busy - lastBusy);
            lastBusy = busy;
            last = now;
            if (pressed < 0 && now >= 2000 && assistant->isStreaming()) {
                // Pressed at 2 s: the wait for the GUI thread to take the press counts too.
                pressed = 2000;
                panel.stopButton()->click();
            }
            if (!assistant->isStreaming() && stopped < 0) {
                stopped = now;
                QTimer::singleShot(500, &loop, &QEventLoop::quit); // what follows the end too
            }
        });
        tick.start(5);
        loop.exec();
        longest = double(worst);
        busiest = double(busiestGap);
        stopMs = pressed < 0 ? 0 : double(stopped - pressed);
        growth = double(procStatus("VmHWM:") - before) / (1024 * 1024);
        state.counters["answer_chars"] = double(assistant->preview().size());
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["longest_busy_ms"] = busiest;
    state.counters["stop_ms"] = stopMs;
    state.counters["peak_growth_mb"] = growth;
}

void registerAll() {
    const struct {
        const char* name;
        Client client;
    } clients[] = {{"UpdateCheck", Client::updateCheck},
                   {"ModelList", Client::modelList},
                   {"Embeddings", Client::embeddings},
                   {"AIStream", Client::aiStream}};
    for (const auto& c : clients)
        for (const int status : {200, 401, 407, 500})
            benchmark::RegisterBenchmark(
                (std::string("Memory/") + c.name + "/" + std::to_string(status)).c_str(),
                [client = c.client, status](benchmark::State& state) {
                    Memory(state, client, status);
                })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
    const QByteArray piece(200, 'x');
    QByteArray prose;
    for (int i = 0; i < 200; ++i)
        prose += (i % 80 == 79) ? "\\n" : "x";
    // Paced: 100 KB a second, so the answer still streams when Stop is pressed.
    const struct {
        const char* name;
        QByteArray unit;
        qint64 rate;
    } shapes[] = {{"pieces", event(piece), 0},
                  {"pieces_paced", event(piece), 100 * 1024},
                  {"pieces_near_cap", event(piece), 450 * 1024},
                  {"one_line", QByteArray(1024, 'y'), 0},
                  {"prose", event(prose), 0},
                  {"prose_paced", event(prose), 100 * 1024}};
    for (const auto& s : shapes)
        benchmark::RegisterBenchmark((std::string("Assistant/") + s.name).c_str(),
                                     [unit = s.unit, rate = s.rate](benchmark::State& state) {
                                         Assistant(state, unit, rate);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
}

} // namespace

int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    qunsetenv(AISettingsModel::mockStreamVariable);
    QApplication app(argc, argv);
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
