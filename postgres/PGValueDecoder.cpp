/*
 * Decodes PostgreSQL column values, in text or binary wire format, into PGValue, using the type
 * map to resolve domains and to classify types. Binary values go through decodeNested, which first
 * tries builtIn for fixed type OIDs, then rewinds and dispatches on a few extra fixed OIDs, on
 * array rows, on the type's kind (enum, range, multirange, composite) and on extension type names.
 * Arrays, ranges, multiranges and composites decode each member by calling decodeNested again one
 * level deeper, refusing depths past maxNesting. They render the result as PostgreSQL's own text
 * output with the matching quoting rules. readsBinary predicts, with the same rules, which types
 * decodeNested can read, so the other types can be requested as text; bytes that cannot be read
 * become an unknownBinary value.
 */
#include "postgres/PGValueDecoder.h"

#include <QUuid>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorn {

// Big-endian reads over one value's bytes; a read past the end fails and leaves the position.
class PGValueDecoder::Reader {
public:
    // The reader only views the bytes, so the buffer it was built on must outlive it and every
    // view it returns.
    explicit Reader(QByteArrayView bytes) : bytes_(bytes) {}

    qsizetype remaining() const { return bytes_.size() - position_; }
    qsizetype position() const { return position_; }
    // Sets the position without a bounds check; the callers here pass only 0 or a position inside
    // the view.
    void rewind(qsizetype position) { position_ = position; }
    QByteArrayView all() const { return bytes_; }

    // Bytes are shifted in most significant first into the unsigned type, then cast, so FF FE read
    // as qint16 gives -2. A short read returns nullopt and leaves the position where it was.
    template <class T> std::optional<T> read() {
        if (remaining() < qsizetype(sizeof(T)))
            return std::nullopt;
        using U = std::make_unsigned_t<T>;
        U value = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            value = U((value << 8) | U(uchar(bytes_[position_ + qsizetype(i)])));
        position_ += qsizetype(sizeof(T));
        return static_cast<T>(value);
    }
    // The big-endian 32-bit pattern is reinterpreted as an IEEE float, so 3F 80 00 00 reads as
    // 1.0.
    std::optional<float> readFloat() {
        auto bits = read<quint32>();
        return bits ? std::optional(std::bit_cast<float>(*bits)) : std::nullopt;
    }
    std::optional<double> readDouble() {
        auto bits = read<quint64>();
        return bits ? std::optional(std::bit_cast<double>(*bits)) : std::nullopt;
    }
    // A negative count fails as well, so a -1 length, which the wire uses for NULL, never turns
    // into a slice.
    std::optional<QByteArrayView> bytes(qsizetype count) {
        if (count < 0 || remaining() < count)
            return std::nullopt;
        QByteArrayView view = bytes_.sliced(position_, count);
        position_ += count;
        return view;
    }
    // Consumes everything left; the text-like types take the whole value this way.
    QByteArrayView rest() {
        QByteArrayView view = bytes_.sliced(position_);
        position_ = bytes_.size();
        return view;
    }
    QString restText() { return QString::fromUtf8(rest()); }

private:
    QByteArrayView bytes_;
    qsizetype position_ = 0;
};

