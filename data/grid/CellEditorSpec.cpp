/*
 * Turns a column's type into editing rules and checks typed text before it reaches the server.
 * forColumn chooses, from the type kind, a pick list, a set of characters that may be typed and a
 * validator. filter drops disallowed characters while typing. commitValue trims the text, turns a
 * blank text into NULL or a valueRequired error, and runs the validator on what is left. The date,
 * time and timestamp checks judge only the forms they recognise and let any other text through to
 * the server.
 */
#include "data/grid/CellEditorSpec.h"

#include "data/text/Blanks.h"

#include <QByteArray>
#include <QRegularExpression>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace vorn {

// Builds the text from kind plus whichever of typeName or detail that kind's factory filled in;
// the return after the switch covers a kind value outside the enum.
QString CellEditError::message() const {
    switch (kind) {
    case Kind::notANumber:
        return QStringLiteral("not a valid ") + typeName;
    case Kind::outOfRange:
        return QStringLiteral("out of range for ") + typeName + QStringLiteral(" (") + detail +
               QLatin1Char(')');
    case Kind::invalidDate:
        return QStringLiteral("not a valid date: ") + detail;
    case Kind::invalidUUID:
        return QStringLiteral("not a valid uuid");
    case Kind::valueRequired:
        return QStringLiteral("value required (column is NOT NULL)");
    }
    return {};
}

namespace {

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool allAsciiDigits(QStringView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isAsciiDigit);
}

// A decimal integer with an optional single sign, as 64 bits; absent when it does not read.
std::optional<qint64> readInteger(QStringView text) {
    // Only one sign is stripped, so "+-5" leaves "-5", which fails the digit check below.
    const bool negative = text.startsWith(u'-');
    if (negative || text.startsWith(u'+'))
        text = text.mid(1);
    if (!allAsciiDigits(text))
        return std::nullopt;
    // std::from_chars takes a leading minus but not a plus, so only the minus is put back; "+12"
    // is parsed as "12".
    const QByteArray ascii =
        (negative ? QStringLiteral("-") : QString()).toLatin1() + text.toLatin1();
    qint64 value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // A value past the 64-bit range, such as twenty nines, sets result_out_of_range and comes back
    // absent; integerCheck then reports it as out of range rather than not a number.
    if (error != std::errc() || end != ascii.data() + ascii.size())
        return std::nullopt;
    return value;
}

// Drops a parenthesised modifier and surrounding blanks, e.g. "numeric(10, 2)" gives "numeric", so
// error messages name the bare type.
QString baseTypeName(const QString& typeName) {
    const qsizetype paren = typeName.indexOf(u'(');
    return trimBlanks(paren < 0 ? typeName : typeName.left(paren));
}

// Only "smallint" and "integer" get narrower bounds; any other name keeps the full qint64 range,
// which readInteger already enforces.
CellEditorSpec::Validator integerCheck(const QString& typeName) {
    qint64 lowest = std::numeric_limits<qint64>::min();
    qint64 highest = std::numeric_limits<qint64>::max();
    if (typeName == QLatin1String("smallint")) {
        lowest = -32768;
        highest = 32767;
    } else if (typeName == QLatin1String("integer")) {
        lowest = -2147483648LL;
        highest = 2147483647LL;
    }
    // The range text goes into the error detail, e.g. "-32768...32767" for smallint.
    const QString range =
        QString::number(lowest) + QStringLiteral("...") + QString::number(highest);
    // Everything is captured by value, so the validator stays usable after the spec that holds it
    // is copied.
    return [=](const QString& text) -> std::optional<CellEditError> {
        if (const auto value = readInteger(text)) {
            if (*value < lowest || *value > highest)
                return CellEditError::outOfRange(typeName, range);
            return std::nullopt;
        }
        // Digits behind any number of signs: a number, just not one that fits.
        qsizetype start = 0;
        // e.g. "+-5" or "--7": readInteger rejects them, the signs are skipped, digits remain, so
        // the answer is out of range; "12a" falls through to not a number.
        while (start < text.size() && (text.at(start) == u'+' || text.at(start) == u'-'))
            ++start;
        if (allAsciiDigits(QStringView(text).mid(start)))
            return CellEditError::outOfRange(typeName, range);
        return CellEditError::notANumber(typeName);
    };
}

