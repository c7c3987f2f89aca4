// libFuzzer target over the CSV reader: any file, decoded as UTF-8, must read without crashing,
// and the reader's rows must agree with the records it parsed. The first byte picks the
// delimiter, the header switch and the NULL token; the rest is the file's text.

#include "data/browse/CSVReader.h"

#include <QString>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const char* const delimiters[] = {",", ";", "\t", "|", "\n", "\"", "e\u0301"};
    const uint8_t selector = data[0];
    const QString delimiter = QString::fromUtf8(delimiters[selector % 7]);
    const bool hasHeader = (selector & 0x08) != 0;
    const QString nullToken = (selector & 0x10) != 0 ? QStringLiteral("NULL") : QString();
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const QList<CSVRecord> records = CSVReader::parse(text, delimiter);
    if (records.isEmpty())
        abort();
    for (const CSVRecord& record : records)
        if (record.isEmpty())
            abort();

    const CSVReader reader(text, CSVReader::Options{delimiter, hasHeader, nullToken});
    if (reader.header().isEmpty() || reader.rows().size() > records.size())
        abort();
    (void)CSVReader::looksLikeHeader(text, delimiter);

    // A row's head is the row as far as it reads: the values before the cut are the row's, the
    // one it falls in begins as the row's value there (but for its last character, which the
    // cut may have parted from a mark that follows it). The lines of the rows run forward.
    const qsizetype limit = 1 + (selector >> 5) * 3;
    qsizetype lastLine = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(reader.rows().size(), 8); ++i) {
        const CSVRow row = reader.rows()[i];
        const CSVRows::Head head = reader.rows().head(i, limit);
        if (head.values.isEmpty() || head.values.size() > row.size() ||
            (!head.cut && head.values != row))
            abort();
        for (qsizetype v = 0; v + 1 < head.values.size(); ++v)
            if (head.values[v] != row[v])
                abort();
        const std::optional<QString>& last = head.values.last();
        const std::optional<QString>& whole = row[head.values.size() - 1];
        if (head.cut && (!last || !whole.value_or(QString()).startsWith(QStringView(*last).chopped(
                                      std::min<qsizetype>(2, last->size())))))
            abort();
        const CSVRows::Lines lines = reader.rows().lines(i);
        if (lines.first <= lastLine || lines.last < lines.first)
            abort();
        lastLine = lines.last;
    }
    return 0;
}
