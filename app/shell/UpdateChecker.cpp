/*
 * Fetches a signed update feed, verifies its Ed25519 signature with OpenSSL and compares the
 * signed version with the running one. check runs one fetch at a time, guarded by checking_ and
 * reported through canCheckChanged, and turns each way the transfer can end into either an error
 * message or an outcome. readFeed does the parsing and verifying without any network. checkNow
 * wraps check for the menu: its task lives in tasks_ and its result shows in a non-modal message
 * box.
 */
#include "app/shell/UpdateChecker.h"

#include "ai/BoundedReply.h"

#include "core/AppInfo.h"
#include "core/LogCategory.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkReply>
#include <QSettings>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>

#include <openssl/evp.h>

namespace vorn {

namespace {

// The cap on the feed's body; passing it fails the check with the "larger than 64 KB" message.
constexpr qint64 maxFeedBytes = 64 * 1024;
constexpr int ed25519KeyBytes = 32;
constexpr int transferTimeoutMs = 15000;
// The whole check, however the feed trickles: the transfer timeout restarts on every byte.
constexpr int checkDeadlineMs = 30000;

bool verifyEd25519(const QByteArray& message, const QByteArray& signature,
                   const QByteArray& publicKey) {
    // Ed25519 raw public keys are exactly 32 bytes; any other length fails before OpenSSL is
    // asked.
    if (publicKey.size() != ed25519KeyBytes)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                    static_cast<size_t>(publicKey.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // Ed25519 signs the message itself, so no digest is named and the one-shot EVP_DigestVerify is
    // used instead of update calls.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size())) == 1;
}

QList<int> versionParts(const QString& version) {
    QList<int> parts;
    // Only the part before the first "-" counts, and each dotted field goes through toInt, so a
    // non-numeric field counts as 0. Trailing zeros are dropped so that "1.0" and "1" compare
    // equal. Example: "1.10.0-beta" gives [1, 10].
    for (const QString& part : version.section(QLatin1Char('-'), 0, 0).split(QLatin1Char('.')))
        parts.append(part.trimmed().toInt());
    while (!parts.isEmpty() && parts.last() == 0)
        parts.removeLast();
    return parts;
}

UpdateCheckError failure(const QString& message) {
    return UpdateCheckError{message};
}

} // namespace

UpdateChecker::UpdateChecker(QUrl feedURL, QByteArray publicKey, QObject* parent)
    : QObject(parent), feedURL_(std::move(feedURL)), publicKey_(std::move(publicKey)),
      network_(std::make_unique<HTTPAccess>()) {}

UpdateChecker::~UpdateChecker() = default;

std::unique_ptr<UpdateChecker> UpdateChecker::fromSettings() {
    const QSettings settings;
    // StrictMode rejects malformed addresses, and only an https address with a 32-byte decoded key
    // makes a checker; plain HTTP on loopback needs allowPlainHttpOnLoopback on a checker built
    // directly.
    const QUrl feed(settings.value(feedURLKey).toString().trimmed(), QUrl::StrictMode);
    const QByteArray key = QByteArray::fromBase64(settings.value(publicKeyKey).toByteArray());
    if (!feed.isValid() || feed.scheme() != QLatin1String("https") || key.size() != ed25519KeyBytes)
        return nullptr;
    return std::make_unique<UpdateChecker>(feed, key);
}

int UpdateChecker::compareVersions(const QString& a, const QString& b) {
    const QList<int> left = versionParts(a);
    const QList<int> right = versionParts(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // value(i) returns 0 past the end, so the shorter list is padded with zeros. Example:
        // "1.10.0" against "1.9" is [1, 10] against [1, 9]; at index 1, 10 > 9, which gives 1.
        const int l = left.value(i), r = right.value(i);
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

Result<UpdateCheckOutcome, UpdateCheckError>
UpdateChecker::readFeed(const QByteArray& body, const QByteArray& publicKey,
                        const QString& currentVersion) {
    const QJsonObject envelope = QJsonDocument::fromJson(body).object();
    // With AbortOnBase64DecodingErrors, bad base64 decodes to nothing, and the emptiness test
    // below reports that as an unreadable feed.
    const QByteArray payload =
        QByteArray::fromBase64(envelope.value(QStringLiteral("payload")).toString().toLatin1(),
                               QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray signature =
        QByteArray::fromBase64(envelope.value(QStringLiteral("signature")).toString().toLatin1(),
                               QByteArray::AbortOnBase64DecodingErrors);
    if (payload.isEmpty() || signature.isEmpty())
        return failure(tr("The update feed could not be read."));
    // The payload is parsed only after its signature verifies, so unsigned content never reaches
    // the field parsing.
    if (!verifyEd25519(payload, signature, publicKey))
        return failure(tr("The update feed's signature is not valid. Nothing was changed."));
    const QJsonObject fields = QJsonDocument::fromJson(payload).object();
    const QString latest = fields.value(QStringLiteral("version")).toString();
    const QUrl url(fields.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (latest.isEmpty() || !url.isValid())
        return failure(tr("The update feed could not be read."));
    // isNewer is set only for a strictly higher version; an equal or older feed version counts as
    // up to date.
    return UpdateCheckOutcome{currentVersion, latest, url,
                              compareVersions(latest, currentVersion) > 0};
}

void UpdateChecker::setChecking(bool checking) {
    // canCheckChanged fires only on a real change.
    if (checking_ == checking)
        return;
    checking_ = checking;
    emit canCheckChanged(canCheck());
}

QCoro::Task<Result<UpdateCheckOutcome, UpdateCheckError>> UpdateChecker::check() {
    // Plain http is accepted only when allowed and the host is a loopback address or "localhost".
    // These tests run before checking_ is set, so a refused scheme leaves canCheck unchanged.
    const bool loopback =
        QHostAddress(feedURL_.host()).isLoopback() || feedURL_.host() == QLatin1String("localhost");
    const bool plainAllowed =
        plainHttpOnLoopback_ && loopback && feedURL_.scheme() == QLatin1String("http");
    if (feedURL_.scheme() != QLatin1String("https") && !plainAllowed)
        co_return failure(tr("The update feed must be an https address."));
    if (checking_)
        co_return failure(tr("An update check is already running."));
    // The checker may be destroyed while the reply is awaited; self tells the code after the await
    // whether members may still be touched.
    QPointer<UpdateChecker> self(this);
    setChecking(true);
    QNetworkRequest request(feedURL_);
    request.setTransferTimeout(transferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network_->get(request));
    const std::shared_ptr<BoundedBody> body = readBounded(
        reply.get(), [](int) { return maxFeedBytes; }, std::chrono::milliseconds(checkDeadlineMs));
    co_await qCoro(reply.get()).waitForFinished();
    if (!self) {
        reply.release(); // went with the checker's network access manager
        co_return failure(tr("The update check was cancelled."));
    }
    setChecking(false);
    // The order matters: a timeout comes first, then a capped refusal reports its HTTP status,
    // then a capped answer is reported as too large, and only then are network errors and non-200
    // answers looked at.
    if (body->timedOut)
        co_return failure(
            tr("The update feed did not answer within %1 seconds.").arg(checkDeadlineMs / 1000));
    const QString tooLarge =
        tr("The update feed is larger than %1 KB; it was not read.").arg(maxFeedBytes / 1024);
    // status is 0 when no HTTP status arrived, for example when the connection itself failed.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A refusal cut at the cap is still a refusal.
    if (body->passedCap && status != 0 && status != 200)
        co_return failure(
            tr("The update feed could not be reached: the server answered HTTP %1.").arg(status));
    if (body->passedCap)
        co_return failure(tooLarge);
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        // The transfer timeout ends the reply as "cancelled": say what it was.
        const QString reason =
            reply->error() == QNetworkReply::OperationCanceledError
                ? tr("nothing arrived for %1 seconds").arg(transferTimeoutMs / 1000)
                : reply->errorString();
        qCWarning(VornLog::logger(LogCategory::app)).noquote() << "update check failed:" << reason;
        co_return failure(tr("The update feed could not be reached: %1").arg(reason));
    }
    // The remaining bytes go through the same cap, so the size test is repeated.
    body->readRest(*reply, maxFeedBytes);
    if (body->passedCap)
        co_return failure(tooLarge);
    co_return readFeed(body->bytes, publicKey_, AppInfo::version());
}

namespace {

QCoro::Task<void> checkAndTell(QPointer<UpdateChecker> checker, QPointer<QWidget> parent) {
    if (!checker)
        co_return;
    const Result<UpdateCheckOutcome, UpdateCheckError> outcome = co_await checker->check();
    // The box is parented to `parent` while that still exists (a null QPointer leaves it
    // top-level), and it deletes itself on close.
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(UpdateChecker::tr("Check for Updates"));
    box->setTextFormat(Qt::PlainText);
    if (!outcome) {
        box->setIcon(QMessageBox::Warning);
        box->setText(UpdateChecker::tr("Could not check for updates."));
        box->setInformativeText(outcome.error().userDescription());
    } else if (outcome->isNewer) {
        box->setText(UpdateChecker::tr("%1 %2 is available (you have %3).")
                         .arg(AppInfo::name(), outcome->latestVersion, outcome->currentVersion));
        box->setInformativeText(UpdateChecker::tr("Get it from %1 or through your package manager.")
                                    .arg(outcome->downloadURL.toString()));
    } else {
        box->setText(UpdateChecker::tr("You're up to date."));
        box->setInformativeText(UpdateChecker::tr("%1 %2 is the newest version.")
                                    .arg(AppInfo::name(), outcome->currentVersion));
    }
    // Shown without waiting: no nested event loop inside a coroutine.
    box->open();
}

} // namespace

void UpdateChecker::checkNow(QWidget* parent) {
    // A request made while a check runs is ignored; tasks_ owns the running task.
    if (canCheck())
        tasks_.start(checkAndTell(this, parent));
}

} // namespace vorn