// strtod in the C locale, whatever locale the process runs in.
bool readsAsDouble(const QString& text) {
    // Built once per process and kept; the C locale makes "1.5" read the same whatever decimal
    // separator the user's locale has.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const QByteArray utf8 = text.toUtf8();
    // strtod would skip leading whitespace and accept " 1"; rejecting it here keeps the check
    // exact, and an empty text is rejected too.
    if (utf8.isEmpty() || std::isspace(static_cast<unsigned char>(utf8.front())))
        return false;
    char* end = nullptr;
    strtod_l(utf8.constData(), &end, cLocale);
    // The whole text must be consumed, so "1.5x" fails.
    return end == utf8.constData() + utf8.size();
}

CellEditorSpec::Validator numberCheck(const QString& typeName) {
    return [=](const QString& text) -> std::optional<CellEditError> {
        // Compared lower-cased, so "NaN", "Infinity" and "-INF" are all accepted as the special
        // float values.
        static const QStringList specials{QStringLiteral("nan"),       QStringLiteral("infinity"),
                                          QStringLiteral("+infinity"), QStringLiteral("-infinity"),
                                          QStringLiteral("inf"),       QStringLiteral("+inf"),
                                          QStringLiteral("-inf")};
        if (specials.contains(text.toLower()) || readsAsDouble(text))
            return std::nullopt;
        return CellEditError::notANumber(typeName);
    };
}

// Accepts only the 36-character hyphenated form, with hyphens at indexes 8, 13, 18 and 23 and hex
// digits elsewhere; braces or an unhyphenated 32-digit form are rejected.
std::optional<CellEditError> checkUUID(const QString& text) {
    static const QString hex = QStringLiteral("0123456789abcdefABCDEF");
    if (text.size() != 36)
        return CellEditError::invalidUUID();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text.at(i) != u'-' : !hex.contains(text.at(i)))
            return CellEditError::invalidUUID();
    }
    return std::nullopt;
}

