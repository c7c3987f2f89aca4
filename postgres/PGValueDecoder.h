#pragma once

#include "core/PGTypeMap.h"
#include "core/PGValue.h"
#include "core/QueryResult.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vorn {

// Turns values received from the server into cell values with a connection's type map. Never
// fails: what it cannot read becomes unknownBinary with the value's bytes.
class PGValueDecoder {
public:
    enum class Format { text, binary };

    PGValueDecoder() = default;
    explicit PGValueDecoder(PGTypeMap typeMap) : typeMap_(std::move(typeMap)) {}

    const PGTypeMap& typeMap() const { return typeMap_; }

    // Absent bytes are SQL NULL.
    PGValue decode(std::optional<QByteArrayView> bytes, quint32 typeOID, Format format) const;
    PGValue decodeText(const QString& text, quint32 typeOID) const;
    PGValue decodeBinary(QByteArrayView bytes, quint32 typeOID) const;
    // Reads rows whose values came as text (a select list cast to text) by the types of their
    // columns, in place; a value beyond the types, or not text, is kept as it is.
    void decodeTextRows(QList<ResultRow>& rows, const QList<quint32>& typeOIDs) const;

    // Whether values of the type can be asked for in binary form: the server has a binary output
    // for it and the decoder reads that form into the text PostgreSQL itself writes. Other types
    // are asked for as text.
    static bool readsBinary(const PGTypeMap& typeMap, quint32 typeOID);

    // PostgreSQL's text forms of date and time values.
    static QString dateText(qint32 daysSince2000);
    static QString timeText(qint64 microseconds);
    static QString zoneText(qint32 secondsWestOfUTC);
    static QString timestampText(qint64 microsecondsSince2000, const QString& suffix = {});
    static QString intervalText(qint64 microseconds, qint32 days, qint32 months);

    struct CivilDate {
        qint64 year; // 0 is 1 BC, -1 is 2 BC, ...
        int month;
        int day;
        bool operator==(const CivilDate&) const = default;
    };
    // Proleptic Gregorian date of a day count since 1970-01-01.
    static CivilDate civilFromDays(qint64 daysSince1970);

    // Reads one value's bytes; private to the decoder's implementation.
    class Reader;

private:
    PGValue decodeNested(QByteArrayView bytes, quint32 typeOID, int depth) const;
    std::optional<PGValue> builtIn(Reader& reader, quint32 oid, int depth) const;
    std::optional<QString> arrayText(Reader& reader, int depth, bool vectorForm = false) const;
    std::optional<QString> rangeText(Reader& reader, quint32 subtypeOID, int depth) const;
    std::optional<QString> multirangeText(Reader& reader, quint32 subtypeOID, int depth) const;
    std::optional<QString> compositeText(Reader& reader, int depth) const;

    PGTypeMap typeMap_;
};

// The display form of a 32-bit float, as PostgreSQL writes real and vector numbers.
QString pgText32(float value);

} // namespace vorn
