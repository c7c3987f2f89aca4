/*
 * EmbeddingsClient builds one OpenAI-style embeddings POST, sends it through a Qt network manager
 * inside a coroutine, and turns the reply into one vector of doubles or an EmbeddingsError.
 * request() checks the URL and the key policy and writes the JSON body by hand. send() posts that
 * body and caps the reply's size and total duration through signal handlers that set local flags,
 * then sorts the outcome into transport failures and bodies. parseSingle() reads a 2xx body as
 * embeddings and any other body as the provider's message, an HTML page title or the body's start.
 * vectorText() writes a vector as a pgvector literal, and its helpers pick integer, fixed or
 * scientific notation for each component.
 */
#include "embeddings/EmbeddingsClient.h"

#include "core/JSONString.h"
#include "core/ServiceFailureText.h"
#include "core/UnicodeText.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <charconv>
#include <cmath>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace vorn {

namespace {

// Only 2xx counts as success; status 0, which send() uses when no HTTP status arrived, is never a
// success.
bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

// One element that is not a JSON number, such as a string or null, rejects the whole vector; an
// empty array gives an empty list.
std::optional<QList<double>> numbers(const QJsonValue& value) {
    if (!value.isArray())
        return std::nullopt;
    QList<double> result;
    const QJsonArray array = value.toArray();
    result.reserve(array.size());
    for (const QJsonValue& component : array) {
        if (!component.isDouble())
            return std::nullopt;
        result.append(component.toDouble());
    }
    return result;
}

// "index": missing or null counts as 0; anything but a whole number makes the reply malformed.
std::optional<double> itemIndex(const QJsonObject& item) {
    const QJsonValue index = item.value(QLatin1String("index"));
    if (index.isUndefined() || index.isNull())
        return 0.0;
    if (!index.isDouble())
        return std::nullopt;
    const double value = index.toDouble();
    // Fractions such as 1.5 are rejected, as are magnitudes beyond about 9.2e18 (near the signed
    // 64-bit range); negative whole numbers pass.
    if (value != std::trunc(value) || std::fabs(value) > 9.2e18)
        return std::nullopt;
    return value;
}

Result<QList<double>, EmbeddingsError> parseSuccess(const QByteArray& data) {
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject() || !document.object().value(QLatin1String("data")).isArray())
        return EmbeddingsError::malformedResponse();
    const QJsonArray items = document.object().value(QLatin1String("data")).toArray();
    std::optional<QList<double>> chosen;
    double chosenIndex = 0;
    // Every item is read, so a broken one anywhere makes the whole reply malformed.
    for (const QJsonValue& value : items) {
        if (!value.isObject())
            return EmbeddingsError::malformedResponse();
        const QJsonObject item = value.toObject();
        const std::optional<double> index = itemIndex(item);
        std::optional<QList<double>> embedding = numbers(item.value(QLatin1String("embedding")));
        if (!index || !embedding)
            return EmbeddingsError::malformedResponse();
        // The item with the smallest index wins, and on a tie the first one seen stays; indices 2,
        // 0, 0 pick the second item.
        if (!chosen || *index < chosenIndex) {
            chosen = std::move(embedding);
            chosenIndex = *index;
        }
    }
    // Only an empty "data" array gets here, because a reply without the array was already rejected
    // as malformed.
    if (!chosen)
        return EmbeddingsError::emptyResponse();
    return std::move(*chosen);
}

// {"error": {"message": ..., "type": ..., "code": ...}}: each a string or null when present.
std::optional<QString> objectFormMessage(const QJsonObject& body) {
    const QJsonValue error = body.value(QLatin1String("error"));
    if (!error.isObject())
        return std::nullopt;
    const QJsonObject detail = error.toObject();
    // A present field of the wrong type, such as a numeric "code", makes the object form unusable;
    // parseSingle then falls through to the page title or the body start.
    for (const char* member : {"message", "type", "code"}) {
        const QJsonValue field = detail.value(QLatin1String(member));
        if (!field.isUndefined() && !field.isNull() && !field.isString())
            return std::nullopt;
    }
    const QJsonValue message = detail.value(QLatin1String("message"));
    if (!message.isString())
        return std::nullopt;
    return message.toString();
}

QString bodyStart(const QByteArray& data) {
    const QByteArray start = data.left(EmbeddingsClient::shownBodyBytes);
    const QString text = QString::fromUtf8(start);
    // A character cut at the limit (or any other invalid byte) leaves nothing readable.
    return text.toUtf8() == start ? text : QString();
}

