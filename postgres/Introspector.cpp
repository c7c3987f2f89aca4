#include "postgres/Introspector.h"

#include "postgres/PGTextArray.h"

#include <charconv>

namespace vorn {

namespace {

using Values = QList<PGValue>;

// Runs one catalog statement and converts its rows; a converter returns nothing to leave a row out.
template <class T, class Convert>
QCoro::Task<SessionResult<QList<T>>> readRows(QCoro::Task<SessionResult<QueryResult>> query,
                                              Convert convert, qsizetype columnCount) {
    auto result = co_await std::move(query);
    if (!result)
        co_return result.error();
    QList<T> records;
    records.reserve(result->rows.size());
    for (const ResultRow& row : result->rows) {
        if (row.values.size() < columnCount)
            continue;
        if (std::optional<T> record = convert(row.values))
            records.append(std::move(*record));
    }
    co_return records;
}

const QString databasesSQL =
    QStringLiteral("SELECT datname, pg_get_userbyid(datdba), datistemplate, datallowconn\n"
                   "FROM pg_database ORDER BY datname");

const QString schemasSQL = QStringLiteral(
    "SELECT n.nspname, pg_get_userbyid(n.nspowner),\n"
    "       (n.nspname IN ('pg_catalog', 'information_schema') OR n.nspname LIKE 'pg\\_%')\n"
    "FROM pg_namespace n\n"
    "WHERE n.nspname <> 'pg_toast'\n"
    "ORDER BY 3, 1");

const QString relationsSQL =
    QStringLiteral("SELECT c.oid::int8, n.nspname, c.relname, c.relkind::text,\n"
                   "       pg_get_userbyid(c.relowner), obj_description(c.oid, 'pg_class'),\n"
                   "       c.reltuples::int8, pg_total_relation_size(c.oid),\n"
                   "       c.relispartition, c.relrowsecurity\n"
                   "FROM pg_class c\n"
                   "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                   "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S')\n"
                   "ORDER BY c.relname");

const QString columnsSQL =
    QStringLiteral("SELECT a.attnum::int8, a.attname, a.atttypid::int8,\n"
                   "       format_type(a.atttypid, a.atttypmod),\n"
                   "       NOT a.attnotnull,\n"
                   "       pg_get_expr(ad.adbin, ad.adrelid),\n"
                   "       a.attidentity <> '', NULLIF(a.attidentity, '')::text,\n"
                   "       a.attgenerated <> '',\n"
                   "       col_description(a.attrelid, a.attnum)\n"
                   "FROM pg_attribute a\n"
                   "LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum\n"
                   "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped\n"
                   "ORDER BY a.attnum");

const QString constraintsSQL = QStringLiteral(
    "SELECT con.conname, con.contype::text,\n"
    "       COALESCE((SELECT array_agg(att.attname ORDER BY u.ord)\n"
    "                 FROM unnest(con.conkey) WITH ORDINALITY AS u(attnum, ord)\n"
    "                 JOIN pg_attribute att\n"
    "                   ON att.attrelid = con.conrelid AND att.attnum = u.attnum), '{}'),\n"
    "       pg_get_constraintdef(con.oid, true),\n"
    "       CASE WHEN con.contype = 'f' THEN\n"
    "           (SELECT n2.nspname || '.' || c2.relname\n"
    "            FROM pg_class c2 JOIN pg_namespace n2 ON n2.oid = c2.relnamespace\n"
    "            WHERE c2.oid = con.confrelid)\n"
    "       END,\n"
    "       con.condeferrable, con.convalidated\n"
    "FROM pg_constraint con\n"
    "WHERE con.conrelid = $1::oid\n"
    "ORDER BY con.contype, con.conname");

const QString foreignKeysSQL = QStringLiteral(
    "SELECT n1.nspname, c1.relname,\n"
    "       COALESCE((SELECT array_agg(att.attname ORDER BY u.ord)\n"
    "                 FROM unnest(con.conkey) WITH ORDINALITY AS u(attnum, ord)\n"
    "                 JOIN pg_attribute att\n"
    "                   ON att.attrelid = con.conrelid AND att.attnum = u.attnum), '{}'),\n"
    "       n2.nspname, c2.relname,\n"
    "       COALESCE((SELECT array_agg(att.attname ORDER BY u.ord)\n"
    "                 FROM unnest(con.confkey) WITH ORDINALITY AS u(attnum, ord)\n"
    "                 JOIN pg_attribute att\n"
    "                   ON att.attrelid = con.confrelid AND att.attnum = u.attnum), '{}'),\n"
    "       con.conname, con.confdeltype::text, con.confupdtype::text,\n"
    "       COALESCE((SELECT bool_and(att.attnotnull) FROM pg_attribute att\n"
    "                 WHERE att.attrelid = con.conrelid\n"
    "                   AND att.attnum = ANY(con.conkey)), false),\n"
    "       EXISTS (SELECT 1 FROM pg_index i\n"
    "               WHERE i.indrelid = con.conrelid\n"
    "                 AND i.indisunique AND i.indpred IS NULL\n"
    "                 AND i.indnkeyatts = cardinality(con.conkey)\n"
    "                 AND (SELECT array_agg(k ORDER BY k)\n"
    "                      FROM unnest(i.indkey[0:i.indnkeyatts - 1]) k)\n"
    "                   = (SELECT array_agg(k ORDER BY k)\n"
    "                      FROM unnest(con.conkey) k))\n"
    "FROM pg_constraint con\n"
    "JOIN pg_class c1 ON c1.oid = con.conrelid\n"
    "JOIN pg_namespace n1 ON n1.oid = c1.relnamespace\n"
    "JOIN pg_class c2 ON c2.oid = con.confrelid\n"
    "JOIN pg_namespace n2 ON n2.oid = c2.relnamespace\n"
    "WHERE con.contype = 'f'\n"
    "  AND n1.nspname NOT IN ('pg_catalog', 'information_schema')\n"
    "  AND n1.nspname NOT LIKE 'pg\\_%'\n"
    "ORDER BY n1.nspname, c1.relname, con.conname");

QString decimalOID(quint32 oid) {
    return QString::number(oid);
}

} // namespace

QString Introspector::text(const PGValue& value) {
    return value.displayText();
}

std::optional<QString> Introspector::optionalText(const PGValue& value) {
    if (value.isNull())
        return std::nullopt;
    return value.displayText();
}

qint64 Introspector::integer(const PGValue& value) {
    if (auto number = value.toInt())
        return *number;
    const QByteArray latin = value.displayText().toLatin1();
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    if (begin != end && *begin == '+')
        ++begin;
    qint64 number = 0;
    const auto result = std::from_chars(begin, end, number);
    if (result.ec != std::errc() || result.ptr != end || begin == end)
        return 0;
    return number;
}

bool Introspector::boolean(const PGValue& value) {
    if (auto flag = value.toBool())
        return *flag;
    const QString shown = value.displayText();
    return shown == QLatin1String("t") || shown == QLatin1String("true");
}

QStringList Introspector::list(const PGValue& value) {
    return PGTextArray::parse(value.displayText());
}

QCoro::Task<SessionResult<QList<DatabaseInfo>>> Introspector::databases() const {
    return readRows<DatabaseInfo>(
        m_session->execute(databasesSQL, {}),
        [](const Values& v) -> std::optional<DatabaseInfo> {
            return DatabaseInfo{text(v[0]), text(v[1]), boolean(v[2]), boolean(v[3])};
        },
        4);
}

QCoro::Task<SessionResult<QList<SchemaInfo>>> Introspector::schemas() const {
    return readRows<SchemaInfo>(
        m_session->execute(schemasSQL, {}),
        [](const Values& v) -> std::optional<SchemaInfo> {
            return SchemaInfo{text(v[0]), text(v[1]), boolean(v[2])};
        },
        3);
}

QCoro::Task<SessionResult<QList<RelationInfo>>>
Introspector::relations(const QString& inSchema) const {
    return readRows<RelationInfo>(
        m_session->execute(relationsSQL, {inSchema}),
        [](const Values& v) -> std::optional<RelationInfo> {
            const auto kind = relationKindFromRawValue(text(v[3]));
            if (!kind)
                return std::nullopt;
            return RelationInfo{
                quint32(integer(v[0])), text(v[1]),    text(v[2]),    *kind,         text(v[4]),
                optionalText(v[5]),     integer(v[6]), integer(v[7]), boolean(v[8]), boolean(v[9])};
        },
        10);
}

QCoro::Task<SessionResult<QList<ColumnInfo>>> Introspector::columns(quint32 relationOID) const {
    return readRows<ColumnInfo>(
        m_session->execute(columnsSQL, {decimalOID(relationOID)}),
        [](const Values& v) -> std::optional<ColumnInfo> {
            return ColumnInfo{integer(v[0]),     text(v[1]),         quint32(integer(v[2])),
                              text(v[3]),        boolean(v[4]),      optionalText(v[5]),
                              boolean(v[6]),     optionalText(v[7]), boolean(v[8]),
                              optionalText(v[9])};
        },
        10);
}

QCoro::Task<SessionResult<QList<ConstraintInfo>>>
Introspector::constraints(quint32 relationOID) const {
    return readRows<ConstraintInfo>(
        m_session->execute(constraintsSQL, {decimalOID(relationOID)}),
        [](const Values& v) -> std::optional<ConstraintInfo> {
            const auto kind = constraintKindFromRawValue(text(v[1]));
            if (!kind)
                return std::nullopt;
            return ConstraintInfo{text(v[0]),         *kind,         list(v[2]),   text(v[3]),
                                  optionalText(v[4]), boolean(v[5]), boolean(v[6])};
        },
        7);
}

QCoro::Task<SessionResult<QList<ForeignKeyInfo>>> Introspector::foreignKeys() const {
    return readRows<ForeignKeyInfo>(
        m_session->execute(foreignKeysSQL, {}),
        [](const Values& v) -> std::optional<ForeignKeyInfo> {
            auto action = [](const PGValue& value) {
                return foreignKeyActionFromRawValue(text(value))
                    .value_or(ForeignKeyAction::noAction);
            };
            return ForeignKeyInfo{text(v[0]),   text(v[1]),    list(v[2]),    text(v[3]),
                                  text(v[4]),   list(v[5]),    text(v[6]),    action(v[7]),
                                  action(v[8]), boolean(v[9]), boolean(v[10])};
        },
        11);
}

} // namespace vorn
