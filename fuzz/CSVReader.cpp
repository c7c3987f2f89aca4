// libFuzzer target over the CSV reader: any file, decoded as UTF-8, must read without crashing,
// and the reader's rows must agree with the records it parsed. The first byte picks the
// delimiter, the header switch and the NULL token; the rest is the file's text.

#include "data/browse/CSVReader.h"

#include <QString>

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
    return 0;
}
