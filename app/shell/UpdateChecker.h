#pragma once

#include "core/Result.h"
#include "core/TaskOwner.h"
#include "net/HTTPAccess.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <qcoro/qcorotask.h>

class QWidget;

namespace vorn {

// What a check found: the newest published version and where to get it.
struct UpdateCheckOutcome {
    QString currentVersion;
    QString latestVersion;
    QUrl downloadURL;
    bool isNewer = false;
    bool operator==(const UpdateCheckOutcome&) const = default;
};

struct UpdateCheckError {
    QString message;
    QString userDescription() const { return message; }
    bool operator==(const UpdateCheckError&) const = default;
};

// Checks a signed update feed for a newer version. It installs nothing: it tells the user
// whether a newer version exists and where to get it.
//
// The feed is a JSON object {"payload": base64, "signature": base64}; the signature is the
// Ed25519 signature of the payload bytes, and the payload is a JSON object {"version": text,
// "url": text}. The feed must come over HTTPS and verify with the configured public key.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    // The settings that switch the checker on; without both there is no checker.
    static inline const QString feedURLKey = QStringLiteral("updateFeedURL");
    static inline const QString publicKeyKey =
        QStringLiteral("updatePublicKey"); // base64, 32 bytes

    // `publicKey` is the raw 32-byte Ed25519 key.
    UpdateChecker(QUrl feedURL, QByteArray publicKey, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // A checker from the settings; none while the feed or the key is missing or unusable.
    static std::unique_ptr<UpdateChecker> fromSettings();

    // Whether a check may start now: none is running.
    bool canCheck() const { return !checking_; }

    // Lets the feed come over plain HTTP from the loopback interface (local test feeds only).
    void allowPlainHttpOnLoopback(bool allow) { plainHttpOnLoopback_ = allow; }

    QCoro::Task<Result<UpdateCheckOutcome, UpdateCheckError>> check();
    // A user-initiated check; the answer shows in a message box over `parent`.
    void checkNow(QWidget* parent);

    // Orders dotted version numbers ("1.10.0" after "1.9"); a suffix after "-" is ignored.
    static int compareVersions(const QString& a, const QString& b);
    // The feed's payload once its signature verifies with `publicKey`.
    static Result<UpdateCheckOutcome, UpdateCheckError>
    readFeed(const QByteArray& body, const QByteArray& publicKey, const QString& currentVersion);

signals:
    void canCheckChanged(bool canCheck);

private:
    void setChecking(bool checking);

    QUrl feedURL_;
    QByteArray publicKey_;
    bool plainHttpOnLoopback_ = false;
    bool checking_ = false;
    std::unique_ptr<HTTPAccess> network_;
    TaskOwner tasks_; // a check asked for from the menu
};

} // namespace vorn
