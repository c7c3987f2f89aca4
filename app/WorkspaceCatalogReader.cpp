/*
 * Reads the PostgreSQL system catalogs through one database session and turns each result row into
 * a catalog record. Each query casts its columns to text, and the Row helper parses them back into
 * strings, flags, numbers and JSON lists. Most readers hand their SQL, parameters and a
 * row-mapping lambda to readAll, which runs the query and maps the rows in order. The others await
 * execute themselves because they return a single value. A session error is always passed up
 * unchanged. The session is held by reference, so the reader must outlive every task it returns.
 */
#include "app/WorkspaceCatalogReader.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vorn {

namespace {

// Every column comes back as text; lists come back as JSON arrays of text, so that names with
// commas, quotes or braces arrive intact.
struct Row {
    // Only a reference: a Row must not outlive the result row it wraps, which holds for the
    // temporaries made here.
    const ResultRow& row;
    // QList::value gives a default value for an index past the end, and a column whose toText()
    // yields none reads as an empty string.
    QString text(int i) const { return row.values.value(i).toText().value_or(QString()); }
    // A NULL column gives none, which keeps "no comment" apart from an empty comment.
    std::optional<QString> optionalText(int i) const {
        const PGValue& v = row.values.value(i);
        return v.isNull() ? std::nullopt : v.toText();
    }
    // A boolean cast to text reads "true" or "false". Any other text, including an empty one,
    // counts as false.
    bool flag(int i) const { return text(i) == QLatin1String("true"); }
    // Text that is not a whole number reads as 0, so an empty or NULL column gives 0.
    qint64 number(int i) const { return text(i).toLongLong(); }
    // The text '["id","a,b"]' gives the two items id and a,b. Invalid JSON or an empty column,
    // which is what a NULL json_agg becomes, gives an empty list.
    QStringList list(int i) const {
        QStringList items;
        for (const QJsonValue& item : QJsonDocument::fromJson(text(i).toUtf8()).array())
            items.append(item.toString());
        return items;
    }
};

// OIDs travel as decimal text and the SQL casts them back with $1::oid.
QString oid(quint32 value) {
    return QString::number(value);
}

// The SQL and the parameters are taken by value so that the coroutine frame owns them across the
// await. The session is taken by reference and must stay alive until the task ends.
template <class T, class Make>
QCoro::Task<SessionResult<QList<T>>> readAll(DatabaseSession& session, QString sql,
                                             SQLParameters parameters, Make make) {
    auto result = co_await session.execute(std::move(sql), std::move(parameters));
    if (!result)
        co_return result.error();
    QList<T> items;
    for (const ResultRow& row : result->rows)
        items.append(make(Row{row}));
    co_return items;
}

// In the SQL, "pg\_%" escapes the LIKE wildcard "_", so only names that start with the literal
// "pg_" match: "pg_temp_3" matches, "pgadmin" does not.
const char* const systemSchemaTest =
    "(n.nspname IN ('pg_catalog', 'information_schema') OR n.nspname LIKE 'pg\\_%')";

} // namespace

QCoro::Task<SessionResult<QList<DatabaseInfo>>> WorkspaceCatalogReader::databases() {
    return readAll<DatabaseInfo>(
        session_,
        QStringLiteral("SELECT d.datname::text, pg_get_userbyid(d.datdba)::text, "
                       "d.datistemplate::text, d.datallowconn::text "
                       "FROM pg_database d ORDER BY d.datname"),
        {}, [](const Row& r) {
            return DatabaseInfo{r.text(0), r.text(1), r.flag(2), r.flag(3)};
        });
}

// QString::arg replaces both %1 occurrences. The system flag is both a column and the first sort
// key, so user schemas (false) come before system ones (true): public is listed before pg_catalog.
// pg_toast is left out by name.
QCoro::Task<SessionResult<QList<SchemaInfo>>> WorkspaceCatalogReader::schemas() {
    return readAll<SchemaInfo>(
        session_,
        QStringLiteral("SELECT n.nspname::text, pg_get_userbyid(n.nspowner)::text, %1::text "
                       "FROM pg_namespace n WHERE n.nspname <> 'pg_toast' "
                       "ORDER BY %1, n.nspname")
            .arg(QLatin1String(systemSchemaTest)),
        {}, [](const Row& r) {
            return SchemaInfo{r.text(0), r.text(1), r.flag(2)};
        });
}

