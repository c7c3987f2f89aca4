#include "core/JSONCoding.h"

#include <QJsonDocument>
#include <QTimeZone>
#include <cmath>
#include <limits>

namespace vorn {

QString JSONDecodeError::userDescription() const {
    if (path.isEmpty())
        return QStringLiteral("Could not read the saved data: %1.").arg(reason);
    return QStringLiteral("Could not read the saved data: \"%1\" %2.").arg(path, reason);
}

JSONDecodeError JSONDecodeError::under(const QString& key) const {
    return {path.isEmpty() ? key : key + QLatin1Char('.') + path, reason};
}

namespace JSONCoding {

namespace {

JSONDecodeError missing(const QString& key) {
    return {key, QStringLiteral("is missing")};
}
JSONDecodeError wrongType(const QString& key, const char* expected) {
    return {key, QStringLiteral("is not %1").arg(QLatin1String(expected))};
}

// A JSON number that is a whole number within the range of qint64.
std::optional<qint64> integral(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    if (number < -9.2233720368547758e18 || number >= 9.2233720368547758e18)
        return std::nullopt;
    return static_cast<qint64>(number);
}

} // namespace

QDateTime referenceDate() {
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

double secondsSinceReferenceDate(const QDateTime& date) {
    return static_cast<double>(referenceDate().msecsTo(date)) / 1000.0;
}

QDateTime dateFromSecondsSinceReferenceDate(double seconds) {
    constexpr double limit = 100000.0 * 366 * 86400;
    if (!std::isfinite(seconds) || std::abs(seconds) > limit)
        return {};
    return referenceDate().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

QString uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(const QString& text) {
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool hyphenSlot = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenSlot ? c != QLatin1Char('-') : !isxdigit(c.unicode() < 128 ? c.unicode() : 0))
            return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

Result<QString, JSONDecodeError> requireString(const QJsonObject& object, const QString& key) {
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return missing(key);
    if (!it->isString())
        return wrongType(key, "a string");
    return it->toString();
}

Result<bool, JSONDecodeError> requireBool(const QJsonObject& object, const QString& key) {
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return missing(key);
    if (!it->isBool())
        return wrongType(key, "true or false");
    return it->toBool();
}

Result<qint64, JSONDecodeError> requireInteger(const QJsonObject& object, const QString& key) {
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return missing(key);
    if (const auto number = integral(*it))
        return *number;
    return wrongType(key, "a whole number");
}

Result<double, JSONDecodeError> requireNumber(const QJsonObject& object, const QString& key) {
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return missing(key);
    if (!it->isDouble())
        return wrongType(key, "a number");
    return it->toDouble();
}

Result<QUuid, JSONDecodeError> requireUuid(const QJsonObject& object, const QString& key) {
    const auto text = requireString(object, key);
    if (!text)
        return text.error();
    if (const auto id = uuidFromText(*text))
        return *id;
    return wrongType(key, "a UUID");
}

Result<QDateTime, JSONDecodeError> requireDate(const QJsonObject& object, const QString& key) {
    const auto seconds = requireNumber(object, key);
    if (!seconds)
        return seconds.error();
    const QDateTime date = dateFromSecondsSinceReferenceDate(*seconds);
    if (!date.isValid())
        return wrongType(key, "a date");
    return date;
}

Result<std::optional<QDateTime>, JSONDecodeError> optionalDate(const QJsonObject& object,
                                                               const QString& key) {
    const auto seconds = optionalNumber(object, key);
    if (!seconds)
        return seconds.error();
    if (!*seconds)
        return std::optional<QDateTime>();
    const QDateTime date = dateFromSecondsSinceReferenceDate(**seconds);
    if (!date.isValid())
        return wrongType(key, "a date");
    return std::optional<QDateTime>(date);
}

Result<std::optional<QString>, JSONDecodeError> optionalString(const QJsonObject& object,
                                                               const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>();
    if (!value.isString())
        return wrongType(key, "a string");
    return std::optional<QString>(value.toString());
}

Result<std::optional<qint64>, JSONDecodeError> optionalInteger(const QJsonObject& object,
                                                               const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<qint64>();
    if (const auto number = integral(value))
        return std::optional<qint64>(*number);
    return wrongType(key, "a whole number");
}

Result<std::optional<double>, JSONDecodeError> optionalNumber(const QJsonObject& object,
                                                              const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<double>();
    if (!value.isDouble())
        return wrongType(key, "a number");
    return std::optional<double>(value.toDouble());
}

} // namespace JSONCoding
} // namespace vorn

namespace vorn {

namespace {

// The end of the array element starting at `from`: the index of the ',' or ']' that closes it
// at the top level, the text's size when the text ends between elements, or -1 when it ends
// inside one. Only quotes, escapes and brackets count, so
// a damaged byte inside an element does not hide where the next one starts.
qsizetype elementEnd(const QByteArray& text, qsizetype from) {
    int depth = 0;
    bool inString = false;
    for (qsizetype i = from; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '{':
        case '[':
            ++depth;
            break;
        case '}':
        case ']':
            if (depth == 0)
                return c == ']' ? i : -1;
            --depth;
            break;
        case ',':
            if (depth == 0)
                return i;
            break;
        default:
            break;
        }
    }
    return inString || depth > 0 ? -1 : text.size();
}

// The next '{' at or after `from` whose previous non-blank byte is a comma, or -1.
qsizetype nextObjectStart(const QByteArray& text, qsizetype from) {
    for (qsizetype i = from; i < text.size(); ++i) {
        if (text.at(i) != '{')
            continue;
        qsizetype before = i - 1;
        while (before >= 0 && QChar::isSpace(uchar(text.at(before))))
            --before;
        if (before >= 0 && text.at(before) == ',')
            return i;
    }
    return -1;
}

} // namespace

SalvagedArray salvageArray(const QByteArray& text) {
    const QJsonDocument whole = QJsonDocument::fromJson(text);
    if (whole.isArray())
        return {whole.array(), true};

    SalvagedArray out;
    out.complete = false;
    qsizetype at = text.indexOf('[');
    if (at < 0 || !text.left(at).trimmed().isEmpty())
        return out;
    ++at;
    while (at < text.size()) {
        const qsizetype end = elementEnd(text, at);
        bool read = false;
        if (end >= 0) {
            const QByteArray element = text.mid(at, end - at).trimmed();
            const QJsonDocument one = QJsonDocument::fromJson('[' + element + ']');
            read = element.isEmpty() || (one.isArray() && one.array().size() == 1);
            if (read && !element.isEmpty())
                out.elements.append(one.array().at(0));
        }
        if (read) {
            if (end == text.size() || text.at(end) == ']')
                break;
            at = end + 1;
            continue;
        }
        // Damage here (a stray quote may have thrown the reading of quotes off for the rest
        // of the text): start again at the next object that follows a comma.
        at = nextObjectStart(text, at + 1);
        if (at < 0)
            break;
    }
    return out;
}

} // namespace vorn
