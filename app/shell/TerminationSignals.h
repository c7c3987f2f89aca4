#pragma once

#include <QObject>

#include <array>
#include <csignal>

class QSocketNotifier;

namespace vorn {

// The signals that ask the program to end (SIGTERM: the desktop's logout or the service manager
// stopping the session; SIGHUP: the terminal went; SIGINT: Ctrl+C in it), heard on the GUI thread
// so the program can quit as its Quit command does. Each is caught once: a second one of the same
// kind gets the default action and ends the program at once, as it would without this. A signal
// the program was started with ignored (`nohup`, a background job of a script) stays ignored.
//
// One instance at a time (the handlers are the process's); destroying it puts back the actions
// it found.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    static constexpr std::array caught{SIGTERM, SIGHUP, SIGINT};

    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    // Emitted on the thread that made the object, once per signal caught.
    void received(int signal);

private:
    void readPending();

    QSocketNotifier* notifier_ = nullptr; // child
    int readEnd_ = -1;
    int writeEnd_ = -1;
    // The action each caught signal had before, and whether this object replaced it.
    std::array<struct sigaction, caught.size()> saved_{};
    std::array<bool, caught.size()> replaced_{};
};

} // namespace vorn
