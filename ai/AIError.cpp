/*
 * Turns a failed request's AIError into the text the user sees. serviceMessage looks for a
 * service's message in a JSON error body, and userDescription uses it for http and stream errors.
 * When no message is found, an http error falls back to an HTML page's title or the raw body.
 */
#include "ai/AIError.h"

#include "core/ServiceFailureText.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vorn {

namespace {

// A value that is not a string, or is only blanks, counts as absent, so a number or an object
// given to this yields none.
std::optional<QString> nonEmpty(const QJsonValue& value) {
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

// The places are tried in order and the first non-blank wins: error.message, then error as a plain
// string, then the top-level message, then detail. For example {"error":{"message":"
// "},"message":"x"} gives "x".
std::optional<QString> AIError::serviceMessage(const QString& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue error = object.value(QStringLiteral("error"));
    if (error.isObject())
        if (std::optional<QString> message =
                nonEmpty(error.toObject().value(QStringLiteral("message"))))
            return message;
    if (std::optional<QString> message = nonEmpty(error))
        return message;
    for (const char* key : {"message", "detail"})
        if (std::optional<QString> message = nonEmpty(object.value(QLatin1String(key))))
            return message;
    return std::nullopt;
}

QString AIError::userDescription() const {
    switch (kind) {
    case Kind::http: {
        QString line = QStringLiteral("HTTP ") + QString::number(status);
        // An empty body gives the status alone, e.g. "HTTP 502".
        if (text.isEmpty())
            return line;
        if (const std::optional<QString> message = serviceMessage(text))
            return line + QStringLiteral(": ") + *message;
        // A proxy's or gateway's error page says what it is in its title, not in its markup.
        if (const std::optional<QString> title = ServiceFailureText::htmlPageTitle(text))
            return title->isEmpty() ? line : line + QStringLiteral(": ") + *title;
        line += QStringLiteral(": ") + text;
        // Only a raw body gets the cut mark; a service message or page title stands in for the
        // body. With maxBodyBytes at 65536 the mark reads "(cut after 64 KB)".
        if (bodyCut)
            line += QStringLiteral("… (cut after %1 KB)").arg(maxBodyBytes / 1024);
        return line;
    }
    case Kind::stream:
        // An error event that is not a recognised JSON error is shown as it came.
        return serviceMessage(text).value_or(text);
    case Kind::transport:
    case Kind::cancelled:
    case Kind::unreadable:
        return text;
    }
    return text;
}

} // namespace vorn