// The relkind list keeps ordinary and partitioned tables, views, materialized views, foreign
// tables and sequences. Indexes, composite types and TOAST tables are left out.
QCoro::Task<SessionResult<QList<RelationInfo>>> WorkspaceCatalogReader::relations(QString schema) {
    return readAll<RelationInfo>(
        session_,
        QStringLiteral("SELECT c.oid::text, n.nspname::text, c.relname::text, c.relkind::text, "
                       "pg_get_userbyid(c.relowner)::text, obj_description(c.oid, 'pg_class'), "
                       "c.reltuples::bigint::text, "
                       "COALESCE(pg_total_relation_size(c.oid), 0)::text, c.relispartition::text, "
                       "c.relrowsecurity::text "
                       "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                       "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S') "
                       "ORDER BY c.relname"),
        {schema}, [](const Row& r) {
            RelationInfo info;
            info.oid = r.text(0).toUInt();
            info.schema = r.text(1);
            info.name = r.text(2);
            // A kind code missing from relationKindFromRawValue is shown as a table.
            info.kind = relationKindFromRawValue(r.text(3)).value_or(RelationKind::table);
            info.owner = r.text(4);
            info.comment = r.optionalText(5);
            info.estimatedRowCount = r.number(6);
            // COALESCE turns a NULL size into 0, and the reltuples estimate is truncated to a
            // whole number before the cast to text.
            info.totalSizeBytes = r.number(7);
            info.isPartition = r.flag(8);
            info.hasRowLevelSecurity = r.flag(9);
            return info;
        });
}

// attnum > 0 leaves out system columns, and dropped columns are filtered out. Positions therefore
// keep their catalog numbers and may skip: with the second of three columns dropped, the reader
// gives 1 and 3.
QCoro::Task<SessionResult<QList<ColumnInfo>>> WorkspaceCatalogReader::columns(quint32 relation) {
    return readAll<ColumnInfo>(
        session_,
        QStringLiteral("SELECT a.attnum::text, a.attname::text, a.atttypid::text, "
                       "format_type(a.atttypid, a.atttypmod), (NOT a.attnotnull)::text, "
                       "pg_get_expr(d.adbin, d.adrelid), (a.attidentity <> '')::text, "
                       "NULLIF(a.attidentity, '')::text, (a.attgenerated <> '')::text, "
                       "col_description(a.attrelid, a.attnum) "
                       "FROM pg_attribute a LEFT JOIN pg_attrdef d "
                       "ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
                       "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped "
                       "ORDER BY a.attnum"),
        {oid(relation)}, [](const Row& r) {
            ColumnInfo info;
            info.position = r.number(0);
            info.name = r.text(1);
            info.typeOID = r.text(2).toUInt();
            info.typeName = r.text(3);
            info.isNullable = r.flag(4);
            info.defaultExpression = r.optionalText(5);
            info.isIdentity = r.flag(6);
            // attidentity is empty for an ordinary column. NULLIF turns that into NULL, so
            // identityKind is none unless the column is an identity column.
            info.identityKind = r.optionalText(7);
            info.isGenerated = r.flag(8);
            info.comment = r.optionalText(9);
            return info;
        });
}

QCoro::Task<SessionResult<QList<ConstraintInfo>>>
WorkspaceCatalogReader::constraints(quint32 relation) {
    // WITH ORDINALITY keeps conkey's order, so a key on (b, a) lists b before a. A constraint
    // without conkey makes json_agg return NULL, and COALESCE turns that into "[]". The referenced
    // table, as "schema.table", is filled only for foreign keys.
    return readAll<ConstraintInfo>(
        session_,
        QStringLiteral(
            "SELECT c.conname::text, c.contype::text, "
            "COALESCE((SELECT json_agg(a.attname::text ORDER BY k.i) "
            "  FROM unnest(c.conkey) WITH ORDINALITY k(n, i) "
            "  JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = k.n), '[]')::text, "
            "pg_get_constraintdef(c.oid, true), "
            "CASE WHEN c.contype = 'f' THEN fn.nspname || '.' || f.relname END, "
            "c.condeferrable::text, c.convalidated::text "
            "FROM pg_constraint c "
            "LEFT JOIN pg_class f ON f.oid = c.confrelid "
            "LEFT JOIN pg_namespace fn ON fn.oid = f.relnamespace "
            "WHERE c.conrelid = $1::oid ORDER BY c.contype, c.conname"),
        {oid(relation)}, [](const Row& r) {
            ConstraintInfo info;
            info.name = r.text(0);
            // An unrecognised contype code is read as a check constraint.
            info.kind = constraintKindFromRawValue(r.text(1)).value_or(ConstraintKind::check);
            info.columns = r.list(2);
            info.definition = r.text(3);
            info.referencedTable = r.optionalText(4);
            info.isDeferrable = r.flag(5);
            info.isValidated = r.flag(6);
            return info;
        });
}

