#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <mutex>
#include <thread>

namespace vorn::test {

// An SSH server on 127.0.0.1 that lets nobody in and keeps every authentication request it
// received, with the password as the client sent it: what a server would learn from a client.
// Its Ed25519 host key is listed in knownHostsFile().
class RecordingSSHPeer {
public:
    struct Attempt {
        QString method; // "none", "password", "publickey", "keyboard-interactive"
        QString user;
        QString password; // password attempts only
    };

    RecordingSSHPeer();
    ~RecordingSSHPeer();
    RecordingSSHPeer(const RecordingSSHPeer&) = delete;
    RecordingSSHPeer& operator=(const RecordingSSHPeer&) = delete;

    bool isListening() const { return listener_ >= 0; }
    quint16 port() const { return port_; }
    QString knownHostsFile() const { return folder_.filePath(QStringLiteral("known_hosts")); }
    QList<Attempt> attempts() const;
    // Writes a new Ed25519 private key, encrypted with the passphrase, readable by its owner
    // only; its path, or empty on failure.
    QString writeClientKey(const QString& passphrase) const;
    // The passwords of every password attempt so far.
    QStringList passwords() const;

private:
    void serve();
    void record(Attempt attempt);

    QTemporaryDir folder_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    QList<Attempt> attempts_;
    std::thread thread_;
};

} // namespace vorn::test