namespace {

// Depth limit shared by readsBinaryAt and decodeNested for arrays, ranges and composites nested
// inside one another.
constexpr int maxNesting = 16;

// Fixed OIDs of built-in types read here that are not among PGTypeOID's cases.
constexpr quint32 int2vectorOID = 22;
constexpr quint32 oidvectorOID = 30;
constexpr quint32 pgLsnOID = 3220;
constexpr quint32 xid8OID = 5069;

// Quoting doubles backslashes at every level of nesting; a container whose text grows far beyond
// its bytes is refused rather than followed into exponential growth.
bool withinBudget(const QString& text, qsizetype inputBytes) {
    // For a 100-byte value the rendered text may reach 64 * 100 + 4096 = 10496 characters before
    // the container is refused.
    return text.size() <= 64 * inputBytes + 4096;
}

using Reader = PGValueDecoder::Reader;

// Turns a PGTypeOID case into the number it has on the wire, for comparison with OIDs read from
// element headers.
constexpr quint32 oidOf(PGTypeOID oid) {
    return rawValue(oid);
}

// 24 chars hold any qint64, since the longest, "-9223372036854775808", is 20.
QString decimalText(qint64 value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// Zero-fills on the left to the width: padded(7, 4) gives "0007", while a text already that wide
// or wider is returned as it is.
QString padded(qint64 value, int width) {
    QString text = decimalText(value);
    if (text.size() < width)
        text.prepend(QString(width - text.size(), QLatin1Char('0')));
    return text;
}

// A row counts as an array when its category is 'A', or when its name starts with an underscore
// and it names an element type.
bool isArrayRow(const PGTypeInfo& row) {
    return row.category == QLatin1Char('A') ||
           (row.elementOID != 0 && row.name.startsWith(QLatin1Char('_')));
}

// Only ASCII characters are looked up in the set, so characters outside ASCII never match.
bool hasAny(const QString& text, QLatin1String characters) {
    for (QChar c : text)
        if (c.unicode() < 128 && std::memchr(characters.data(), c.toLatin1(), characters.size()))
            return true;
    return false;
}

// Backslash-escaped double quoting, as arrays and hstore write their members.
QString backslashQuoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// Doubled-character quoting, as ranges and row values write their members.
QString doublingQuoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += c;
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

const QLatin1String whitespace(" \t\n\r\v\f");

// Numbers and booleans are returned as displayed. Other texts are quoted when empty, when they
// equal NULL in any letter case, or when they hold braces, quotes, backslashes, the delimiter or
// whitespace. That keeps a text element "NULL" apart from the bare NULL written for a null
// element.
QString arrayElementText(const PGValue& value, QLatin1Char delimiter) {
    const QString text = value.displayText();
    switch (value.valueCase()) {
    case PGValue::Case::boolean:
    case PGValue::Case::integer:
    case PGValue::Case::floating:
    case PGValue::Case::decimal:
        return text;
    default:
        break;
    }
    // Every line break is quoted on its own (a CR LF pair too), so the text reads back unchanged.
    if (text.isEmpty() || text.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0 ||
        hasAny(text, QLatin1String("{}\"\\")) || text.contains(delimiter) ||
        hasAny(text, whitespace))
        return backslashQuoted(text);
    return text;
}

// An empty bound is quoted as "" because an empty unquoted bound in range text stands for an
// unbounded side.
QString rangeBoundText(const QString& text) {
    if (text.isEmpty() || hasAny(text, QLatin1String(",()[]\"\\")) || hasAny(text, whitespace))
        return doublingQuoted(text);
    return text;
}

// An empty field is quoted as "" so it stays distinct from a NULL field, which compositeText
// writes as nothing between the commas.
QString compositeFieldText(const QString& text) {
    if (text.isEmpty() || hasAny(text, QLatin1String(",()\"\\")) || hasAny(text, whitespace))
        return doublingQuoted(text);
    return text;
}

// Each byte becomes two lower-case hex digits joined by colons: 08 00 2B gives "08:00:2b".
QString hexGroups(QByteArrayView bytes) {
    QStringList parts;
    for (char byte : bytes)
        parts.append(QStringLiteral("%1").arg(uchar(byte), 2, 16, QLatin1Char('0')));
    return parts.join(QLatin1Char(':'));
}

// Reads two big-endian doubles, x then y, and fails unless both are present.
std::optional<QString> pointText(Reader& reader) {
    auto x = reader.readDouble();
    auto y = reader.readDouble();
    if (!x || !y)
        return std::nullopt;
    return QStringLiteral("(") + pgText(*x) + QLatin1Char(',') + pgText(*y) + QLatin1Char(')');
}

// Each point takes 16 bytes, so a count larger than remaining/16 fails before any point is read.
std::optional<QString> pointsText(Reader& reader, qint32 count) {
    if (count < 0 || count > reader.remaining() / 16)
        return std::nullopt;
    QStringList points;
    for (qint32 i = 0; i < count; ++i) {
        auto point = pointText(reader);
        if (!point)
            return std::nullopt;
        points.append(*point);
    }
    return points.join(QLatin1Char(','));
}

// The header holds the digit count, the weight, the sign and the display scale; the base-10000
// digits follow. The weight is the power of 10000 of the first digit. 123.45 arrives as digits
// [123, 4500] with weight 0 and scale 2, giving "123" + "." + "4500".left(2) = "123.45".
std::optional<QString> numericText(Reader& reader) {
    auto count = reader.read<qint16>();
    auto weight = reader.read<qint16>();
    auto sign = reader.read<quint16>();
    auto scale = reader.read<qint16>();
    if (!count || !weight || !sign || !scale || *count < 0 || *scale < 0)
        return std::nullopt;
    if (*sign == 0xC000)
        return QStringLiteral("NaN");
    if (*sign == 0xF000)
        return QStringLiteral("-Infinity");
    if (*sign == 0xD000)
        return QStringLiteral("Infinity");
    QList<qint16> digits;
    for (int i = 0; i < *count; ++i) {
        auto digit = reader.read<qint16>();
        if (!digit)
            return std::nullopt;
        digits.append(*digit);
    }
    auto digitAt = [&](int index) -> int {
        return index >= 0 && index < digits.size() ? digits[index] : 0;
    };
    QString text;
    if (*sign == 0x4000)
        text += QLatin1Char('-');
    // With a negative weight the integer part is "0", and the fraction loop below starts at a
    // negative index, where digitAt yields 0. For 0.0005 the value is digits [5], weight -1 and
    // scale 4; the loop starts at index 0 and gives "0005".
    if (*weight < 0) {
        text += QLatin1Char('0');
    } else {
        // Only the leading group is unpadded: digits [1, 2] with weight 1 give "1" + "0002" =
        // "10002". Groups past the stored digits count as zero, so trailing zero groups need not
        // be sent.
        text += decimalText(digitAt(0));
        for (int i = 1; i <= *weight; ++i)
            text += padded(digitAt(i), 4);
    }
    if (*scale > 0) {
        QString fraction;
        // Adds whole 4-digit groups until the scale is reached and then cuts to the scale, so a
        // scale longer than the stored digits is filled with zeros.
        for (int i = *weight + 1; fraction.size() < *scale; ++i)
            fraction += padded(digitAt(i), 4);
        text += QLatin1Char('.') + fraction.left(*scale);
    }
    return text;
}

// The server's form: the longest run of two or more zero groups (the first of equals) becomes
// "::", and an IPv4-mapped or -compatible address ends in dotted quad.
QString ipv6Text(QByteArrayView address) {
    // Each pair of bytes forms one 16-bit word, high byte first.
    std::array<quint16, 8> words{};
    for (int i = 0; i < 16; ++i)
        words[size_t(i / 2)] |= quint16(uchar(address[i]) << ((1 - i % 2) * 8));
    int bestBase = -1;
    int bestLength = 0;
    for (int i = 0; i < 8;) {
        if (words[size_t(i)] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 8 && words[size_t(end)] == 0)
            ++end;
        // The strict comparison keeps the earliest run when two runs have the same length.
        if (end - i > bestLength) {
            bestBase = i;
            bestLength = end - i;
        }
        i = end;
    }
    // A single zero group is written as "0", not compressed.
    if (bestLength < 2)
        bestBase = -1;
    QString text;
    for (int i = 0; i < 8; ++i) {
        // The compressed run writes a single ':' at its start. Together with the ':' written
        // before the next group this gives "::", so ::1 comes out as "::1".
        if (bestBase != -1 && i >= bestBase && i < bestBase + bestLength) {
            if (i == bestBase)
                text += QLatin1Char(':');
            continue;
        }
        if (i != 0)
            text += QLatin1Char(':');
        if (i == 6 && bestBase == 0 &&
            (bestLength == 6 || (bestLength == 5 && words[5] == 0xffff))) {
            text += QStringLiteral("%1.%2.%3.%4")
                        .arg(uchar(address[12]))
                        .arg(uchar(address[13]))
                        .arg(uchar(address[14]))
                        .arg(uchar(address[15]));
            return text;
        }
        text += QString::number(words[size_t(i)], 16);
    }
    // A run that reaches the end needs a closing colon: 1:0:0:0:0:0:0:0 gives "1" + ":" + ":" =
    // "1::".
    if (bestBase != -1 && bestBase + bestLength == 8)
        text += QLatin1Char(':');
    return text;
}

// Header is family, prefix bits, the cidr flag and the address length, one byte each, followed by
// the address.
std::optional<QString> inetText(Reader& reader) {
    auto family = reader.read<quint8>();
    auto bits = reader.read<quint8>();
    auto isCidr = reader.read<quint8>();
    auto length = reader.read<quint8>();
    if (!family || !bits || !isCidr || !length)
        return std::nullopt;
    auto address = reader.bytes(*length);
    if (!address)
        return std::nullopt;
    QString text;
    // A 4-byte address with family 2 is IPv4; any 16-byte address goes to ipv6Text whatever its
    // family byte, and other lengths fail.
    if (*family == 2 && *length == 4) {
        text = QStringLiteral("%1.%2.%3.%4")
                   .arg(uchar((*address)[0]))
                   .arg(uchar((*address)[1]))
                   .arg(uchar((*address)[2]))
                   .arg(uchar((*address)[3]));
    } else if (*length == 16) {
        text = ipv6Text(*address);
    } else {
        return std::nullopt;
    }
    const int width = *family == 2 ? 32 : 128;
    if (*bits != width || *isCidr != 0)
        text += QLatin1Char('/') + decimalText(*bits);
    return text;
}

std::optional<QString> bitText(Reader& reader) {
    auto count = reader.read<qint32>();
    if (!count || *count < 0)
        return std::nullopt;
    // The bit count is rounded up to whole bytes, so 3 bits take 1 byte and 9 bits take 2.
    auto bytes = reader.bytes((qsizetype(*count) + 7) / 8);
    if (!bytes)
        return std::nullopt;
    QString text(*count, QLatin1Char('0'));
    // Bits fill each byte from the most significant end: count 3 with byte A0 gives "101".
    for (qint32 i = 0; i < *count; ++i)
        if (uchar((*bytes)[i / 8]) & (0x80 >> (i % 8)))
            text[i] = QLatin1Char('1');
    return text;
}

std::optional<QString> tsvectorText(Reader& reader) {
    auto count = reader.read<qint32>();
    // Each lexeme takes at least one byte, so a count above the bytes left cannot be real.
    if (!count || *count < 0 || *count > reader.remaining())
        return std::nullopt;
    QStringList lexemes;
    for (qint32 i = 0; i < *count; ++i) {
        const QByteArrayView rest = reader.all().sliced(reader.position());
        // The lexeme runs up to a NUL; when there is none it takes the rest of the value.
        qsizetype end = rest.indexOf('\0');
        if (end < 0)
            end = rest.size();
        QString lexeme = QString::fromUtf8(rest.first(end));
        // Moves past the NUL, or only to the end when no NUL was found.
        reader.rewind(reader.position() + std::min(end + 1, rest.size()));
        auto positions = reader.read<qint16>();
        if (!positions || *positions < 0)
            return std::nullopt;
        QStringList marks;
        for (int p = 0; p < *positions; ++p) {
            auto position = reader.read<quint16>();
            if (!position)
                return std::nullopt;
            static const char* weights[] = {"", "C", "B", "A"};
            // The top two bits select the weight, and index 0 adds no letter; the low 14 bits hold
            // the position. C0 03 gives "3A".
            marks.append(decimalText(*position & 0x3FFF) + QLatin1String(weights[*position >> 14]));
        }
        // Quotes are doubled and backslashes escaped, as tsvector's own output writes them.
        QString quoted;
        quoted.reserve(lexeme.size() + 2);
        for (QChar c : lexeme) {
            if (c == QLatin1Char('\'') || c == QLatin1Char('\\'))
                quoted += c;
            quoted += c;
        }
        QString text = QLatin1Char('\'') + quoted + QLatin1Char('\'');
        if (!marks.isEmpty())
            text += QLatin1Char(':') + marks.join(QLatin1Char(','));
        lexemes.append(text);
    }
    return lexemes.join(QLatin1Char(' '));
}

// Decodes an IEEE half float, with exponent 31 for infinity or NaN and exponent 0 for subnormals
// scaled by 2^-24. 3C 00 has exponent 15 and fraction 0, so 1024 * 2^(15-25) = 1.0.
float halfToFloat(quint16 half) {
    const bool negative = half & 0x8000;
    const int exponent = (half >> 10) & 0x1F;
    const int fraction = half & 0x3FF;
    double value;
    if (exponent == 31)
        value = fraction ? std::numeric_limits<double>::quiet_NaN()
                         : std::numeric_limits<double>::infinity();
    else if (exponent == 0)
        value = std::ldexp(double(fraction), -24);
    else
        value = std::ldexp(double(1024 + fraction), exponent - 25);
    return float(negative ? -value : value);
}

// The header is a 16-bit dimension count and a 16-bit field that is read but not used. Each
// element is then a float4, or a half float when half is set, and is printed through pgText32,
// giving for example "[1,2.5]".
std::optional<QString> vectorText(Reader& reader, bool half) {
    auto dimensions = reader.read<qint16>();
    auto reserved = reader.read<qint16>();
    if (!dimensions || !reserved || *dimensions < 0)
        return std::nullopt;
    QStringList numbers;
    for (int i = 0; i < *dimensions; ++i) {
        std::optional<float> value;
        if (half) {
            if (auto bits = reader.read<quint16>())
                value = halfToFloat(*bits);
        } else {
            value = reader.readFloat();
        }
        if (!value)
            return std::nullopt;
        numbers.append(pgText32(*value));
    }
    return QLatin1Char('[') + numbers.join(QLatin1Char(',')) + QLatin1Char(']');
}

// All indices come first, then all values, so the two loops must stay in this order. Each entry
// takes 4 + 4 bytes, hence the remaining/8 check on the count. Indices are 0-based on the wire and
// shown 1-based, giving for example "{1:0.5,3:2}/5".
std::optional<QString> sparsevecText(Reader& reader) {
    auto dimensions = reader.read<qint32>();
    auto count = reader.read<qint32>();
    auto reserved = reader.read<qint32>();
    if (!dimensions || !count || !reserved || *count < 0 || *count > reader.remaining() / 8)
        return std::nullopt;
    QList<qint64> indices;
    for (int i = 0; i < *count; ++i) {
        auto index = reader.read<qint32>();
        if (!index)
            return std::nullopt;
        indices.append(qint64(*index) + 1);
    }
    QStringList entries;
    for (int i = 0; i < *count; ++i) {
        auto value = reader.readFloat();
        if (!value)
            return std::nullopt;
        entries.append(decimalText(indices[i]) + QLatin1Char(':') + pgText32(*value));
    }
    return QLatin1Char('{') + entries.join(QLatin1Char(',')) + QStringLiteral("}/") +
           decimalText(*dimensions);
}

std::optional<QString> hstoreText(Reader& reader) {
    auto count = reader.read<qint32>();
    // Each pair carries at least two 4-byte lengths, so the count is capped at remaining/8.
    if (!count || *count < 0 || *count > reader.remaining() / 8)
        return std::nullopt;
    QStringList pairs;
    for (int i = 0; i < *count; ++i) {
        auto keyLength = reader.read<qint32>();
        if (!keyLength || *keyLength < 0)
            return std::nullopt;
        auto key = reader.bytes(*keyLength);
        auto valueLength = key ? reader.read<qint32>() : std::nullopt;
        if (!valueLength)
            return std::nullopt;
        QString pair = backslashQuoted(QString::fromUtf8(*key)) + QStringLiteral("=>");
        // A negative value length marks a NULL value, written bare, while keys and present values
        // are backslash-quoted: "k"=>"v", "n"=>NULL.
        if (*valueLength < 0) {
            pair += QStringLiteral("NULL");
        } else {
            auto value = reader.bytes(*valueLength);
            if (!value)
                return std::nullopt;
            pair += backslashQuoted(QString::fromUtf8(*value));
        }
        pairs.append(pair);
    }
    return pairs.join(QStringLiteral(", "));
}

// Accepts only the 36-character 8-4-4-4-12 hyphenated hex form; braces or other spellings stay
// plain text in decodeText.
bool isStandardUuidText(const QString& text) {
    if (text.size() != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != QLatin1Char('-'))
                return false;
        } else if (!isxdigit(c.toLatin1()) || c.unicode() > 127) {
            return false;
        }
    }
    return true;
}