QCoro::Task<SessionResult<QList<IndexInfo>>> WorkspaceCatalogReader::indexes(quint32 relation) {
    // Only the first indnkeyatts positions are read, so INCLUDE columns are left out. Each
    // position's text comes from pg_get_indexdef, so an expression key appears as its expression.
    return readAll<IndexInfo>(
        session_,
        QStringLiteral(
            "SELECT ic.relname::text, am.amname::text, x.indisunique::text, "
            "x.indisprimary::text, (x.indpred IS NOT NULL)::text, "
            "pg_get_indexdef(x.indexrelid), "
            "(SELECT json_agg(pg_get_indexdef(x.indexrelid, k.i::int, true) ORDER BY k.i) "
            "  FROM generate_series(1, x.indnkeyatts) k(i))::text, "
            "pg_relation_size(x.indexrelid)::text "
            "FROM pg_index x JOIN pg_class ic ON ic.oid = x.indexrelid "
            "JOIN pg_am am ON am.oid = ic.relam "
            "WHERE x.indrelid = $1::oid ORDER BY ic.relname"),
        {oid(relation)}, [](const Row& r) {
            IndexInfo info;
            info.name = r.text(0);
            info.method = r.text(1);
            info.isUnique = r.flag(2);
            info.isPrimary = r.flag(3);
            // A partial index is one with a stored predicate (indpred is not NULL).
            info.isPartial = r.flag(4);
            info.definition = r.text(5);
            info.columns = r.list(6);
            info.sizeBytes = r.number(7);
            return info;
        });
}

QCoro::Task<SessionResult<QList<TriggerInfo>>> WorkspaceCatalogReader::triggers(quint32 relation) {
    // Internal triggers are left out. Any tgenabled value other than 'D' counts as enabled, so
    // replica-only and always modes do too.
    return readAll<TriggerInfo>(
        session_,
        QStringLiteral("SELECT t.tgname::text, pg_get_triggerdef(t.oid, true), "
                       "(t.tgenabled <> 'D')::text "
                       "FROM pg_trigger t WHERE t.tgrelid = $1::oid AND NOT t.tgisinternal "
                       "ORDER BY t.tgname"),
        {oid(relation)}, [](const Row& r) {
            return TriggerInfo{r.text(0), r.text(1), r.flag(2)};
        });
}

QCoro::Task<SessionResult<QList<PolicyInfo>>> WorkspaceCatalogReader::policies(quint32 relation) {
    // polcmd '*' falls to the ELSE branch and reads ALL. A role OID of 0 stands for PUBLIC, so it
    // is shown as "public". An empty polroles makes json_agg return NULL, which list() reads as no
    // roles.
    return readAll<PolicyInfo>(
        session_,
        QStringLiteral(
            "SELECT p.polname::text, "
            "CASE p.polcmd WHEN 'r' THEN 'SELECT' WHEN 'a' THEN 'INSERT' WHEN 'w' THEN 'UPDATE' "
            "WHEN 'd' THEN 'DELETE' ELSE 'ALL' END, "
            "(SELECT json_agg(CASE WHEN r = 0 THEN 'public' ELSE pg_get_userbyid(r)::text END) "
            "  FROM unnest(p.polroles) r)::text, "
            "pg_get_expr(p.polqual, p.polrelid), pg_get_expr(p.polwithcheck, p.polrelid), "
            "p.polpermissive::text "
            "FROM pg_policy p WHERE p.polrelid = $1::oid ORDER BY p.polname"),
        {oid(relation)}, [](const Row& r) {
            return PolicyInfo{r.text(0),         r.text(1),         r.list(2),
                              r.optionalText(3), r.optionalText(4), r.flag(5)};
        });
}

QCoro::Task<SessionResult<QString>> WorkspaceCatalogReader::viewDefinition(quint32 relation) {
    // Parameter lists are built before the await: GCC 12 cannot keep an initializer list's
    // array across one.
    const QString sql = QStringLiteral("SELECT pg_get_viewdef($1::oid, true)");
    const SQLParameters parameters{oid(relation)};
    auto result = co_await session_.execute(sql, parameters);
    if (!result)
        co_return result.error();
    // A query that returns no row gives an empty definition, not an error.
    if (result->rows.isEmpty())
        co_return QString();
    co_return Row{result->rows.first()}.text(0);
}