bool isLeapYear(qint64 year) {
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool isCalendarDate(qint64 year, qint64 month, qint64 day) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month range is checked before it indexes days, and years before 1 are refused.
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    // e.g. 2023-02-29: days[1] is 28 with no leap day, so 29 > 28 and the date does not exist.
    const int last = days[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
    return day <= last;
}

// Only year-month-day in digits is judged here; every other form is the server's to read.
std::optional<CellEditError> checkDate(const QString& text) {
    // A negative year such as "-0001-01-01" splits into four pieces and is left unjudged.
    const QStringList pieces = text.split(u'-');
    if (pieces.size() != 3)
        return std::nullopt;
    for (const QString& piece : pieces) {
        // QChar::isNumber also accepts non-ASCII digits; readInteger then rejects those, so such a
        // date passes unjudged.
        if (piece.isEmpty() ||
            !std::all_of(piece.begin(), piece.end(), [](QChar c) { return c.isNumber(); }))
            return std::nullopt;
    }
    const auto year = readInteger(pieces[0]);
    const auto month = readInteger(pieces[1]);
    const auto day = readInteger(pieces[2]);
    if (!year || !month || !day)
        return std::nullopt;
    if (!isCalendarDate(*year, *month, *day))
        return CellEditError::invalidDate(text + QStringLiteral(" does not exist in the calendar"));
    return std::nullopt;
}

std::optional<CellEditError> checkTimestamp(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[ T]"));
    // Splits at a space or a T and judges only the date part; "2024-02-30 10:00" fails, while the
    // time part is never checked.
    const QStringList pieces = text.split(separators, Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return checkDate(pieces.front());
}

std::optional<CellEditError> checkTime(const QString& text) {
    // At least hours and minutes are needed; a text with no colon passes unjudged.
    const QStringList pieces = text.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    const auto hour = readInteger(pieces[0]);
    // Only the first two characters of the minute piece count, so "10:30+02" reads 30 and "10:5x"
    // is left to the server.
    const auto minute = readInteger(QStringView(pieces[1]).left(2));
    if (!hour || !minute)
        return std::nullopt;
    // "24:00" is accepted as the end of a day, but "24:01" or "25:00" is reported (under the
    // invalidDate kind, with a time-of-day message).
    const bool midnightEnd = *hour == 24 && *minute == 0;
    if ((*hour > 23 || *minute > 59) && !midnightEnd)
        return CellEditError::invalidDate(text + QStringLiteral(" is not a valid time of day"));
    return std::nullopt;
}

QSet<char32_t> characterSet(QStringView characters) {
    QSet<char32_t> set;
    // Works on code points, so a character outside the BMP becomes one entry, not two surrogates.
    for (const char32_t c : characters.toUcs4())
        set.insert(c);
    return set;
}

} // namespace

CellEditorSpec CellEditorSpec::forColumn(PGTypeKind kind, const QString& typeName, bool isNullable,
                                         const std::optional<QStringList>& enumLabels) {
    CellEditorSpec spec;
    // Every kind, including pick lists, gets NULL only from the column's nullability.
    spec.includesNull = isNullable;
    switch (kind) {
    case PGTypeKind::boolean:
        spec.editor = Editor::pick({QStringLiteral("true"), QStringLiteral("false")});
        break;
    case PGTypeKind::integer:
        spec.allowedCharacters = characterSet(u"0123456789+-");
        spec.validator = integerCheck(typeName);
        break;
    case PGTypeKind::floating:
        spec.validator = numberCheck(baseTypeName(typeName));
        break;
    case PGTypeKind::decimal:
        // Decimal types not named numeric... get no validator and are committed as trimmed text.
        if (typeName.startsWith(QLatin1String("numeric")))
            spec.validator = numberCheck(QStringLiteral("numeric"));
        break;
    case PGTypeKind::text:
        spec.isTextKind = true;
        break;
    case PGTypeKind::uuid:
        spec.allowedCharacters = characterSet(u"0123456789abcdefABCDEF-");
        spec.validator = checkUUID;
        break;
    case PGTypeKind::date:
        spec.validator = checkDate;
        break;
    case PGTypeKind::time:
        spec.validator = checkTime;
        break;
    case PGTypeKind::timestamp:
        spec.validator = checkTimestamp;
        break;
    case PGTypeKind::enumerated:
        // Without labels, or with an empty list, an enum column stays free text with no check.
        if (enumLabels && !enumLabels->isEmpty())
            spec.editor = Editor::pick(*enumLabels);
        break;
    default:
        break;
    }
    return spec;
}

QString CellEditorSpec::filter(const QString& text) const {
    // Without a set, any character may be typed and the text comes back unchanged.
    if (!allowedCharacters)
        return text;
    QList<char32_t> kept;
    for (const char32_t c : text.toUcs4()) {
        if (allowedCharacters->contains(c))
            kept.append(c);
    }
    return QString::fromUcs4(kept.constData(), kept.size());
}

CellEditorSpec::Commit CellEditorSpec::commitValue(const QString& text) const {
    // Text kinds skip trimming, NULL and validation; an empty text is stored as the empty string,
    // never as NULL.
    if (isTextKind)
        return std::optional<QString>(text);
    const QString trimmed = trimBlanks(text);
    // For every other kind a blank text means NULL, or an error when the column is NOT NULL.
    if (trimmed.isEmpty()) {
        if (includesNull)
            return std::optional<QString>();
        return CellEditError::valueRequired();
    }
    if (validator) {
        // The validator sees, and the stored value is, the trimmed text.
        if (auto error = validator(trimmed))
            return *error;
    }
    return std::optional<QString>(trimmed);
}

} // namespace vorn
