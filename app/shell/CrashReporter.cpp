/*
 * Turns crashes into stored reports in two steps. At startup, crash files left in the report
 * directory by earlier runs are parsed, scrubbed into CrashReports and saved atomically as the
 * JSON store. Afterwards the signal and terminate handlers are installed for this run. The
 * handlers only use buffers that installCrashHandlers filled in beforehand, namely the file path
 * and a text header, together with raw write calls. They write a "vorn-crash 1" file of key=value
 * lines followed by a "frames" section, which parseCrashFile reads back on the next start.
 * startRun fixes the order: collect, install, then consume the recovery flag.
 */
#include "app/shell/CrashReporter.h"

#include "app/workspace/Telemetry.h"

#include "core/AppInfo.h"
#include "core/LogCategory.h"
#include "security/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QSysInfo>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace vorn {

namespace {

constexpr char crashFileMagic[] = "vorn-crash 1\n";
// Each of these receives onFatalSignal; SIGABRT also covers std::abort from onTerminate.
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int maxFrames = 64;
constexpr std::size_t alternateStackSize = 64 * 1024;

// What the handlers need, prepared while the process is healthy: a crash handler may only make
// async-signal-safe calls, so it cannot format, allocate or ask Qt anything. Signal handlers are
// process-wide by nature; this state is made once and never freed.
struct CrashCapture {
    char path[4096] = {};
    char header[1024] = {};
    std::size_t headerLength = 0;
    // Set by the first handler that starts writing; any later or nested crash writes nothing.
    std::atomic<bool> writing{false};
};

CrashCapture* capture = nullptr;

void writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        // On an error or no progress the rest is dropped; a crash handler has no better recovery.
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void writeText(int fd, const char* text) {
    writeAll(fd, text, std::strlen(text));
}

void writeNumber(int fd, int value) {
    char digits[16];
    // Digits are filled in from the end of the buffer: -42 gives "2", then "4", then "-", and the
    // written span starts at the last one.
    std::size_t at = sizeof digits;
    unsigned magnitude =
        value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0 && at > 1);
    if (value < 0)
        digits[--at] = '-';
    writeAll(fd, digits + at, sizeof digits - at);
}