EmbeddingsError transportError(const QNetworkReply& reply) {
    // send() returns before this for a reply it aborted over size or its total deadline, so a
    // cancelled reply here is reported as timed out.
    switch (reply.error()) {
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return EmbeddingsError::transport(QStringLiteral("The request timed out."));
    case QNetworkReply::InsecureRedirectError:
        return EmbeddingsError::transport(
            QStringLiteral("The endpoint redirected to another address; the request was not "
                           "sent there."));
    case QNetworkReply::HostNotFoundError:
        return EmbeddingsError::transport(ServiceFailureText::hostNotFound(reply.url().host()));
    case QNetworkReply::ConnectionRefusedError:
        return EmbeddingsError::transport(ServiceFailureText::connectionRefused(reply.url()));
    default:
        return EmbeddingsError::transport(reply.errorString());
    }
}

// Shortest text that reads back as the same double, in the given notation.
QString shortest(double value, std::chars_format format) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString componentText(double value) {
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    const double magnitude = std::fabs(value);
    // Whole values below 1e15 print as integers: 3.0 gives 3 and -2.0 gives -2.
    if (value == std::trunc(value) && magnitude < 1e15)
        return QString::number(static_cast<qint64>(value)); // negative zero gives 0
    // Otherwise 0.00001 becomes 1e-05, 0.5 stays 0.5, and 1e15 or more goes to scientific
    // notation.
    if (magnitude < 1e-4 || magnitude >= 1e15)
        return shortest(value, std::chars_format::scientific);
    return shortest(value, std::chars_format::fixed);
}

} // namespace

QString EmbeddingsError::userDescription() const {
    switch (kind_) {
    case Kind::provider:
        return QStringLiteral("Endpoint error (%1): ").arg(status_) + text_;
    case Kind::httpStatus:
        return QStringLiteral("HTTP %1").arg(status_) +
               (text_.isEmpty() ? QString() : QStringLiteral(": ") + text_);
    case Kind::emptyResponse:
        return QStringLiteral("The endpoint returned no embedding.");
    case Kind::malformedResponse:
        return QStringLiteral("The endpoint's response was not OpenAI-compatible.");
    // The figure is derived from maxReplyBytes, which gives 16.
    case Kind::responseTooLarge:
        return QStringLiteral("The endpoint's response was larger than %1 MB.")
            .arg(EmbeddingsClient::maxReplyBytes / (1024 * 1024));
    case Kind::refused:
    case Kind::transport:
        return text_;
    }
    return text_;
}

EmbeddingsClient::EmbeddingsClient(Configuration configuration, HTTPAccess& network)
    : configuration_(std::move(configuration)), network_(&network) {}

bool EmbeddingsClient::isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl EmbeddingsClient::embeddingsURL(const QUrl& baseURL) {
    QUrl url = baseURL;
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("embeddings"), QUrl::TolerantMode);
    return url;
}

Result<EmbeddingsClient::Request, EmbeddingsError>
EmbeddingsClient::request(const QStringList& inputs, const Configuration& configuration) {
    const QUrl& base = configuration.baseURL;
    const QString scheme = base.scheme().toLower();
    // The URL is checked before anything is built, so an unusable URL never yields a request.
    if (!base.isValid() || base.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return EmbeddingsError::refused(
            QStringLiteral("The endpoint URL must be an http or https address."));
    // The policy looks only at the scheme and host: https always passes, http passes only to a
    // loopback host, and without a key any http host passes.
    if (configuration.apiKey && scheme == QLatin1String("http") && !isLoopbackHost(base.host()))
        return EmbeddingsError::refused(
            QStringLiteral("An API key is sent only over https; use plain http only for an "
                           "endpoint on this computer."));

    QNetworkRequest request(embeddingsURL(base));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // The header is always sent; without a key it carries the placeholder token.
    request.setRawHeader("Authorization",
                         "Bearer " +
                             configuration.apiKey.value_or(QStringLiteral("unused")).toUtf8());
    // Seconds become rounded milliseconds, so 30 gives 30000. This is Qt's idle transfer timeout,
    // and send() multiplies it into the total deadline.
    request.setTransferTimeout(static_cast<int>(std::lround(configuration.timeout * 1000)));
    // The key goes to the origin the user named and nowhere else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);

    // Written by hand to keep the members in this order.
    QByteArray body = "{\"model\":" + jsonString(configuration.model).toUtf8() + ",\"input\":[";
    // Inputs are joined with commas inside the array: model m, input a and dimensions 256 give
    // {"model":"m","input":["a"],"dimensions":256}.
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        if (i > 0)
            body += ',';
        body += jsonString(inputs[i]).toUtf8();
    }
    body += ']';
    if (configuration.dimensions)
        body += ",\"dimensions\":" + QByteArray::number(*configuration.dimensions);
    body += '}';
    return Request{std::move(request), std::move(body)};
}

QCoro::Task<Result<QList<double>, EmbeddingsError>> EmbeddingsClient::embed(QString text) const {
    // embed always sends exactly one input; a refused request returns its error without touching
    // the network.
    auto built = request(QStringList{text}, configuration_);
    if (!built)
        co_return built.error();
    auto result = co_await send(network_, std::move(built).value());
    co_return result;
}