QCoro::Task<SessionResult<std::optional<SequenceDetail>>>
WorkspaceCatalogReader::sequenceDetail(QString schema, QString name) {
    const QString sql =
        QStringLiteral("SELECT last_value::text, start_value::text, increment_by::text, "
                       "min_value::text, max_value::text, cache_size::text, cycle::text "
                       "FROM pg_sequences WHERE schemaname = $1 AND sequencename = $2");
    const SQLParameters parameters{schema, name};
    auto result = co_await session_.execute(sql, parameters);
    if (!result)
        co_return result.error();
    // A missing sequence gives none, which callers can tell apart from a session error.
    if (result->rows.isEmpty())
        co_return std::optional<SequenceDetail>();
    const Row r{result->rows.first()};
    SequenceDetail detail;
    // last_value is NULL before the sequence is first used, and lastValue then keeps its default.
    if (const auto last = r.optionalText(0))
        detail.lastValue = last->toLongLong();
    detail.startValue = r.number(1);
    detail.increment = r.number(2);
    detail.minValue = r.number(3);
    detail.maxValue = r.number(4);
    detail.cacheSize = r.number(5);
    detail.cycles = r.flag(6);
    co_return std::optional(detail);
}

QCoro::Task<SessionResult<QList<ForeignKeyInfo>>> WorkspaceCatalogReader::foreignKeys() {
    // Lists every foreign key whose referencing table is outside the system schemas; the
    // referenced table's schema is not tested. conkey and confkey are both read in key order, so
    // fromColumns[i] pairs with toColumns[i].
    return readAll<ForeignKeyInfo>(
        session_,
        QStringLiteral("SELECT n.nspname::text, c.relname::text, "
                       "(SELECT json_agg(a.attname::text ORDER BY k.i) FROM unnest(x.conkey) "
                       "  WITH ORDINALITY k(n, i) JOIN pg_attribute a "
                       "  ON a.attrelid = x.conrelid AND a.attnum = k.n)::text, "
                       "fn.nspname::text, f.relname::text, "
                       "(SELECT json_agg(a.attname::text ORDER BY k.i) FROM unnest(x.confkey) "
                       "  WITH ORDINALITY k(n, i) JOIN pg_attribute a "
                       "  ON a.attrelid = x.confrelid AND a.attnum = k.n)::text, "
                       "x.conname::text, x.confdeltype::text, x.confupdtype::text "
                       "FROM pg_constraint x JOIN pg_class c ON c.oid = x.conrelid "
                       "JOIN pg_namespace n ON n.oid = c.relnamespace "
                       "JOIN pg_class f ON f.oid = x.confrelid "
                       "JOIN pg_namespace fn ON fn.oid = f.relnamespace "
                       "WHERE x.contype = 'f' AND NOT %1 "
                       "ORDER BY n.nspname, c.relname, x.conname")
            .arg(QLatin1String(systemSchemaTest)),
        {}, [](const Row& r) {
            ForeignKeyInfo info;
            info.fromSchema = r.text(0);
            info.fromTable = r.text(1);
            info.fromColumns = r.list(2);
            info.toSchema = r.text(3);
            info.toTable = r.text(4);
            info.toColumns = r.list(5);
            info.constraintName = r.text(6);
            // confdeltype and confupdtype are single-letter codes, and an unrecognised one reads
            // as noAction.
            info.onDelete =
                foreignKeyActionFromRawValue(r.text(7)).value_or(ForeignKeyAction::noAction);
            info.onUpdate =
                foreignKeyActionFromRawValue(r.text(8)).value_or(ForeignKeyAction::noAction);
            return info;
        });
}

QCoro::Task<SessionResult<QStringList>> WorkspaceCatalogReader::enumLabels(quint32 type) {
    // enumsortorder is the order the labels were declared in, not alphabetical order. A type that
    // is not an enum gives an empty list.
    const QString sql = QStringLiteral("SELECT enumlabel::text FROM pg_enum WHERE enumtypid = "
                                       "$1::oid ORDER BY enumsortorder");
    const SQLParameters parameters{oid(type)};
    auto result = co_await session_.execute(sql, parameters);
    if (!result)
        co_return result.error();
    QStringList labels;
    for (const ResultRow& row : result->rows)
        labels.append(Row{row}.text(0));
    co_return labels;
}

} // namespace vorn
