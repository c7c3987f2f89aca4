#include "app/shell/TerminationSignals.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Whether the process's action for `signal` is to ignore it, and whether it catches it, as the
// kernel lists them in /proc/PID/status.
struct Dispositions {
    bool ignored = false;
    bool caught = false;
};

Dispositions dispositions(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    Dispositions found;
    if (!status.open(QIODevice::ReadOnly))
        return found;
    const quint64 bit = quint64(1) << (signal - 1);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigIgn:"))
            found.ignored = line.mid(7).trimmed().toULongLong(nullptr, 16) & bit;
        else if (line.startsWith("SigCgt:"))
            found.caught = line.mid(7).trimmed().toULongLong(nullptr, 16) & bit;
    }
    return found;
}

// The built program, run as a child with a settings folder of its own, offscreen, with no desktop
// bus, and `ignore` set to be ignored as `nohup` or a script's background job leave it.
class ProgramRun {
public:
    explicit ProgramRun(std::optional<int> ignore) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        const QString home = folder_.path();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        // Whatever this test process was started with, only `ignore` is ignored.
        process_.setChildProcessModifier([ignore] {
            for (const int signal : {SIGTERM, SIGHUP, SIGINT})
                ::signal(signal, signal == ignore ? SIG_IGN : SIG_DFL);
        });
        process_.start(QStringLiteral(VORN_PROGRAM), {});
    }
    ~ProgramRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    // Up: it catches SIGTERM, which it does from just before its window shows (a start on a
    // busy machine may take a while).
    bool waitUntilUp() {
        return process_.waitForStarted() &&
               test::waitUntil(
                   [this] {
                       return running() && dispositions(process_.processId(), SIGTERM).caught;
                   },
                   30000);
    }
    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    void send(int signal) { ::kill(static_cast<pid_t>(process_.processId()), signal); }
    // Whether it ended within `milliseconds`.
    bool ends(int milliseconds) {
        return test::waitUntil([this] { return !running(); }, milliseconds);
    }
    bool endedWithStatusZero() const {
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }

private:
    QTemporaryDir folder_;
    QProcess process_;
};

// Records the signals a test's own handler was called for.
volatile std::sig_atomic_t ownHandlerCalls = 0;
void ownHandler(int) {
    ownHandlerCalls = ownHandlerCalls + 1;
}

// Puts back the process's action for a signal when the test ends.
class KeptAction {
public:
    explicit KeptAction(int signal) : signal_(signal) { ::sigaction(signal, nullptr, &before_); }
    ~KeptAction() { ::sigaction(signal_, &before_, nullptr); }
    KeptAction(const KeptAction&) = delete;
    KeptAction& operator=(const KeptAction&) = delete;

private:
    int signal_;
    struct sigaction before_ {};
};

struct sigaction actionOf(int signal) {
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    return action;
}

} // namespace

// A signal the program was started with ignored stays ignored: the program runs on (no quit, no
// rolled-back transaction); one it was not started with ignored quits it as the Quit command does,
// with status 0.
TEST(TerminationSignals, TheProgramQuitsOnlyOnTheSignalsItWasNotStartedIgnoring) {
    const struct {
        const char* how;
        std::optional<int> ignored;
    } starts[] = {
        {"nohup: SIGHUP ignored", SIGHUP},
        {"a script's background job: SIGINT ignored", SIGINT},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.how);
        ProgramRun program(start.ignored);
        ASSERT_TRUE(program.waitUntilUp());
        EXPECT_TRUE(dispositions(program.pid(), *start.ignored).ignored);
        program.send(*start.ignored);
        if (program.ends(1000)) {
            ADD_FAILURE() << "the ignored signal ended the program";
            continue;
        }
        program.send(SIGTERM);
        ASSERT_TRUE(program.ends(10000));
        EXPECT_TRUE(program.endedWithStatusZero());
    }
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        ProgramRun program(std::nullopt);
        ASSERT_TRUE(program.waitUntilUp());
        program.send(signal);
        ASSERT_TRUE(program.ends(10000));
        EXPECT_TRUE(program.endedWithStatusZero());
    }
}

// In the process itself: an ignored signal is left ignored, and the catcher's end puts back the
// action it found, also after a signal was caught (which leaves the default action in place).
TEST(TerminationSignals, KeepsAnIgnoredSignalAndPutsBackWhatItFound) {
    const KeptAction keptHangUp(SIGHUP);
    const KeptAction keptTerm(SIGTERM);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGTERM, ownHandler);
    ownHandlerCalls = 0;
    {
        TerminationSignals catcher;
        QList<int> received;
        QObject::connect(&catcher, &TerminationSignals::received,
                         [&](int signal) { received.append(signal); });
        EXPECT_EQ(actionOf(SIGHUP).sa_handler, SIG_IGN);
        EXPECT_NE(actionOf(SIGTERM).sa_handler, ownHandler);

        std::raise(SIGHUP);
        std::raise(SIGTERM);
        EXPECT_TRUE(test::waitUntil([&] { return !received.isEmpty(); }));
        EXPECT_FALSE(test::waitUntil([&] { return received.size() > 1; }, 200));
        EXPECT_EQ(received, QList<int>{SIGTERM});
        EXPECT_EQ(actionOf(SIGTERM).sa_handler, SIG_DFL); // caught once
    }
    EXPECT_EQ(actionOf(SIGHUP).sa_handler, SIG_IGN);
    EXPECT_EQ(actionOf(SIGTERM).sa_handler, ownHandler);
    EXPECT_EQ(ownHandlerCalls, 0);
}