QCoro::Task<Result<QList<double>, EmbeddingsError>>
EmbeddingsClient::send(QPointer<QNetworkAccessManager> network, Request request) {
    if (!network)
        co_return EmbeddingsError::transport(QStringLiteral("The request was cancelled."));
    // Outlive the reply, whose signals set them.
    bool tooLarge = false;
    bool timedOut = false;
    QByteArray errorStart; // the start of a refusal too large to keep whole
    // The reply is owned here and deleted when the coroutine ends, which also deletes the deadline
    // timer parented to it.
    std::unique_ptr<QNetworkReply> reply(network->post(request.request, request.body));
    QNetworkReply* raw = reply.get();
    // Read only once it finished: it may hold up to the cap and the byte that passes it.
    raw->setReadBufferSize(maxReplyBytes + 1);
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [raw, &tooLarge, &errorStart](qint64 got) {
                         // The first shownBodyBytes are peeked before the abort, because a
                         // refusal's message is later parsed from them alone.
                         if (got > maxReplyBytes && !tooLarge) {
                             tooLarge = true;
                             errorStart = raw->peek(shownBodyBytes);
                             raw->abort();
                         }
                     });
    // The transfer timeout restarts on every byte: a peer that trickles meets this instead.
    auto* deadline = new QTimer(raw);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, raw, [raw, &timedOut] {
        timedOut = true;
        raw->abort();
    });
    // The default 30 s idle timeout gives a 120 s deadline from sending, which fires even while
    // bytes keep arriving.
    deadline->start(std::chrono::milliseconds(
        std::lround(request.request.transferTimeout() * totalTimeoutFactor)));
    co_await qCoro(raw).waitForFinished();
    // This is checked first because the abort leaves a cancel error that would otherwise read as a
    // plain time-out.
    if (timedOut)
        co_return EmbeddingsError::transport(
            QStringLiteral("The endpoint did not finish its answer within %1 seconds.")
                .arg(std::lround(request.request.transferTimeout() * totalTimeoutFactor / 1000.0)));
    if (tooLarge) {
        // Status 0 means no status line had arrived, so only the size is reported.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A refusal says what it is, however long its body.
        if (status != 0 && !isSuccess(status))
            co_return parseSingle(errorStart, status);
        co_return EmbeddingsError::responseTooLarge();
    }
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A refused redirect still carries the 3xx status; it is the transport's refusal that counts.
    if (reply->error() == QNetworkReply::InsecureRedirectError ||
        (!statusValue.isValid() && reply->error() != QNetworkReply::NoError))
        co_return transportError(*reply);
    // With no status and no error, 0 goes to parseSingle and is read as a non-2xx reply.
    const int status = statusValue.isValid() ? statusValue.toInt() : 0;
    if (isSuccess(status) && reply->error() != QNetworkReply::NoError)
        co_return transportError(*reply); // the connection broke inside the body
    // At most maxReplyBytes are read; a non-2xx reply whose connection broke still has its partial
    // body searched for a message.
    const QByteArray body = reply->read(maxReplyBytes);
    co_return parseSingle(body, status);
}

Result<QList<double>, EmbeddingsError> EmbeddingsClient::parseSingle(const QByteArray& data,
                                                                     int status) {
    if (isSuccess(status))
        return parseSuccess(data);
    // Two JSON error shapes are tried in order: the object form, then a bare string under "error".
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (document.isObject()) {
        const QJsonObject body = document.object();
        if (std::optional<QString> message = objectFormMessage(body))
            return EmbeddingsError::provider(status, *message);
        const QJsonValue bare = body.value(QLatin1String("error"));
        if (bare.isString())
            return EmbeddingsError::provider(status, bare.toString());
    }
    // A gateway's error page: its title, not its markup. Only its start is read, cut between
    // characters.
    const QByteArrayView start =
        QByteArrayView(data).first(std::min(data.size(), ServiceFailureText::scannedLength));
    const QString pageStart = QString::fromUtf8(start.first(wholeUtf8Length(start)));
    if (std::optional<QString> title = ServiceFailureText::htmlPageTitle(pageStart))
        return EmbeddingsError::httpStatus(status, *title);
    // As a last resort the text is up to 300 bytes of the body, or empty if they are not valid
    // UTF-8, in which case userDescription shows only "HTTP n".
    return EmbeddingsError::httpStatus(status, bodyStart(data));
}

QString EmbeddingsClient::vectorText(const QList<double>& vector) {
    QString text = QStringLiteral("[");
    // An empty vector gives "[]", and NaN or infinite components are written as nan, inf or -inf.
    for (qsizetype i = 0; i < vector.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += componentText(vector[i]);
    }
    return text + QLatin1Char(']');
}

} // namespace vorn
