/*
 * Reads PostgreSQL catalog metadata through a DatabaseSession. Each public method passes a fixed
 * statement and its text parameters to the session and converts the rows with one of three
 * helpers. readRows returns a list, readFirst returns a single value with a fallback, and
 * readByRelation groups rows by the relation OID in their first column. The many-relation
 * statements are built from the same templates as the one-relation ones with the OID placed first,
 * so one converter serves both. The static converters read PGValues leniently: values that do not
 * parse become 0, false or empty, not an error.
 */
#include "postgres/Introspector.h"

#include "postgres/PGTextArray.h"

#include <charconv>

namespace vorn {

namespace {

// One row's values from a given column on, indexed from there: a record's fields after the
// relation they belong to are read in place, not copied.
class Values {
public:
    // Holds a reference to the row, so a Values must not outlive it; index i reads row[from + i]
    // without a bounds check.
    Values(const QList<PGValue>& row, qsizetype from = 0) : row_(row), from_(from) {}
    const PGValue& operator[](qsizetype i) const { return row_[from_ + i]; }

private:
    const QList<PGValue>& row_;
    qsizetype from_;
};

// Runs one catalog statement and converts its rows; a converter returns nothing to leave a row out.
template <class T, class Convert>
QCoro::Task<SessionResult<QList<T>>> readRows(QCoro::Task<SessionResult<QueryResult>> query,
                                              Convert convert, qsizetype columnCount) {
    auto result = co_await std::move(query);
    // A failed query passes its DatabaseError straight through, and no rows are converted.
    if (!result)
        co_return result.error();
    QList<T> records;
    records.reserve(result->rows.size());
    for (const ResultRow& row : result->rows) {
        // Rows with too few values are skipped silently, so a converter may read indexes 0 to
        // columnCount - 1 without checking.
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
                   "       c.reltuples::int8, c.relispartition, c.relrowsecurity\n"
                   "FROM pg_class c\n"
                   "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                   "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S')\n"
                   "ORDER BY c.relname");

// The per-relation reads below are templates: %1 is the key column (empty, or the relation's
// OID first), %2 the relation test and %3 the leading sort key, so that reading many relations
// at once gives each one exactly the rows, in exactly the order, of its own read. The values
// from %4 on are the costly details that an outline leaves out (see RecordDetail).
const QString columnsTemplate =
    QStringLiteral("SELECT %1a.attnum::int8, a.attname, a.atttypid::int8,\n"
                   "       format_type(a.atttypid, a.atttypmod),\n"
                   "       NOT a.attnotnull,\n"
                   "       %4,\n"
                   "       a.attidentity <> '', NULLIF(a.attidentity, '')::text,\n"
                   "       a.attgenerated <> '',\n"
                   "       %5\n"
                   "FROM pg_attribute a\n"
                   "LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum\n"
                   "WHERE %2 AND a.attnum > 0 AND NOT a.attisdropped\n"
                   "ORDER BY %3a.attnum");
// The full details fill %4 with the column default's expression and %5 with its comment.
const QStringList columnDetails = {QStringLiteral("pg_get_expr(ad.adbin, ad.adrelid)"),
                                   QStringLiteral("col_description(a.attrelid, a.attnum)")};

// A foreign key that references a partitioned table has a hidden copy for every partition of
// that table, on the same referencing table and under a made-up name ("..._fkey1"): the server's
// own bookkeeping, left out so each key is listed once, against the table it names. The copies
// a partition inherits from its parent's key sit on the partition and stay listed.
const QString constraintsTemplate = QStringLiteral(
    "SELECT %1con.conname, con.contype::text,\n"
    "       COALESCE((SELECT array_agg(att.attname ORDER BY u.ord)\n"
    "                 FROM unnest(con.conkey) WITH ORDINALITY AS u(attnum, ord)\n"
    "                 JOIN pg_attribute att\n"
    "                   ON att.attrelid = con.conrelid AND att.attnum = u.attnum), '{}'),\n"
    "       %4,\n"
    "       CASE WHEN con.contype = 'f' THEN\n"
    "           (SELECT n2.nspname || '.' || c2.relname\n"
    "            FROM pg_class c2 JOIN pg_namespace n2 ON n2.oid = c2.relnamespace\n"
    "            WHERE c2.oid = con.confrelid)\n"
    "       END,\n"
    "       con.condeferrable, con.convalidated\n"
    "FROM pg_constraint con\n"
    "WHERE %2\n"
    "  AND (con.conparentid = 0\n"
    "       OR NOT EXISTS (SELECT 1 FROM pg_constraint up\n"
    "                      WHERE up.oid = con.conparentid AND up.conrelid = con.conrelid))\n"
    "ORDER BY %3con.contype, con.conname");
// Fills %4 with the printed constraint definition.
const QStringList constraintDetails = {QStringLiteral("pg_get_constraintdef(con.oid, true)")};

// Without the hidden per-partition copies described above; the test on conparentid first lets
// the planner see that most keys have no parent (it misestimates the NOT EXISTS alone and
// repeats the whole read once per schema). Only a valid unique index covers a
// key: one left invalid by a failed concurrent build enforces nothing.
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
    "       %1,\n"
    "       %2\n"
    "FROM pg_constraint con\n"
    "JOIN pg_class c1 ON c1.oid = con.conrelid\n"
    "JOIN pg_namespace n1 ON n1.oid = c1.relnamespace\n"
    "JOIN pg_class c2 ON c2.oid = con.confrelid\n"
    "JOIN pg_namespace n2 ON n2.oid = c2.relnamespace\n"
    "WHERE con.contype = 'f'\n"
    "  AND (con.conparentid = 0\n"
    "       OR NOT EXISTS (SELECT 1 FROM pg_constraint up\n"
    "                      WHERE up.oid = con.conparentid AND up.conrelid = con.conrelid))\n"
    "  AND n1.nspname NOT IN ('pg_catalog', 'information_schema')\n"
    "  AND n1.nspname NOT LIKE 'pg\\_%'\n"
    "ORDER BY n1.nspname, c1.relname, con.conname");
// The details: whether the key columns are all NOT NULL, and whether a unique index covers them.
const QString foreignKeyDetailsSQL = foreignKeysSQL.arg(
    QStringLiteral("COALESCE((SELECT bool_and(att.attnotnull) FROM pg_attribute att\n"
                   "                 WHERE att.attrelid = con.conrelid\n"
                   "                   AND att.attnum = ANY(con.conkey)), false)"),
    QStringLiteral("EXISTS (SELECT 1 FROM pg_index i\n"
                   "               WHERE i.indrelid = con.conrelid\n"
                   "                 AND i.indisunique AND i.indisvalid AND i.indpred IS NULL\n"
                   "                 AND i.indnkeyatts = cardinality(con.conkey)\n"
                   "                 AND (SELECT array_agg(k ORDER BY k)\n"
                   "                      FROM unnest(i.indkey[0:i.indnkeyatts - 1]) k)\n"
                   "                   = (SELECT array_agg(k ORDER BY k)\n"
                   "                      FROM unnest(con.conkey) k))"));
// Outlines put false in both detail columns, so the rows keep the same 11 values without the
// per-key subqueries.
const QString foreignKeyOutlinesSQL =
    foreignKeysSQL.arg(QStringLiteral("false"), QStringLiteral("false"));

// Runs one statement and converts its first row; a result without rows (or a first row without
// values) gives whenNoRow.
template <class T, class Convert>
QCoro::Task<SessionResult<T>> readFirst(QCoro::Task<SessionResult<QueryResult>> query,
                                        Convert convert, qsizetype columnCount, T whenNoRow) {
    auto result = co_await std::move(query);
    if (!result)
        co_return result.error();
    // Only the first row is converted; any further rows are ignored.
    if (result->rows.isEmpty() || result->rows.first().values.size() < columnCount)
        co_return whenNoRow;
    co_return convert(result->rows.first().values);
}

// Finds an index only by a name visible on the search path, as an unqualified name would resolve;
// LIMIT 1 keeps at most one match.
const QString indexAccessMethodSQL =
    QStringLiteral("SELECT am.amname::text FROM pg_class c\n"
                   "JOIN pg_am am ON am.oid = c.relam\n"
                   "WHERE c.relname = $1::text AND c.relkind = 'i' AND pg_table_is_visible(c.oid)\n"
                   "LIMIT 1");

// The ordinality keeps the search path's own order; passing false to current_schemas leaves out
// schemas searched implicitly.
const QString searchPathSQL =
    QStringLiteral("SELECT s.name::text\n"
                   "FROM unnest(current_schemas(false)) WITH ORDINALITY AS s(name, n)\n"
                   "ORDER BY s.n");

const QString enumLabelsSQL = QStringLiteral("SELECT enumlabel::text FROM pg_catalog.pg_enum\n"
                                             "WHERE enumtypid = $1::oid\n"
                                             "ORDER BY enumsortorder");

// A key column that is a plain column is listed by its name, as constraints list theirs (the
// server's printed form would quote names such as "Embedding", and callers match names
// exactly); an expression column is listed as the server prints it.
const QString indexesTemplate = QStringLiteral(
    "SELECT %1c.relname, am.amname, i.indisunique, i.indisprimary,\n"
    "       i.indpred IS NOT NULL,\n"
    "       %4,\n"
    "       COALESCE((SELECT array_agg(COALESCE(att.attname::text,\n"
    "                                           pg_get_indexdef(i.indexrelid, k.n::int, true))\n"
    "                                  ORDER BY k.n)\n"
    "                 FROM generate_series(1, i.indnkeyatts) AS k(n)\n"
    "                 LEFT JOIN pg_attribute att\n"
    "                   ON att.attrelid = i.indrelid AND att.attnum = i.indkey[k.n - 1]\n"
    "                  AND i.indkey[k.n - 1] <> 0), '{}'),\n"
    "       %5,\n"
    "       %6\n"
    "FROM pg_index i\n"
    "JOIN pg_class c ON c.oid = i.indexrelid\n"
    "JOIN pg_am am ON am.oid = c.relam\n"
    "WHERE %2\n"
    "ORDER BY %3c.relname");
// Details for %4 to %6: the index definition, its size in bytes, and its operator class names in
// key order.
const QStringList indexDetails = {
    QStringLiteral("pg_get_indexdef(i.indexrelid, 0, true)"),
    QStringLiteral("pg_relation_size(i.indexrelid)"),
    QStringLiteral("COALESCE((SELECT array_agg(op.opcname ORDER BY u.ord)\n"
                   "                 FROM unnest(i.indclass) WITH ORDINALITY AS u(opcoid, ord)\n"
                   "                 JOIN pg_opclass op ON op.oid = u.opcoid), '{}')")};
// What an outline reads instead of the details, in the same columns.
const QStringList columnOutline = {QStringLiteral("NULL::text"), QStringLiteral("NULL::text")};
const QStringList constraintOutline = {QStringLiteral("''::text")};
// Same types as the details, so the converter reads an outline's empty definition, 0 size and
// empty class list without special cases.
const QStringList indexOutline = {QStringLiteral("''::text"), QStringLiteral("0::int8"),
                                  QStringLiteral("'{}'::name[]")};

// Internal triggers are left out; a trigger counts as enabled unless tgenabled is 'D'.
const QString triggersSQL =
    QStringLiteral("SELECT tgname, pg_get_triggerdef(oid, true), tgenabled <> 'D'\n"
                   "FROM pg_trigger\n"
                   "WHERE tgrelid = $1::oid AND NOT tgisinternal\n"
                   "ORDER BY tgname");

// A role list holding only 0 is shown as the single role "public"; otherwise role names are
// sorted, and roles that no longer resolve drop out.
const QString policiesSQL = QStringLiteral(
    "SELECT polname,\n"
    "       CASE polcmd WHEN '*' THEN 'ALL' WHEN 'r' THEN 'SELECT' WHEN 'a' THEN 'INSERT'\n"
    "                   WHEN 'w' THEN 'UPDATE' WHEN 'd' THEN 'DELETE' END,\n"
    "       CASE WHEN polroles = '{0}'::oid[] THEN ARRAY['public']\n"
    "            ELSE COALESCE((SELECT array_agg(rolname ORDER BY rolname)\n"
    "                           FROM pg_roles WHERE oid = ANY(polroles)), '{}')\n"
    "       END,\n"
    "       pg_get_expr(polqual, polrelid),\n"
    "       pg_get_expr(polwithcheck, polrelid),\n"
    "       polpermissive\n"
    "FROM pg_policy\n"
    "WHERE polrelid = $1::oid\n"
    "ORDER BY polname");

// A prokind not listed in the CASE gives NULL for the kind text.
const QString routinesSQL =
    QStringLiteral("SELECT n.nspname, p.proname,\n"
                   "       CASE p.prokind WHEN 'f' THEN 'function' WHEN 'p' THEN 'procedure'\n"
                   "                      WHEN 'a' THEN 'aggregate' WHEN 'w' THEN 'window' END,\n"
                   "       pg_get_function_identity_arguments(p.oid),\n"
                   "       COALESCE(pg_get_function_result(p.oid), ''),\n"
                   "       l.lanname\n"
                   "FROM pg_proc p\n"
                   "JOIN pg_namespace n ON n.oid = p.pronamespace\n"
                   "JOIN pg_language l ON l.oid = p.prolang\n"
                   "WHERE n.nspname = $1\n"
                   "ORDER BY p.proname");

// last_value can be NULL; the converter below keeps that as no value.
const QString sequenceDetailSQL = QStringLiteral(
    "SELECT last_value, start_value, increment_by, min_value, max_value, cache_size, cycle\n"
    "FROM pg_sequences WHERE schemaname = $1 AND sequencename = $2");

const QString totalSizeSQL = QStringLiteral("SELECT pg_total_relation_size($1::oid)");

const QString viewDefinitionSQL = QStringLiteral("SELECT pg_get_viewdef($1::oid, true)");

// OIDs travel as decimal text and are cast with $1::oid in the SQL.
QString decimalOID(quint32 oid) {
    return QString::number(oid);
}

// A template above with its placeholders filled: the key, relation test and sort key, then the
// details (%4 on).
QString filled(QString sql, const QStringList& values) {
    // Placeholders are replaced from the highest down: with ten values, replacing %1 first would
    // turn "%10" into the first value followed by "0".
    for (qsizetype i = values.size(); i >= 1; --i) // %1 must not eat the 1 of a later %10
        sql.replace(u'%' + QString::number(i), values[i - 1]);
    return sql;
}
// For one relation ($1 its OID) or for many ($1 an array of OIDs); `test` narrows the rows.
QString oneRelation(const QString& sqlTemplate, const QString& key, const QStringList& details) {
    // For one relation, %1 and %3 are empty, so no key column is selected and the rows sort by
    // their own keys alone, e.g. "ORDER BY a.attnum".
    return filled(sqlTemplate,
                  QStringList{QString(), key + QStringLiteral(" = $1::oid"), QString()} + details);
}
QString manyRelations(const QString& sqlTemplate, const QString& key, const QStringList& details,
                      const QString& test = QString()) {
    // For many relations the key comes first as int8, which readByRelation reads back, and is also
    // the first sort key, e.g. "ORDER BY a.attrelid, a.attnum"; `test` is appended to the relation
    // test.
    return filled(sqlTemplate, QStringList{key + QStringLiteral("::int8, "),
                                           key + QStringLiteral(" = ANY ($1::oid[])") + test,
                                           key + QStringLiteral(", ")} +
                                   details);
}

const QString columnsSQL =
    oneRelation(columnsTemplate, QStringLiteral("a.attrelid"), columnDetails);
const QString constraintsSQL =
    oneRelation(constraintsTemplate, QStringLiteral("con.conrelid"), constraintDetails);
const QString indexesSQL = oneRelation(indexesTemplate, QStringLiteral("i.indrelid"), indexDetails);
const QString manyColumnsSQL =
    manyRelations(columnsTemplate, QStringLiteral("a.attrelid"), columnDetails);
const QString manyConstraintsSQL =
    manyRelations(constraintsTemplate, QStringLiteral("con.conrelid"), constraintDetails);
const QString manyIndexesSQL =
    manyRelations(indexesTemplate, QStringLiteral("i.indrelid"), indexDetails);
const QString columnOutlinesSQL =
    manyRelations(columnsTemplate, QStringLiteral("a.attrelid"), columnOutline);
// Only primary keys, in outline: their definition text is empty.
const QString primaryKeyOutlinesSQL =
    manyRelations(constraintsTemplate, QStringLiteral("con.conrelid"), constraintOutline,
                  QStringLiteral(" AND con.contype = 'p'"));
const QString indexOutlinesSQL =
    manyRelations(indexesTemplate, QStringLiteral("i.indrelid"), indexOutline);

// Builds an array literal: OIDs 16384 and 16390 give "{16384,16390}", and an empty list gives
// "{}", which ANY matches against no row.
QString oidArray(const QList<quint32>& oids) {
    QStringList texts;
    texts.reserve(oids.size());
    for (const quint32 oid : oids)
        texts.append(decimalOID(oid));
    return u'{' + texts.join(u',') + u'}';
}

// Runs a read of many relations and groups its rows by the relation OID in their first value;
// the remaining values are converted as the one-relation read converts its rows.
template <class T, class Convert>
QCoro::Task<SessionResult<QHash<quint32, QList<T>>>>
readByRelation(QCoro::Task<SessionResult<QueryResult>> query, Convert convert,
               qsizetype columnCount) {
    auto result = co_await std::move(query);
    if (!result)
        co_return result.error();
    QHash<quint32, QList<T>> records;
    for (const ResultRow& row : result->rows) {
        // One more value than the converter reads, for the leading relation OID.
        if (row.values.size() < columnCount + 1)
            continue;
        // The offset of 1 hides the key, so the converter sees the one-relation layout; relations
        // without rows get no entry in the hash at all, not an empty list.
        if (std::optional<T> record = convert(Values(row.values, 1)))
            records[quint32(Introspector::integer(row.values[0]))].append(std::move(*record));
    }
    co_return records;
}

// Always gives a record; the optional return only fits the helpers' converter shape.
std::optional<ColumnInfo> columnFrom(const Values& v) {
    return ColumnInfo{Introspector::integer(v[0]),          Introspector::text(v[1]),
                      quint32(Introspector::integer(v[2])), Introspector::text(v[3]),
                      Introspector::boolean(v[4]),          Introspector::optionalText(v[5]),
                      Introspector::boolean(v[6]),          Introspector::optionalText(v[7]),
                      Introspector::boolean(v[8]),          Introspector::optionalText(v[9])};
}

std::optional<ConstraintInfo> constraintFrom(const Values& v) {
    // A contype the enum does not know leaves the row out.
    const auto kind = constraintKindFromRawValue(Introspector::text(v[1]));
    if (!kind)
        return std::nullopt;
    return ConstraintInfo{Introspector::text(v[0]),         *kind,
                          Introspector::list(v[2]),         Introspector::text(v[3]),
                          Introspector::optionalText(v[4]), Introspector::boolean(v[5]),
                          Introspector::boolean(v[6])};
}

std::optional<IndexInfo> indexFrom(const Values& v) {
    return IndexInfo{
        Introspector::text(v[0]),    Introspector::text(v[1]),    Introspector::boolean(v[2]),
        Introspector::boolean(v[3]), Introspector::boolean(v[4]), Introspector::text(v[5]),
        Introspector::list(v[6]),    Introspector::integer(v[7]), Introspector::list(v[8])};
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

// The typed integer is used when there is one; otherwise the text must be a whole decimal: "42"
// gives 42 and "+5" gives 5, while "12abc", "", "+" and values out of range all give 0.
qint64 Introspector::integer(const PGValue& value) {
    if (auto number = value.toInt())
        return *number;
    const QByteArray latin = value.displayText().toLatin1();
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    // from_chars accepts a leading '-' but not '+', so a '+' is skipped here; "+-5" would
    // otherwise parse as -5.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-')
            return 0; // one sign at most, though from_chars would take this one
    }
    qint64 number = 0;
    const auto result = std::from_chars(begin, end, number);
    if (result.ec != std::errc() || result.ptr != end || begin == end)
        return 0;
    return number;
}

bool Introspector::boolean(const PGValue& value) {
    // Without a typed boolean, only "t" and "true" count as true; "TRUE" or "yes" read as false.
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
        session_->execute(databasesSQL, {}),
        [](const Values& v) -> std::optional<DatabaseInfo> {
            return DatabaseInfo{text(v[0]), text(v[1]), boolean(v[2]), boolean(v[3])};
        },
        4);
}

QCoro::Task<SessionResult<QList<SchemaInfo>>> Introspector::schemas() const {
    return readRows<SchemaInfo>(
        session_->execute(schemasSQL, {}),
        [](const Values& v) -> std::optional<SchemaInfo> {
            return SchemaInfo{text(v[0]), text(v[1]), boolean(v[2])};
        },
        3);
}

QCoro::Task<SessionResult<QList<RelationInfo>>>
Introspector::relations(const QString& inSchema) const {
    return readRows<RelationInfo>(
        session_->execute(relationsSQL, {inSchema}),
        [](const Values& v) -> std::optional<RelationInfo> {
            // A relkind that the enum does not know leaves the row out.
            const auto kind = relationKindFromRawValue(text(v[3]));
            if (!kind)
                return std::nullopt;
            return RelationInfo{
                quint32(integer(v[0])), text(v[1]),    text(v[2]),   *kind,         text(v[4]),
                optionalText(v[5]),     integer(v[6]), std::nullopt, boolean(v[7]), boolean(v[8])};
        },
        9);
}

QCoro::Task<SessionResult<std::optional<qint64>>>
Introspector::totalSize(quint32 relationOID) const {
    // A NULL size and an empty result both give no value.
    return readFirst<std::optional<qint64>>(
        session_->execute(totalSizeSQL, {decimalOID(relationOID)}),
        [](const Values& v) {
            return v[0].isNull() ? std::nullopt : std::optional<qint64>(integer(v[0]));
        },
        1, std::nullopt);
}

QCoro::Task<SessionResult<QList<ColumnInfo>>> Introspector::columns(quint32 relationOID) const {
    return readRows<ColumnInfo>(session_->execute(columnsSQL, {decimalOID(relationOID)}),
                                columnFrom, 10);
}

QCoro::Task<SessionResult<QHash<quint32, QList<ColumnInfo>>>>
Introspector::columns(const QList<quint32>& relationOIDs, RecordDetail detail) const {
    // The detail setting picks between the full statement and the outline one; both return the
    // same columns.
    return readByRelation<ColumnInfo>(
        session_->execute(detail == RecordDetail::full ? manyColumnsSQL : columnOutlinesSQL,
                          {oidArray(relationOIDs)}),
        columnFrom, 10);
}

QCoro::Task<SessionResult<QHash<quint32, QList<ConstraintInfo>>>>
Introspector::primaryKeys(const QList<quint32>& relationOIDs) const {
    return readByRelation<ConstraintInfo>(
        session_->execute(primaryKeyOutlinesSQL, {oidArray(relationOIDs)}), constraintFrom, 7);
}

QCoro::Task<SessionResult<QList<ConstraintInfo>>>
Introspector::constraints(quint32 relationOID) const {
    return readRows<ConstraintInfo>(session_->execute(constraintsSQL, {decimalOID(relationOID)}),
                                    constraintFrom, 7);
}

QCoro::Task<SessionResult<QHash<quint32, QList<ConstraintInfo>>>>
Introspector::constraints(const QList<quint32>& relationOIDs) const {
    return readByRelation<ConstraintInfo>(
        session_->execute(manyConstraintsSQL, {oidArray(relationOIDs)}), constraintFrom, 7);
}

QCoro::Task<SessionResult<QList<ForeignKeyInfo>>>
Introspector::foreignKeys(RecordDetail detail) const {
    // In outline mode the two trailing flags are always false.
    return readRows<ForeignKeyInfo>(
        session_->execute(
            detail == RecordDetail::full ? foreignKeyDetailsSQL : foreignKeyOutlinesSQL, {}),
        [](const Values& v) -> std::optional<ForeignKeyInfo> {
            // An action code that the enum does not know falls back to noAction.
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

QCoro::Task<SessionResult<std::optional<QString>>>
Introspector::indexAccessMethod(QString named) const {
    // No visible index of that name gives no value.
    return readFirst<std::optional<QString>>(
        session_->execute(indexAccessMethodSQL, {std::move(named)}),
        [](const Values& v) -> std::optional<QString> { return text(v[0]); }, 1, std::nullopt);
}

QCoro::Task<SessionResult<QStringList>> Introspector::searchPath() const {
    return readRows<QString>(
        session_->execute(searchPathSQL, {}),
        [](const Values& v) -> std::optional<QString> { return text(v[0]); }, 1);
}

QCoro::Task<SessionResult<QStringList>> Introspector::enumLabels(quint32 typeOID) const {
    // A type with no enum labels, or an OID that is not an enum, gives an empty list.
    return readRows<QString>(
        session_->execute(enumLabelsSQL, {decimalOID(typeOID)}),
        [](const Values& v) -> std::optional<QString> { return text(v[0]); }, 1);
}

QCoro::Task<SessionResult<QList<IndexInfo>>> Introspector::indexes(quint32 relationOID) const {
    return readRows<IndexInfo>(session_->execute(indexesSQL, {decimalOID(relationOID)}), indexFrom,
                               9);
}

QCoro::Task<SessionResult<QHash<quint32, QList<IndexInfo>>>>
Introspector::indexes(const QList<quint32>& relationOIDs, RecordDetail detail) const {
    return readByRelation<IndexInfo>(
        session_->execute(detail == RecordDetail::full ? manyIndexesSQL : indexOutlinesSQL,
                          {oidArray(relationOIDs)}),
        indexFrom, 9);
}

QCoro::Task<SessionResult<QList<TriggerInfo>>> Introspector::triggers(quint32 relationOID) const {
    return readRows<TriggerInfo>(
        session_->execute(triggersSQL, {decimalOID(relationOID)}),
        [](const Values& v) -> std::optional<TriggerInfo> {
            return TriggerInfo{text(v[0]), text(v[1]), boolean(v[2])};
        },
        3);
}

QCoro::Task<SessionResult<QList<PolicyInfo>>> Introspector::policies(quint32 relationOID) const {
    return readRows<PolicyInfo>(
        session_->execute(policiesSQL, {decimalOID(relationOID)}),
        [](const Values& v) -> std::optional<PolicyInfo> {
            return PolicyInfo{text(v[0]),         text(v[1]),         list(v[2]),
                              optionalText(v[3]), optionalText(v[4]), boolean(v[5])};
        },
        6);
}

QCoro::Task<SessionResult<QList<RoutineInfo>>>
Introspector::routines(const QString& inSchema) const {
    return readRows<RoutineInfo>(
        session_->execute(routinesSQL, {inSchema}),
        [](const Values& v) -> std::optional<RoutineInfo> {
            return RoutineInfo{text(v[0]), text(v[1]), text(v[2]),
                               text(v[3]), text(v[4]), text(v[5])};
        },
        6);
}

QCoro::Task<SessionResult<std::optional<SequenceDetail>>>
Introspector::sequenceDetail(QString schema, QString name) const {
    // A sequence that is not found gives no value; a NULL last_value stays no value, while the
    // other columns go through integer().
    return readFirst<std::optional<SequenceDetail>>(
        session_->execute(sequenceDetailSQL, {std::move(schema), std::move(name)}),
        [](const Values& v) -> std::optional<SequenceDetail> {
            const std::optional<qint64> lastValue =
                v[0].isNull() ? std::nullopt : std::optional<qint64>(integer(v[0]));
            return SequenceDetail{lastValue,     integer(v[1]), integer(v[2]), integer(v[3]),
                                  integer(v[4]), integer(v[5]), boolean(v[6])};
        },
        7, std::nullopt);
}

// An empty result also gives an empty string, so callers cannot tell a missing relation from a
// NULL definition.
QCoro::Task<SessionResult<QString>> Introspector::viewDefinition(quint32 relationOID) const {
    // The server answers NULL for a relation that is not (or no longer) a view: that reads as
    // "no definition", not as a view whose query is the word NULL.
    return readFirst<QString>(
        session_->execute(viewDefinitionSQL, {decimalOID(relationOID)}),
        [](const Values& v) { return optionalText(v[0]).value_or(QString()); }, 1, QString());
}

} // namespace vorn