// Writes the report once per process, whichever of the handlers comes first.
void writeCrashFile(int signal, const char* exceptionType) {
    if (!capture || capture->writing.exchange(true))
        return;
    // The file is truncated so a leftover file with this path holds only this crash; 0600 keeps it
    // readable by the owner alone.
    const int fd = ::open(capture->path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeAll(fd, capture->header, capture->headerLength);
    writeText(fd, "signal=");
    writeNumber(fd, signal);
    writeText(fd, "\n");
    if (exceptionType) {
        writeText(fd, "exceptionType=");
        writeText(fd, exceptionType);
        writeText(fd, "\n");
    }
    writeText(fd, "frames\n");
    void* frames[maxFrames];
    const int count = ::backtrace(frames, maxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

void onFatalSignal(int signal, siginfo_t*, void*) {
    writeCrashFile(signal, nullptr);
    // SA_RESETHAND has put the default action back; the signal is blocked while this handler
    // runs, so the process dies of it as soon as the handler returns.
    ::raise(signal);
}

void onTerminate() {
    // Reported as SIGABRT with the "terminate" type; when abort raises SIGABRT next, writing is
    // already set, so the signal handler adds no second report.
    writeCrashFile(SIGABRT, "terminate");
    std::abort();
}

void copyInto(char* target, std::size_t capacity, const QByteArray& text) {
    // Longer text is cut at capacity - 1 bytes, so the target always ends in a NUL; capacity must
    // be at least 1.
    const std::size_t length = std::min<std::size_t>(capacity - 1, text.size());
    std::memcpy(target, text.constData(), length);
    target[length] = '\0';
}

} // namespace

CrashReporter::CrashReporter(std::optional<QString> directory, QObject* parent)
    : QObject(parent), directory_(directory.value_or(defaultDirectory())) {
    // Reports hold call stacks and versions: for the user's eyes only, like the data folder.
    QDir().mkpath(directory_);
    QFile::setPermissions(directory_,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The store file gets owner-only read and write, like the directory.
    QFile::setPermissions(filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A store that cannot be read or parsed leaves store_ empty, and the next save replaces the
    // file.
    if (auto loaded = CrashReportStore::fromJsonBytes(file.readAll()))
        store_ = std::move(loaded).value();
}

QString CrashReporter::defaultDirectory() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    const QString directory = base + QStringLiteral("/VornDB");
    QDir().mkpath(directory); // a failure shows later, when a save fails
    return directory;
}

QString CrashReporter::filePath() const {
    return QDir(directory_).filePath(QLatin1String(fileName));
}

bool CrashReporter::consumeRecoveryFlag() {
    const bool pending = store_.consumePendingRecovery();
    didRecoverFromCrash_ = pending;
    // Saving right away clears the flag on disk, so the next start does not report the same
    // recovery again.
    if (pending)
        save();
    return pending;
}

void CrashReporter::didReceive(const QList<RawCrashDiagnostic>& diagnostics) {
    if (diagnostics.isEmpty())
        return;
    for (const RawCrashDiagnostic& diagnostic : diagnostics)
        store_.record(CrashReport::scrubbing(diagnostic, QUuid::createUuid(),
                                             QDateTime::currentDateTimeUtc()));
    save();
}

void CrashReporter::save() const {
    // The store in memory stays as it is; the next save tries again.
    if (const auto error = AtomicFile::write(filePath(), store_.toJsonBytes(),
                                             QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        qCWarning(VornLog::logger(LogCategory::app)).noquote()
            << "cannot save crash reports:" << error->reason;
}

std::optional<RawCrashDiagnostic> CrashReporter::parseCrashFile(const QByteArray& text) {
    // Only files written by writeCrashFile are accepted.
    if (!text.startsWith(crashFileMagic))
        return std::nullopt;
    RawCrashDiagnostic diagnostic;
    QJsonArray frames;
    bool inFrames = false;
    const QList<QByteArray> lines = text.mid(qsizetype(std::strlen(crashFileMagic))).split('\n');
    // Lines before "frames" are key=value pairs, and unknown keys are ignored. Every non-empty
    // line after "frames" is one stack frame, "=" signs included.
    for (const QByteArray& line : lines) {
        if (inFrames) {
            if (!line.isEmpty())
                frames.append(QString::fromUtf8(line));
            continue;
        }
        if (line == "frames") {
            inFrames = true;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals);
        const QString value = QString::fromUtf8(line.mid(equals + 1));
        if (key == "appVersion")
            diagnostic.appVersion = value;
        else if (key == "osVersion")
            diagnostic.osVersion = value;
        else if (key == "signal")
            diagnostic.signal = value;
        else if (key == "exceptionType")
            diagnostic.exceptionType = value;
    }
    // A file without a signal line is treated as no report at all.
    if (!diagnostic.signal)
        return std::nullopt;
    diagnostic.callStackJSON = QJsonDocument(QJsonObject{{QStringLiteral("frames"), frames}})
                                   .toJson(QJsonDocument::Compact);
    return diagnostic;
}

void CrashReporter::collectPendingCrashes() {
    QDir directory(directory_);
    // QDir::Time sorts newest first, so Reversed records the oldest crash first.
    const QStringList names = directory.entryList({QStringLiteral("crash-*.txt")}, QDir::Files,
                                                  QDir::Time | QDir::Reversed);
    QList<RawCrashDiagnostic> diagnostics;
    for (const QString& name : names) {
        QFile file(directory.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // At most 256 KiB is read, so a huge file still yields its header and first frames.
        if (auto diagnostic = parseCrashFile(file.read(256 * 1024)))
            diagnostics.append(*diagnostic);
        file.close();
        // Every file that could be opened is removed, parsed or not, so no file is reported twice;
        // a file that cannot be opened stays for a later run.
        file.remove();
    }
    didReceive(diagnostics);
}

void CrashReporter::installCrashHandlers(const QString& directory) {
    // Each call points the path and header at this process and directory, but the handlers, the
    // alternate stack and the unwinder warm-up are set up only on the first call.
    const bool first = capture == nullptr;
    if (first)
        capture = new CrashCapture;
    const QString path = QDir(directory).filePath(
        QStringLiteral("crash-%1.txt").arg(QCoreApplication::applicationPid()));
    copyInto(capture->path, sizeof capture->path, QFile::encodeName(path));
    const QByteArray header = QByteArray(crashFileMagic) +
                              "appVersion=" + AppInfo::version().toUtf8() +
                              "\nosVersion=" + QSysInfo::prettyProductName().toUtf8() + '\n';
    copyInto(capture->header, sizeof capture->header, header);
    capture->headerLength = std::strlen(capture->header);
    if (!first)
        return;

    // backtrace() loads its unwinder on first use, which allocates: do that now, not in a crash.
    void* frames[1];
    ::backtrace(frames, 1);

    // A stack overflow leaves no stack to run the handler on.
    stack_t stack{};
    stack.ss_sp = std::malloc(alternateStackSize); // lives for the whole process
    stack.ss_size = alternateStackSize;
    if (stack.ss_sp)
        ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    // SA_ONSTACK runs the handler on the alternate stack, and SA_RESETHAND restores the default
    // action so that the raise in onFatalSignal ends the process.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : fatalSignals)
        ::sigaction(signal, &action, nullptr);
    std::set_terminate(onTerminate);
}

void CrashReporter::startRun(bool capture, Telemetry& telemetry) {
    // Crashes of earlier runs become reports now; this run's are caught from here on.
    collectPendingCrashes();
    if (capture)
        installCrashHandlers(directory());
    // The recovery is recorded in telemetry only when the flag was pending, and
    // consumeRecoveryFlag clears it.
    if (consumeRecoveryFlag())
        telemetry.gate().record(TelemetryEvent::crashedLastSessionRecovered());
}

} // namespace vorn
