#pragma once

#include <QObject>

class QSocketNotifier;

namespace vorn {

// The signals that ask the program to end (SIGTERM: the desktop's logout or the service manager
// stopping the session; SIGHUP: the terminal went; SIGINT: Ctrl+C in it), heard on the GUI thread
// so the program can quit as its Quit command does. Each is caught once: a second one of the same
// kind ends the program at once, as it would without this.
//
// One instance at a time (the handlers are the process's); destroying it puts back the default
// actions.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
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
};

} // namespace vorn
