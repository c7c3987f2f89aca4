/*
 * Reads pgvector text literals into a VectorValue, held in dense or sparse form, and writes it
 * back out as a literal, a JSON array or a short preview. parse trims the text and hands it to the
 * dense reader on "[" or to the sparse reader on "{". Both readers parse numbers through the C
 * locale and compare against the expected dimension count only after every component has been
 * read. A sparse value keeps its entries exactly as written; denseValues expands them, and
 * jsonArray builds on that expansion.
 */
#include "data/grid/VectorValue.h"

#include "core/PGValue.h"
#include "data/text/Blanks.h"
#include "data/text/DecimalInteger.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

using namespace Qt::StringLiterals;

namespace vorn {
namespace {

// The C locale, so "." is the decimal point whatever the process locale says.
locale_t cLocale() {
    // Created on the first call and kept for the whole process; a static local is initialised only
    // once, even with several threads.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

// One whole piece as a number: decimal, hexadecimal ("0x1p3"), "inf", "infinity", "nan" or
// "nan(...)" with an optional sign; out-of-range decimals read as an infinity or as zero.
std::optional<double> parseNumber(const QString& piece) {
    // A leading blank is refused because strtod would silently skip it, and a trailing blank
    // leaves end short, so callers must trim first.
    if (piece.isEmpty() || piece.front().isSpace())
        return std::nullopt;
    const QByteArray utf8 = piece.toUtf8();
    char* end = nullptr;
    // The whole UTF-8 buffer must be consumed: for "1.5x" strtod stops at the x, end falls short
    // of the size, and nothing is returned.
    const double value = strtod_l(utf8.constData(), &end, cLocale());
    if (end != utf8.constData() + utf8.size())
        return std::nullopt;
    return value;
}

QString joined(const VectorValue::Dense& values, QStringView separator) {
    QString text;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += separator;
        text += pgText(values.at(i));
    }
    return text;
}

Result<VectorValue, VectorValue::ParseError> parseDense(const QString& text,
                                                        std::optional<qint64> expected) {
    using ParseError = VectorValue::ParseError;
    if (!text.endsWith(u']'))
        return ParseError::malformed();
    if (text.size() < 2)
        return ParseError::malformed();
    const QString inner = text.mid(1, text.size() - 2);
    // "[]" reads as empty; with KeepEmptyParts, "[1,,2]" yields an empty piece that parseNumber
    // refuses, giving notANumber("").
    if (inner.isEmpty())
        return ParseError::empty();

    VectorValue::Dense components;
    for (const QString& rawPiece : inner.split(u',', Qt::KeepEmptyParts)) {
        const QString piece = trimBlanks(rawPiece);
        const std::optional<double> number = parseNumber(piece);
        if (!number)
            return ParseError::notANumber(piece);
        // strtod turns 1e999 into an infinity, yet "1e999" contains no "inf" and is not "nan", so
        // it is refused. An underflow to zero is finite and passes.
        if (!std::isfinite(*number)) {
            // Written infinities and NaN are values; an overflowing literal such as 1e999 is not.
            const QString lower = piece.toLower();
            if (!lower.contains(u"inf"_s) && lower != u"nan"_s)
                return ParseError::notANumber(piece);
        }
        components.append(*number);
    }
    if (expected && *expected != components.size())
        return ParseError::dimensionMismatch(*expected, components.size());
    return VectorValue(components);
}

Result<VectorValue, VectorValue::ParseError> parseSparse(const QString& text,
                                                         std::optional<qint64> expected) {
    using ParseError = VectorValue::ParseError;
    // Both marks are searched from the end, and the brace must come before the slash: in
    // "{1:0.5,3:2}/5" the brace is at 10 and the slash at 11, so the count text is "5" and the
    // entries are the text between the braces.
    const qsizetype slash = text.lastIndexOf(u'/');
    const qsizetype brace = text.lastIndexOf(u'}');
    if (slash < 0 || brace < 0 || brace > slash)
        return ParseError::malformed();

    const std::optional<qint64> dimensions = parseDecimalInt64(QStringView(text).mid(slash + 1));
    if (!dimensions)
        return ParseError::malformed();

    VectorValue::Sparse sparse{*dimensions, {}};
    const QString entryText = text.mid(1, brace - 1);
    if (!trimBlanks(entryText).isEmpty()) {
        // Empty pieces from ",," are skipped. Splitting at the first colon turns "1:" into
        // {"1",""}; dropping the empty part leaves one, so it is malformed, and "1:2:3" fails
        // because "2:3" is no number.
        for (const QString& piece : entryText.split(u',', Qt::SkipEmptyParts)) {
            const qsizetype colon = piece.indexOf(u':');
            QStringList parts;
            if (colon < 0)
                parts = QStringList{piece};
            else
                parts = QStringList{piece.left(colon), piece.mid(colon + 1)};
            parts.removeAll(QString());
            if (parts.size() != 2)
                return ParseError::malformed();
            const std::optional<qint64> index = parseDecimalInt64(trimBlanks(parts.at(0)));
            // Unlike the dense reader, a sparse value gets no finiteness check, so 1e999 is stored
            // here as an infinity.
            const std::optional<double> value = parseNumber(trimBlanks(parts.at(1)));
            if (!index || !value)
                return ParseError::malformed();
            sparse.entries.append({*index, *value});
        }
    }
    // Checked after the entries so a malformed entry is reported first; the limit guards every
    // expansion of the value (denseValues, jsonArray) against an absurd count.
    if (sparse.dimensions > VectorValue::maxSparseDimensions)
        return ParseError::tooManyDimensions(sparse.dimensions);
    if (expected && *expected != sparse.dimensions)
        return ParseError::dimensionMismatch(*expected, sparse.dimensions);
    return VectorValue(sparse);
}

} // namespace

QString VectorValue::ParseError::userDescription() const {
    // Every kind has a case; the return after the switch is reached only for a value outside the
    // enum.
    switch (kind_) {
    case Kind::notANumber:
        return QStringLiteral("notANumber(\"%1\")").arg(text_);
    case Kind::dimensionMismatch:
        return QStringLiteral("dimensionMismatch(expected: %1, found: %2)")
            .arg(QString::number(expected_), QString::number(found_));
    case Kind::malformed:
        return QStringLiteral("malformed");
    case Kind::empty:
        return QStringLiteral("empty");
    case Kind::tooManyDimensions:
        return QStringLiteral("tooManyDimensions(%1)").arg(QString::number(found_));
    }
    return {};
}

Result<VectorValue, VectorValue::ParseError>
VectorValue::parse(const QString& text, std::optional<qint64> expectedDimensions) {
    // QString::trimmed strips Unicode whitespace from both ends, so readers that receive this text
    // need not strip it again.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return ParseError::empty();
    if (trimmed.startsWith(u'['))
        return parseDense(trimmed, expectedDimensions);
    if (trimmed.startsWith(u'{'))
        return parseSparse(trimmed, expectedDimensions);
    return ParseError::malformed();
}

qint64 VectorValue::dimensions() const {
    if (const auto* sparse = std::get_if<Sparse>(&form_))
        return sparse->dimensions;
    // A sparse value reports its declared count, not its number of entries.
    return std::get<Dense>(form_).size();
}

VectorValue::Dense VectorValue::denseValues() const {
    const auto* sparse = std::get_if<Sparse>(&form_);
    if (!sparse)
        return std::get<Dense>(form_);
    // A zero or negative declared count gives an empty list instead of being used as a list size.
    if (sparse->dimensions <= 0)
        return {};
    Dense values(sparse->dimensions, 0.0);
    for (const SparseEntry& entry : sparse->entries) {
        // With {1:0.5,3:2}/5 this gives [0.5,0,2,0,0]; indexes outside 1 to 5 are skipped, and a
        // repeated index keeps its last value.
        if (entry.index >= 1 && entry.index <= sparse->dimensions)
            values[entry.index - 1] = entry.value;
    }
    return values;
}

QString VectorValue::pgLiteral() const {
    const auto* sparse = std::get_if<Sparse>(&form_);
    if (!sparse)
        return u'[' + joined(std::get<Dense>(form_), u","_s) + u']';
    QString text = QStringLiteral("{");
    for (qsizetype i = 0; i < sparse->entries.size(); ++i) {
        if (i > 0)
            text += u',';
        text += QString::number(sparse->entries.at(i).index) + u':' +
                pgText(sparse->entries.at(i).value);
    }
    // Entries are written as stored, duplicates and out-of-range indexes included, so the result
    // matches what parse read.
    return text + u"}/"_s + QString::number(sparse->dimensions);
}

std::optional<QString> VectorValue::jsonArray() const {
    const Dense values = denseValues();
    for (const double value : values) {
        // The check runs on the expansion, so one NaN anywhere, dense or sparse, yields no array.
        if (!std::isfinite(value))
            return std::nullopt;
    }
    return u'[' + joined(values, u","_s) + u']';
}

QString VectorValue::preview(int maxComponents) const {
    if (const auto* sparse = std::get_if<Sparse>(&form_))
        return QStringLiteral("sparse, %1 dims").arg(QString::number(sparse->dimensions));
    const Dense& values = std::get<Dense>(form_);
    // Clamping keeps first() in range: 1536 values with maxComponents 2 give "[0.1, 0.2, …] · 1536
    // dims"; with 0 they give "[…] · 1536 dims".
    const qsizetype shown = std::clamp<qsizetype>(maxComponents, 0, values.size());
    QString text = u'[' + joined(values.first(shown), u", "_s);
    if (values.size() > shown)
        text += shown > 0 ? QStringLiteral(", \u2026") : QStringLiteral("\u2026");
    return text + QStringLiteral("] \u00B7 ") + QString::number(values.size()) + u" dims"_s;
}

} // namespace vorn