// Skips one leading '+', which from_chars does not accept, and requires the whole text to be
// consumed. Out-of-range text such as "9223372036854775808" gives nullopt, and decodeText then
// keeps it as a string.
std::optional<qint64> parseInteger(const QString& text) {
    const QByteArray latin = text.toLatin1();
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    if (begin != end && *begin == '+')
        ++begin;
    // toLatin1 turns characters outside Latin-1 into '?', and the replacement character marks text
    // that was not valid UTF-8; both reject the text.
    if (begin == end || (*begin == '-' && begin + 1 == end) || text.contains(QChar(0xFFFD)) ||
        latin.contains('?'))
        return std::nullopt;
    qint64 value = 0;
    const auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

std::optional<double> parseDouble(const QString& text) {
    // The special words are compared without regard to letter case, so "NaN" and "Infinity" are
    // both recognized.
    const QString lower = text.toLower();
    if (lower == QLatin1String("nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (lower == QLatin1String("infinity") || lower == QLatin1String("+infinity"))
        return std::numeric_limits<double>::infinity();
    if (lower == QLatin1String("-infinity"))
        return -std::numeric_limits<double>::infinity();
    const QByteArray latin = text.toLatin1();
    if (latin.isEmpty() || latin.contains('?'))
        return std::nullopt;
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    // from_chars does not take a leading '+', so it is skipped first.
    if (*begin == '+')
        ++begin;
    double value = 0;
    const auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

} // namespace

// Integral values below 1e15 in magnitude print as integers, so 3.0f gives "3". Other values use
// the shortest text that reads back to the same float, so 0.1f gives "0.1". NaN and infinity are
// spelled "nan", "inf" and "-inf", and negative zero keeps its sign.
QString pgText32(float value) {
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    if (value == 0 && std::signbit(value))
        return QStringLiteral("-0");
    const float rounded = std::round(value);
    if (rounded == value && std::fabs(value) < 1e15f)
        return decimalText(qint64(rounded));
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// Takes days since 1970-01-01 and returns a proleptic Gregorian date in which year 0 exists.
// Adding 719468 counts from 0000-03-01, so each computed year runs from March and February's leap
// day comes last; 0 gives 1970-01-01.
PGValueDecoder::CivilDate PGValueDecoder::civilFromDays(qint64 days) {
    // Howard Hinnant's days-to-civil algorithm over 400-year eras of 146097 days.
    days += 719468;
    // Rounds toward minus infinity for negative day counts, so days before the shifted epoch fall
    // into the previous era.
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // January and February belong to the next calendar year, because the computed year began in
    // March.
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

QString PGValueDecoder::dateText(qint32 days) {
    if (days == std::numeric_limits<qint32>::max())
        return QStringLiteral("infinity");
    if (days == std::numeric_limits<qint32>::min())
        return QStringLiteral("-infinity");
    // PostgreSQL counts dates from 2000-01-01, which is 30 * 365 + 7 leap days = 10957 days after
    // 1970-01-01, so day 0 gives "2000-01-01".
    const CivilDate date = civilFromDays(qint64(days) + 10957);
    const bool bc = date.year <= 0;
    // Year 0 is 1 BC and year -1 is 2 BC, hence 1 - year, shown padded as "0001" followed by "
    // BC".
    QString text = padded(bc ? 1 - date.year : date.year, 4) + QLatin1Char('-') +
                   padded(date.month, 2) + QLatin1Char('-') + padded(date.day, 2);
    if (bc)
        text += QStringLiteral(" BC");
    return text;
}

namespace {

// Hours are not wrapped at 24, so intervals can show "100:00:00". Trailing zeros of the
// microseconds are trimmed: 1500000 gives "00:00:01.5".
QString clockText(quint64 microseconds) {
    const quint64 hours = microseconds / 3600000000ULL;
    const quint64 minutes = microseconds / 60000000ULL % 60;
    const quint64 seconds = microseconds / 1000000ULL % 60;
    const quint64 fraction = microseconds % 1000000ULL;
    QString text = padded(qint64(hours), 2) + QLatin1Char(':') + padded(qint64(minutes), 2) +
                   QLatin1Char(':') + padded(qint64(seconds), 2);
    if (fraction != 0) {
        QString digits = padded(qint64(fraction), 6);
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char('.') + digits;
    }
    return text;
}

// Negates in unsigned arithmetic, so the minimum qint64 gives 2^63 instead of overflowing.
quint64 magnitude(qint64 value) {
    return value < 0 ? quint64(0) - quint64(value) : quint64(value);
}

} // namespace

QString PGValueDecoder::timeText(qint64 microseconds) {
    return (microseconds < 0 ? QStringLiteral("-") : QString()) +
           clockText(magnitude(microseconds));
}

// Positive offsets count west of UTC and print with '-': 18000 gives "-05" and -19800 gives
// "+05:30". Minutes and seconds are added only when they are not zero.
QString PGValueDecoder::zoneText(qint32 secondsWest) {
    const QChar sign = secondsWest > 0 ? QLatin1Char('-') : QLatin1Char('+');
    const quint64 offset = magnitude(secondsWest);
    const quint64 hours = offset / 3600;
    const quint64 rest = offset % 3600;
    QString text = sign + padded(qint64(hours), 2);
    if (rest != 0)
        text += QLatin1Char(':') + padded(qint64(rest / 60), 2);
    if (rest % 60 != 0)
        text += QLatin1Char(':') + padded(qint64(rest % 60), 2);
    return text;
}

// Counts microseconds from 2000-01-01 00:00:00. The suffix is placed after the clock time and
// before any " BC".
QString PGValueDecoder::timestampText(qint64 microseconds, const QString& suffix) {
    if (microseconds == std::numeric_limits<qint64>::max())
        return QStringLiteral("infinity");
    if (microseconds == std::numeric_limits<qint64>::min())
        return QStringLiteral("-infinity");
    constexpr qint64 day = 86400000000LL;
    qint64 days = microseconds / day;
    qint64 time = microseconds % day;
    // C++ division rounds toward zero, so a negative remainder is moved into the day before: -1
    // gives 1999-12-31 23:59:59.999999.
    if (time < 0) {
        time += day;
        --days;
    }
    // Day counts beyond 32 bits are not timestamps PostgreSQL sends; they still render.
    const CivilDate date = civilFromDays(days + 10957);
    const bool bc = date.year <= 0;
    const QString text = padded(bc ? 1 - date.year : date.year, 4) + QLatin1Char('-') +
                         padded(date.month, 2) + QLatin1Char('-') + padded(date.day, 2) +
                         QLatin1Char(' ') + clockText(quint64(time)) + suffix;
    // The era comes after the time and zone: "0001-01-01 00:00:00+00 BC".
    return bc ? text + QStringLiteral(" BC") : text;
}

QString PGValueDecoder::intervalText(qint64 microseconds, qint32 days, qint32 months) {
    // As the server writes intervals: only exactly 1 is singular ("-1 mons"), and a field after
    // a negative one carries its sign ("-1 mons +2 days").
    QStringList parts;
    bool afterNegative = false;
    auto unit = [&](qint64 value, const char* name) {
        if (value == 0)
            return;
        QString text = (afterNegative && value > 0 ? QStringLiteral("+") : QString()) +
                       decimalText(value) + QLatin1Char(' ') + QLatin1String(name);
        if (value != 1)
            text += QLatin1Char('s');
        parts.append(text);
        afterNegative = value < 0;
    };
    // Months are split into years and months: 14 gives "1 year 2 mons", and -14 gives "-1 years -2
    // mons".
    unit(months / 12, "year");
    unit(months % 12, "mon");
    unit(days, "day");
    // The clock part is written when it is not zero, or alone as "00:00:00" when every field is
    // zero; a negative clock takes '-' and one after a negative field takes '+'.
    if (microseconds != 0 || parts.isEmpty())
        parts.append((microseconds < 0 ? QStringLiteral("-")
                      : afterNegative  ? QStringLiteral("+")
                                       : QString()) +
                     clockText(magnitude(microseconds)));
    return parts.join(QLatin1Char(' '));
}

// A missing view is SQL NULL, while an empty view is a present value of length zero and is
// decoded.
PGValue PGValueDecoder::decode(std::optional<QByteArrayView> bytes, quint32 typeOID,
                               Format format) const {
    if (!bytes)
        return PGValue::null();
    if (format == Format::binary)
        return decodeBinary(*bytes, typeOID);
    return decodeText(QString::fromUtf8(*bytes), typeOID);
}

// Only values that are still strings are reparsed; columns past the shorter of the row's values
// and typeOIDs are left alone.
void PGValueDecoder::decodeTextRows(QList<ResultRow>& rows, const QList<quint32>& typeOIDs) const {
    for (ResultRow& row : rows) {
        const qsizetype paired = std::min(row.values.size(), typeOIDs.size());
        for (qsizetype i = 0; i < paired; ++i) {
            PGValue& value = row.values[i];
            if (value.valueCase() == PGValue::Case::string)
                value = decodeText(*value.toText(), typeOIDs[i]);
        }
    }
}

// Text columns are classified by the type map. A value that fails to parse as its kind falls back
// to a string, or to typed text for floats, instead of failing.
PGValue PGValueDecoder::decodeText(const QString& text, quint32 typeOID) const {
    const PGTypeKind kind = typeMap_.kind(typeOID);
    switch (kind) {
    case PGTypeKind::boolean:
        // Only "t" and "true" are true; any other text, including "on" or "1", decodes as false.
        return PGValue::boolean(text == QLatin1String("t") || text == QLatin1String("true"));
    case PGTypeKind::integer:
        if (auto value = parseInteger(text))
            return PGValue::integer(*value);
        return PGValue::string(text);
    case PGTypeKind::floating:
        if (auto value = parseDouble(text))
            return PGValue::floating(*value);
        return PGValue::typedText(kind, text);
    case PGTypeKind::decimal:
        return PGValue::decimal(text);
    case PGTypeKind::text:
    case PGTypeKind::enumerated:
        return PGValue::string(text);
    case PGTypeKind::uuid:
        if (isStandardUuidText(text))
            return PGValue::uuid(QUuid(text));
        return PGValue::string(text);
    case PGTypeKind::bytea:
        if (auto bytes = bytesFromPGHexString(text))
            return PGValue::bytea(*bytes);
        return PGValue::string(text);
    case PGTypeKind::json:
        return PGValue::json(text);
    default:
        return PGValue::typedText(kind, text);
    }
}

// Returns nullopt for OIDs outside PGTypeOID, for tsquery and for data too short to read, and
// decodeNested then tries its other routes. Bytes left after a fixed-size read are ignored.
std::optional<PGValue> PGValueDecoder::builtIn(Reader& reader, quint32 oid, int depth) const {
    auto typed = [](PGTypeKind kind, std::optional<QString> text) -> std::optional<PGValue> {
        if (!text)
            return std::nullopt;
        return PGValue::typedText(kind, *text);
    };
    const auto known = pgTypeOIDFromRawValue(oid);
    if (!known)
        return std::nullopt;
    switch (*known) {
    case PGTypeOID::bool_:
        if (auto byte = reader.read<quint8>())
            return PGValue::boolean(*byte != 0);
        return std::nullopt;
    case PGTypeOID::bytea:
        return PGValue::bytea(reader.rest().toByteArray());
    case PGTypeOID::char_: {
        // One byte: a byte with the high bit set is written as a backslash and three octal
        // digits, the zero byte as the empty text.
        const QByteArrayView byte = reader.rest();
        // Any length other than one byte is shown as UTF-8 text.
        if (byte.size() != 1)
            return PGValue::string(QString::fromUtf8(byte));
        const uchar c = uchar(byte[0]);
        if (c == 0)
            return PGValue::string(QString());
        if (c >= 0x80)
            return PGValue::string(QStringLiteral("\\%1").arg(uint(c), 3, 8, QLatin1Char('0')));
        return PGValue::string(QString(QLatin1Char(char(c))));
    }
    case PGTypeOID::name:
    case PGTypeOID::text:
    case PGTypeOID::unknown:
    case PGTypeOID::aclitem:
    case PGTypeOID::bpchar:
    case PGTypeOID::varchar:
        return PGValue::string(reader.restText());
    // int2, int4 and int8 each read exactly their own width, big-endian and signed.
    case PGTypeOID::int2:
        if (auto value = reader.read<qint16>())
            return PGValue::integer(*value);
        return std::nullopt;
    case PGTypeOID::int4:
        if (auto value = reader.read<qint32>())
            return PGValue::integer(*value);
        return std::nullopt;
    case PGTypeOID::int8:
        if (auto value = reader.read<qint64>())
            return PGValue::integer(*value);
        return std::nullopt;
    // These unsigned 32-bit identifiers are widened to qint64, so values above 2^31 stay positive.
    case PGTypeOID::regproc:
    case PGTypeOID::oid:
    case PGTypeOID::xid:
    case PGTypeOID::cid:
        if (auto value = reader.read<quint32>())
            return PGValue::integer(qint64(*value));
        return std::nullopt;
    case PGTypeOID::float4: {
        auto value = reader.readFloat();
        if (!value)
            return std::nullopt;
        // Through the shortest text, so a stored 0.1 shows as 0.1 rather than its binary widening.
        char buffer[32];
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, *value);
        double widened = double(*value);
        // For 0.1f a plain widening gives 0.100000001490116..., while parsing its shortest text
        // "0.1" gives the double 0.1. When to_chars fails the plain widening stays.
        if (written.ec == std::errc())
            std::from_chars(buffer, written.ptr, widened);
        return PGValue::floating(widened);
    }
    case PGTypeOID::float8:
        if (auto value = reader.readDouble())
            return PGValue::floating(*value);
        return std::nullopt;
    case PGTypeOID::money: {
        auto cents = reader.read<qint64>();
        if (!cents)
            return std::nullopt;
        // The amount is a count of cents with two fraction digits: -12345 gives "-123.45".
        const quint64 amount = magnitude(*cents);
        return PGValue::decimal((*cents < 0 ? QStringLiteral("-") : QString()) +
                                QString::number(amount / 100) + QLatin1Char('.') +
                                padded(qint64(amount % 100), 2));
    }
    case PGTypeOID::numeric:
        if (auto text = numericText(reader))
            return PGValue::decimal(*text);
        return std::nullopt;
    case PGTypeOID::uuid:
        // The 16 bytes are in RFC 4122 order, which QUuid::fromRfc4122 reads directly.
        if (auto bytes = reader.bytes(16))
            return PGValue::uuid(QUuid::fromRfc4122(*bytes));
        return std::nullopt;
    case PGTypeOID::json:
        return PGValue::json(reader.restText());
    case PGTypeOID::jsonb:
        // A jsonb value starts with a one-byte version number, which is skipped; the rest is JSON
        // text.
        if (!reader.read<quint8>())
            return std::nullopt;
        return PGValue::json(reader.restText());
    case PGTypeOID::xml:
        return PGValue::typedText(PGTypeKind::xml, reader.restText());
    case PGTypeOID::date:
        if (auto days = reader.read<qint32>())
            return PGValue::typedText(PGTypeKind::date, dateText(*days));
        return std::nullopt;
    case PGTypeOID::time:
        if (auto micros = reader.read<qint64>())
            return PGValue::typedText(PGTypeKind::time, timeText(*micros));
        return std::nullopt;
    case PGTypeOID::timetz: {
        auto micros = reader.read<qint64>();
        auto zone = reader.read<qint32>();
        if (!micros || !zone)
            return std::nullopt;
        return PGValue::typedText(PGTypeKind::time, timeText(*micros) + zoneText(*zone));
    }
    case PGTypeOID::timestamp:
        if (auto micros = reader.read<qint64>())
            return PGValue::typedText(PGTypeKind::timestamp, timestampText(*micros));
        return std::nullopt;
    // Binary timestamptz values are in UTC, so finite ones end in "+00", while infinity takes no
    // zone.
    case PGTypeOID::timestamptz:
        if (auto micros = reader.read<qint64>()) {
            const bool infinite = *micros == std::numeric_limits<qint64>::max() ||
                                  *micros == std::numeric_limits<qint64>::min();
            return PGValue::typedText(
                PGTypeKind::timestamp,
                timestampText(*micros, infinite ? QString() : QStringLiteral("+00")));
        }
        return std::nullopt;
    case PGTypeOID::interval: {
        auto micros = reader.read<qint64>();
        auto days = reader.read<qint32>();
        auto months = reader.read<qint32>();
        if (!micros || !days || !months)
            return std::nullopt;
        return PGValue::typedText(PGTypeKind::interval, intervalText(*micros, *days, *months));
    }
    case PGTypeOID::bit:
    case PGTypeOID::varbit:
        return typed(PGTypeKind::bitstring, bitText(reader));
    case PGTypeOID::inet:
    case PGTypeOID::cidr:
        return typed(PGTypeKind::network, inetText(reader));
    case PGTypeOID::macaddr:
        if (auto bytes = reader.bytes(6))
            return PGValue::typedText(PGTypeKind::network, hexGroups(*bytes));
        return std::nullopt;
    case PGTypeOID::macaddr8:
        if (auto bytes = reader.bytes(8))
            return PGValue::typedText(PGTypeKind::network, hexGroups(*bytes));
        return std::nullopt;
    case PGTypeOID::point:
        return typed(PGTypeKind::geometric, pointText(reader));
    case PGTypeOID::lseg:
    // Both types hold two points; lseg is wrapped in brackets, as "[(x1,y1),(x2,y2)]", and box is
    // written bare.
    case PGTypeOID::box: {
        auto first = pointText(reader);
        auto second = first ? pointText(reader) : std::nullopt;
        if (!second)
            return std::nullopt;
        const QString pair = *first + QLatin1Char(',') + *second;
        return PGValue::typedText(
            PGTypeKind::geometric,
            *known == PGTypeOID::lseg ? QLatin1Char('[') + pair + QLatin1Char(']') : pair);
    }
    // A line holds the three coefficients of Ax+By+C=0 and prints as "{A,B,C}"; a circle holds
    // centre x, centre y and radius and prints as "<(x,y),r>".
    case PGTypeOID::line:
    case PGTypeOID::circle: {
        auto a = reader.readDouble();
        auto b = reader.readDouble();
        auto c = reader.readDouble();
        if (!a || !b || !c)
            return std::nullopt;
        const QString text = *known == PGTypeOID::line
                                 ? QLatin1Char('{') + pgText(*a) + QLatin1Char(',') + pgText(*b) +
                                       QLatin1Char(',') + pgText(*c) + QLatin1Char('}')
                                 : QStringLiteral("<(") + pgText(*a) + QLatin1Char(',') +
                                       pgText(*b) + QStringLiteral("),") + pgText(*c) +
                                       QLatin1Char('>');
        return PGValue::typedText(PGTypeKind::geometric, text);
    }
    case PGTypeOID::path: {
        // A closed path prints in parentheses and an open one, with flag 0, in brackets; each read
        // runs only after the previous one succeeded.
        auto closed = reader.read<quint8>();
        auto count = closed ? reader.read<qint32>() : std::nullopt;
        auto points = count ? pointsText(reader, *count) : std::nullopt;
        if (!points)
            return std::nullopt;
        return PGValue::typedText(PGTypeKind::geometric,
                                  *closed == 0 ? QLatin1Char('[') + *points + QLatin1Char(']')
                                               : QLatin1Char('(') + *points + QLatin1Char(')'));
    }
    case PGTypeOID::polygon: {
        auto count = reader.read<qint32>();
        auto points = count ? pointsText(reader, *count) : std::nullopt;
        if (!points)
            return std::nullopt;
        return PGValue::typedText(PGTypeKind::geometric,
                                  QLatin1Char('(') + *points + QLatin1Char(')'));
    }
    case PGTypeOID::tsvector:
        return typed(PGTypeKind::textsearch, tsvectorText(reader));
    // The built-in ranges give their subtype OIDs here directly, since these range OIDs are known
    // ahead of any type-map lookup.
    case PGTypeOID::int4range:
        return typed(PGTypeKind::range, rangeText(reader, oidOf(PGTypeOID::int4), depth + 1));
    case PGTypeOID::numrange:
        return typed(PGTypeKind::range, rangeText(reader, oidOf(PGTypeOID::numeric), depth + 1));
    case PGTypeOID::tsrange:
        return typed(PGTypeKind::range, rangeText(reader, oidOf(PGTypeOID::timestamp), depth + 1));
    case PGTypeOID::tstzrange:
        return typed(PGTypeKind::range,
                     rangeText(reader, oidOf(PGTypeOID::timestamptz), depth + 1));
    case PGTypeOID::daterange:
        return typed(PGTypeKind::range, rangeText(reader, oidOf(PGTypeOID::date), depth + 1));
    case PGTypeOID::int8range:
        return typed(PGTypeKind::range, rangeText(reader, oidOf(PGTypeOID::int8), depth + 1));
    // A tuple identifier is a 32-bit block and a 16-bit offset, shown as "(block,offset)".
    case PGTypeOID::tid: {
        auto block = reader.read<quint32>();
        auto offset = reader.read<quint16>();
        if (!block || !offset)
            return std::nullopt;
        return PGValue::typedText(PGTypeKind::unknown, QLatin1Char('(') + decimalText(*block) +
                                                           QLatin1Char(',') + decimalText(*offset) +
                                                           QLatin1Char(')'));
    }
    // No binary decoding here, so decodeNested goes on to its other routes.
    case PGTypeOID::tsquery:
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Mirrors decodeNested so that only types it can read are asked for in binary. Domains resolve to
// their base type, and a row whose binaryOutput is false is always text. Arrays, ranges and
// multiranges are binary only when their element or subtype is, checked one level deeper each time
// so that cyclic or very deep definitions end at maxNesting.
bool readsBinaryAt(const PGTypeMap& typeMap, quint32 typeOID, int depth) {
    const std::optional<PGTypeInfo> row = typeMap.resolvingDomain(typeOID);
    if (depth > maxNesting || (row && !row->binaryOutput))
        return false;
    const quint32 oid = row ? row->oid : typeOID;
    if (const auto known = pgTypeOIDFromRawValue(oid)) {
        // reg* names, aclitem and tsquery need the server's own output function.
        return *known != PGTypeOID::regproc && *known != PGTypeOID::aclitem &&
               *known != PGTypeOID::tsquery;
    }
    // These four fixed OIDs are read by decodeNested even without a row from the type map.
    if (oid == int2vectorOID || oid == oidvectorOID || oid == pgLsnOID || oid == xid8OID)
        return true;
    // A type the map does not know, outside the lists above, is requested as text.
    if (!row)
        return false;
    if (isArrayRow(*row))
        return readsBinaryAt(typeMap, row->elementOID, depth + 1);
    const QChar typeType = row->typeType;
    // Enum values arrive as their label text, which decodeNested reads as-is.
    if (typeType == QLatin1Char('e'))
        return true;
    if (typeType == QLatin1Char('r') || typeType == QLatin1Char('m'))
        return readsBinaryAt(typeMap, row->rangeSubtypeOID, depth + 1);
    // Row values carry their fields' types only on the wire: a field without a binary output
    // would fail the whole statement, so they come as text.
    static const QStringList readable = {QStringLiteral("vector"),    QStringLiteral("halfvec"),
                                         QStringLiteral("sparsevec"), QStringLiteral("citext"),
                                         QStringLiteral("hstore"),    QStringLiteral("ltree"),
                                         QStringLiteral("lquery"),    QStringLiteral("ltxtquery")};
    return typeType != QLatin1Char('c') && readable.contains(row->name);
}

} // namespace

bool PGValueDecoder::readsBinary(const PGTypeMap& typeMap, quint32 typeOID) {
    return readsBinaryAt(typeMap, typeOID, 0);
}

PGValue PGValueDecoder::decodeBinary(QByteArrayView bytes, quint32 typeOID) const {
    return decodeNested(bytes, typeOID, 0);
}

// Decodes one binary value at a nesting depth. The depth starts at 0 for a column, and each
// container adds one before decoding its members.
PGValue PGValueDecoder::decodeNested(QByteArrayView bytes, quint32 typeOID, int depth) const {
    Reader reader(bytes);
    const std::optional<PGTypeInfo> row = typeMap_.resolvingDomain(typeOID);
    const quint32 oid = row ? row->oid : typeOID;

    if (auto value = builtIn(reader, oid, depth))
        return *value;
    // builtIn may have consumed bytes before it failed, so every later route starts from the first
    // byte again.
    reader.rewind(0);

    const auto unknown = [&] { return PGValue::unknownBinary(bytes.toByteArray()); };
    const auto typed = [&](PGTypeKind kind, std::optional<QString> text) {
        return text ? PGValue::typedText(kind, *text) : unknown();
    };
    // Element and field types come from the wire; a value nested deeper than any real one is
    // refused.
    if (depth > maxNesting)
        return unknown();
    // These two vector types share the array layout but print space-separated, so they go to
    // arrayText in vector form.
    if (oid == int2vectorOID || oid == oidvectorOID)
        return typed(PGTypeKind::array, arrayText(reader, depth + 1, true));
    if (oid == pgLsnOID) {
        // Exactly 8 bytes are required, printed as two upper-case hex halves: 00000001 16B374D8
        // gives "1/16B374D8".
        if (auto lsn = reader.read<quint64>(); lsn && reader.remaining() == 0)
            return PGValue::typedText(PGTypeKind::unknown, QStringLiteral("%1/%2")
                                                               .arg(quint32(*lsn >> 32), 0, 16)
                                                               .arg(quint32(*lsn), 0, 16)
                                                               .toUpper());
        return unknown();
    }
    if (oid == xid8OID) {
        if (auto xid = reader.read<quint64>(); xid && reader.remaining() == 0)
            return PGValue::typedText(PGTypeKind::unknown, QString::number(*xid));
        return unknown();
    }
    if (!row)
        return unknown();
    // Arrays are checked before the type kind, so an array of a range is read as an array.
    if (isArrayRow(*row))
        return typed(PGTypeKind::array, arrayText(reader, depth + 1));
    const QChar typeType = row->typeType;
    if (typeType == QLatin1Char('e'))
        return PGValue::string(reader.restText());
    if (typeType == QLatin1Char('r'))
        return typed(PGTypeKind::range, rangeText(reader, row->rangeSubtypeOID, depth + 1));
    if (typeType == QLatin1Char('m'))
        return typed(PGTypeKind::multirange,
                     multirangeText(reader, row->rangeSubtypeOID, depth + 1));
    if (typeType == QLatin1Char('c'))
        return typed(PGTypeKind::composite, compositeText(reader, depth + 1));
    const QString& name = row->name;
    if (name == QLatin1String("vector"))
        return typed(PGTypeKind::vector, vectorText(reader, false));
    if (name == QLatin1String("halfvec"))
        return typed(PGTypeKind::vector, vectorText(reader, true));
    if (name == QLatin1String("sparsevec"))
        return typed(PGTypeKind::vector, sparsevecText(reader));
    if (name == QLatin1String("citext"))
        return PGValue::string(reader.restText());
    if (name == QLatin1String("ltree") || name == QLatin1String("lquery") ||
        name == QLatin1String("ltxtquery")) {
        // The ltree types put a one-byte version before their text; the byte is skipped and its
        // value is not checked.
        reader.read<quint8>();
        return PGValue::string(reader.restText());
    }
    if (name == QLatin1String("hstore"))
        return typed(PGTypeKind::text, hstoreText(reader));
    // Any other type in string category 'S' is read as UTF-8 text.
    if (row->category == QLatin1Char('S'))
        return PGValue::string(reader.restText());
    return unknown();
}

// The header is the dimension count, a flags word that is read but not used, and the element OID;
// up to 6 dimensions are accepted. Then each dimension gives its length and lower bound, and the
// elements follow in row-major order, each with a 4-byte length, where -1 means NULL. A 2 x 2 int4
// array gives "{{1,2},{3,4}}".
std::optional<QString> PGValueDecoder::arrayText(Reader& reader, int depth, bool vectorForm) const {
    auto dimensionCount = reader.read<qint32>();
    auto flags = reader.read<qint32>();
    auto elementOID = reader.read<quint32>();
    if (!dimensionCount || !flags || !elementOID || *dimensionCount < 0 || *dimensionCount > 6)
        return std::nullopt;
    // A zero-dimension array is the empty array: "{}", or empty text in vector form.
    if (*dimensionCount == 0)
        return vectorForm ? QString() : QStringLiteral("{}");
    // Box is the one built-in type whose array delimiter is not a comma.
    const QLatin1Char delimiter(*elementOID == oidOf(PGTypeOID::box) ? ';' : ',');
    QList<qint32> lengths;
    QList<qint32> lowerBounds;
    qint64 total = 1;
    for (int i = 0; i < *dimensionCount; ++i) {
        auto length = reader.read<qint32>();
        auto lower = reader.read<qint32>();
        if (!length || !lower || *length < 0)
            return std::nullopt;
        lengths.append(*length);
        lowerBounds.append(*lower);
        // With 8 bytes left, at most 8 / 4 + 1 = 3 elements are allowed; checking after each
        // dimension stops a huge product before it grows further.
        total *= *length;
        // Each element needs at least its 4-byte length: a larger count cannot be real.
        if (total > reader.remaining() / 4 + 1)
            return std::nullopt;
    }
    // Each call builds one dimension. Inner dimensions recurse, and only the last dimension reads
    // element bytes, so the recursion order must match the byte order.
    const std::function<std::optional<QString>(int)> level =
        [&](int dimension) -> std::optional<QString> {
        QStringList items;
        for (qint32 i = 0; i < lengths[dimension]; ++i) {
            if (dimension + 1 < lengths.size()) {
                auto inner = level(dimension + 1);
                if (!inner)
                    return std::nullopt;
                items.append(*inner);
                continue;
            }
            auto length = reader.read<qint32>();
            if (!length)
                return std::nullopt;
            if (*length < 0) {
                items.append(QStringLiteral("NULL"));
                continue;
            }
            auto element = reader.bytes(*length);
            if (!element)
                return std::nullopt;
            // Elements are decoded with the element OID from the header, at the depth the caller
            // has already raised.
            items.append(arrayElementText(decodeNested(*element, *elementOID, depth), delimiter));
        }
        // int2vector and oidvector write their numbers space-separated, without braces.
        if (vectorForm)
            return items.join(QLatin1Char(' '));
        return QLatin1Char('{') + items.join(delimiter) + QLatin1Char('}');
    };
    auto body = level(0);
    // The budget is measured against the size of the value this reader covers, so text rebuilt
    // from nested containers cannot outgrow it.
    if (!body || !withinBudget(*body, reader.all().size()))
        return std::nullopt;
    if (vectorForm)
        return body;
    // Bounds other than the default 1 are written out, as PostgreSQL does, so they survive.
    QString decoration;
    if (std::any_of(lowerBounds.begin(), lowerBounds.end(),
                    [](qint32 lower) { return lower != 1; })) {
        // Each dimension prints as [lower:upper] with upper = lower + length - 1, computed in 64
        // bits; lower bound 0 and length 3 give "[0:2]={...}".
        for (int i = 0; i < lengths.size(); ++i)
            decoration += QLatin1Char('[') + decimalText(lowerBounds[i]) + QLatin1Char(':') +
                          decimalText(qint64(lowerBounds[i]) + lengths[i] - 1) + QLatin1Char(']');
        decoration += QLatin1Char('=');
    }
    return decoration + *body;
}

// The flags byte is read first: 0x01 means empty, 0x02 and 0x04 make the lower and upper bounds
// inclusive, and 0x08 and 0x10 mark them as unbounded. Present bounds follow, the lower before the
// upper, each with a 4-byte length; int4range [1,10) gives "[1,10)".
std::optional<QString> PGValueDecoder::rangeText(Reader& reader, quint32 subtypeOID,
                                                 int depth) const {
    auto flags = reader.read<quint8>();
    if (!flags)
        return std::nullopt;
    if (*flags & 0x01)
        return QStringLiteral("empty");
    auto bound = [&]() -> QString {
        auto length = reader.read<qint32>();
        if (!length || *length < 0)
            return {};
        auto bytes = reader.bytes(*length);
        if (!bytes)
            return {};
        return rangeBoundText(decodeNested(*bytes, subtypeOID, depth).displayText());
    };
    // An unbounded side reads nothing and stays empty, giving texts such as "(,5)"; a bound whose
    // bytes cannot be read also comes back empty.
    const QString lower = (*flags & 0x08) ? QString() : bound();
    const QString upper = (*flags & 0x10) ? QString() : bound();
    QString text = QLatin1Char((*flags & 0x02) ? '[' : '(') + lower + QLatin1Char(',') + upper +
                   QLatin1Char((*flags & 0x04) ? ']' : ')');
    if (!withinBudget(text, reader.all().size()))
        return std::nullopt;
    return text;
}

// The count, then each range with a 4-byte length. Each range is decoded through its own Reader,
// so it cannot read past its length. A count above remaining/4 cannot be real.
std::optional<QString> PGValueDecoder::multirangeText(Reader& reader, quint32 subtypeOID,
                                                      int depth) const {
    auto count = reader.read<qint32>();
    if (!count || *count < 0 || *count > reader.remaining() / 4)
        return std::nullopt;
    QStringList ranges;
    for (qint32 i = 0; i < *count; ++i) {
        auto length = reader.read<qint32>();
        if (!length || *length < 0)
            return std::nullopt;
        auto bytes = reader.bytes(*length);
        if (!bytes)
            return std::nullopt;
        Reader member(*bytes);
        auto range = rangeText(member, subtypeOID, depth);
        if (!range)
            return std::nullopt;
        ranges.append(*range);
    }
    return QLatin1Char('{') + ranges.join(QLatin1Char(',')) + QLatin1Char('}');
}

// The count, then for each field its type OID, a 4-byte length and the bytes. A count above
// remaining/8 cannot be real, since each field takes at least 8 header bytes. Fields are decoded
// with the OID sent for them, so (1,NULL,'a b') gives (1,,"a b").
std::optional<QString> PGValueDecoder::compositeText(Reader& reader, int depth) const {
    auto count = reader.read<qint32>();
    if (!count || *count < 0 || *count > reader.remaining() / 8)
        return std::nullopt;
    QStringList fields;
    for (qint32 i = 0; i < *count; ++i) {
        auto oid = reader.read<quint32>();
        auto length = oid ? reader.read<qint32>() : std::nullopt;
        if (!length)
            return std::nullopt;
        if (*length < 0) {
            // A NULL field, with a negative length, is written as nothing between the commas.
            fields.append(QString());
            continue;
        }
        auto bytes = reader.bytes(*length);
        if (!bytes)
            return std::nullopt;
        fields.append(compositeFieldText(decodeNested(*bytes, *oid, depth).displayText()));
    }
    QString text = QLatin1Char('(') + fields.join(QLatin1Char(',')) + QLatin1Char(')');
    if (!withinBudget(text, reader.all().size()))
        return std::nullopt;
    return text;
}

} // namespace vorn
