#include "data/browse/CSVReader.h"

#include "data/text/TextClusters.h"

#include <QSet>

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace vorn {

namespace {

constexpr qsizetype headerGuessLimit = 4096;

// Matches the delimiter against the character at an offset, cheaply when it is one ASCII unit.
class DelimiterMatcher {
public:
    explicit DelimiterMatcher(QStringView delimiter)
        : ascii_(delimiter.size() == 1 && delimiter[0].unicode() < 0x80 ? delimiter[0].unicode()
                                                                        : char16_t(0)),
          composed_(composed(delimiter.toString())) {}

    bool matches(const CharacterBoundaries& b, qsizetype p, qsizetype end) const {
        if (ascii_ != 0)
            return b.is(p, ascii_);
        if (composed_.isEmpty())
            return false;
        return composed(b.text().sliced(p, end - p).toString()) == composed_;
    }

private:
    char16_t ascii_;
    QString composed_;
};

// The C locale, so that the header guess reads numbers the same whatever the user's locale.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

struct ParsedText {
    QList<CSVRecord> records;
    std::optional<qsizetype> unclosedQuoteLine;
};

ParsedText parseText(QStringView text, QStringView delimiter) {
    ParsedText parsed;
    QList<CSVRecord>& records = parsed.records;
    if (text.startsWith(QChar(0xFEFF)))
        text = text.sliced(1);
    if (text.isEmpty()) {
        records.append(CSVRecord{CSVField{}});
        return parsed;
    }

    const CharacterBoundaries b(text);
    const DelimiterMatcher delimiterAt(delimiter);
    CSVRecord record;
    CSVField field;
    bool inQuotes = false;
    qsizetype line = 1;          // the physical line of the character at p
    qsizetype quoteOpenedOn = 0; // the line of the quote that opened the current quoted section
    qsizetype runStart = 0;      // start of the ordinary characters not yet copied into the field
    auto flush = [&](qsizetype upTo) {
        if (upTo > runStart)
            field.text.append(text.sliced(runStart, upTo - runStart));
    };
    auto endField = [&] {
        record.append(std::move(field));
        field = CSVField{};
    };
    auto endRecord = [&] {
        endField();
        records.append(std::move(record));
        record = CSVRecord{};
    };

    const qsizetype size = text.size();
    qsizetype p = 0;
    while (p < size) {
        const qsizetype next = b.next(p);
        if (inQuotes) {
            if (b.is(p, u'"')) {
                flush(p);
                if (next < size && b.is(next, u'"')) {
                    field.text.append(u'"');
                    p = next + 1;
                } else {
                    inQuotes = false;
                    p = next;
                }
                runStart = p;
                continue;
            }
            if (text[p] == u'\n' || text[p] == u'\r')
                ++line;
            p = next; // delimiters and line ends are text inside quotes
            continue;
        }
        if (b.is(p, u'"')) {
            flush(p);
            field.quoted = true;
            inQuotes = true;
            quoteOpenedOn = line;
            p = runStart = next;
        } else if (delimiterAt.matches(b, p, next)) {
            flush(p);
            endField();
            p = runStart = next;
        } else if (text[p] == u'\n' || text[p] == u'\r') {
            ++line;
            // LF, CR LF (one character) or a CR alone: each ends the record.
            if (next - p <= 2 && (next - p == 1 || text[p + 1] == u'\n')) {
                flush(p);
                endRecord();
                p = runStart = next;
            } else {
                p = next; // a CR or LF joined with something else is an ordinary character
            }
        } else {
            p = next;
        }
    }
    flush(size);
    endRecord();
    if (inQuotes)
        parsed.unclosedQuoteLine = quoteOpenedOn;
    return parsed;
}

} // namespace

QList<CSVRecord> CSVReader::parse(QStringView text, QStringView delimiter) {
    return parseText(text, delimiter).records;
}

CSVReader::CSVReader(QStringView text, const Options& options) {
    ParsedText parsed = parseText(text, options.delimiter);
    unclosedQuoteLine_ = parsed.unclosedQuoteLine;
    QList<CSVRecord>& records = parsed.records;
    if (!records.isEmpty() && records.last().size() == 1 && records.last().first().text.isEmpty())
        records.removeLast();

    qsizetype first = 0;
    if (options.hasHeader && !records.isEmpty()) {
        for (const CSVField& field : records.first())
            header_.append(field.text);
        first = 1;
    } else {
        const qsizetype count = records.isEmpty() ? 1 : records.first().size();
        for (qsizetype i = 1; i <= count; ++i)
            header_.append(QStringLiteral("column%1").arg(i));
    }

    const QString nullToken = composed(options.nullToken);
    rows_.reserve(records.size() - first);
    for (qsizetype r = first; r < records.size(); ++r) {
        CSVRow row;
        row.reserve(records[r].size());
        for (CSVField& field : records[r]) {
            const bool isNull = nullToken.isEmpty()
                                    ? field.text.isEmpty() && !field.quoted
                                    : field.text == nullToken || composed(field.text) == nullToken;
            if (isNull)
                row.append(std::nullopt);
            else
                row.append(std::move(field.text));
        }
        rows_.append(std::move(row));
    }
}

bool CSVReader::isNumericName(const QString& name) {
    if (name.isEmpty())
        return false;
    const char16_t c = name[0].unicode();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
        return false;
    const QByteArray utf8 = name.toUtf8();
    if (utf8.contains('\0'))
        return false;
    char* end = nullptr;
    strtod_l(utf8.constData(), &end, cLocale());
    return end == utf8.constData() + utf8.size();
}

bool CSVReader::looksLikeHeader(QStringView text, QStringView delimiter) {
    // The first 4096 characters, cut on a character boundary.
    const CharacterBoundaries b(text);
    qsizetype cut = 0;
    for (qsizetype n = 0; n < headerGuessLimit && cut < text.size(); ++n)
        cut = b.next(cut);
    const QList<CSVRecord> records = parse(text.first(cut), delimiter);
    if (records.isEmpty() || records.first().isEmpty())
        return false;
    QSet<QString> seen;
    for (const CSVField& field : records.first()) {
        if (field.text.isEmpty() || isNumericName(field.text) || seen.contains(field.text))
            return false;
        seen.insert(field.text);
    }
    return true;
}

} // namespace vorn
