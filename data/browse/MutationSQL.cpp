/*
 * Builds the parameterized UPDATE, DELETE and INSERT statements of the data editor, and turns a
 * statement back into readable SQL with its values inline. Each non-NULL value travels as its
 * display text in a numbered $n parameter that is cast to the column's type through castType, so
 * the server reads the text as that type. NULL is written as a literal and takes no parameter, so
 * the numbers stay consecutive. UPDATE and DELETE share keyPredicate for their WHERE clause, and
 * failures come back as a MutationError instead of SQL.
 */
#include "data/browse/MutationSQL.h"

#include "core/SQLIdentifier.h"

#include <QRegularExpression>
#include <QStringList>

namespace vorn {

// Each kind maps to its own name, and only missingKeyValue adds its column. The switch covers all
// three kinds, so the empty return is reached only by a kind value outside the enum.
QString MutationError::userDescription() const {
    switch (kind) {
    case Kind::missingKeyValue:
        return QStringLiteral("missingKeyValue(column: \"") + column + QStringLiteral("\")");
    case Kind::notEditable:
        return QStringLiteral("notEditable");
    case Kind::nothingToSet:
        return QStringLiteral("nothingToSet");
    }
    return {};
}

namespace {

// PostgreSQL's positional parameter form, numbered from 1: for example, 3 gives "$3".
QString placeholder(int number) {
    return QLatin1Char('$') + QString::number(number);
}

// The WHERE text of a key match and the parameters its placeholders refer to, in placeholder
// order.
struct Predicate {
    QString sql;
    SQLParameters parameters;
};

// Types with no default btree equality: their keys can only be matched by their text form.
bool comparesByText(const QString& castType) {
    static const QStringList textOnly = {
        QStringLiteral("json"), QStringLiteral("xml"),     QStringLiteral("point"),
        QStringLiteral("line"), QStringLiteral("lseg"),    QStringLiteral("box"),
        QStringLiteral("path"), QStringLiteral("polygon"), QStringLiteral("circle")};
    // One trailing "[]" is removed first, so json[] or point[] also compare as text. An empty
    // type, which is what castType gives for a key with no catalog type, compares as text as well.
    QString base = castType;
    if (base.endsWith(QLatin1String("[]")))
        base.chop(2);
    return base.isEmpty() || textOnly.contains(base);
}

// Each key column is compared with the value's display text read as the column's own type, so
// the key's index finds the row; a key of unknown type, or of a type without btree equality, is
// compared as text.
Result<Predicate, MutationError> keyPredicate(const RowIdentity& identity,
                                              const RowKeyValues& keyValues,
                                              const QHash<QString, QString>& keyTypes, int first) {
    QStringList clauses;
    Predicate predicate;
    // Numbering starts at first, so these placeholders follow any the caller has already used. An
    // UPDATE with two SET values passes 3, and its key becomes $3.
    int number = first;
    for (const QString& key : identity.keyColumns()) {
        const auto found = keyValues.constFind(key);
        // A key that is absent from keyValues or holds NULL fails the whole statement, because in
        // SQL a NULL never equals anything.
        if (found == keyValues.cend() || found->isNull())
            return MutationError{MutationError::Kind::missingKeyValue, key};
        predicate.parameters.append(found->displayText());
        const QString type = MutationSQL::castType(keyTypes.value(key));
        // Text comparison casts the column ("loc"::text = $1). Typed comparison casts the
        // parameter instead ("id" = $1::integer) and leaves the column bare. Only the branch that
        // is taken increments number, so each key uses exactly one placeholder.
        if (comparesByText(type))
            clauses.append(SQLIdentifier::quote(key) + QStringLiteral("::text = ") +
                           placeholder(number++));
        else
            clauses.append(SQLIdentifier::quote(key) + QStringLiteral(" = ") +
                           placeholder(number++) + QStringLiteral("::") + type);
    }
    // A relation whose identity lists no key columns gets notEditable instead of an empty WHERE.
    if (clauses.isEmpty())
        return MutationError{MutationError::Kind::notEditable, {}};
    predicate.sql = clauses.join(QStringLiteral(" AND "));
    return predicate;
}

} // namespace

// Row identity is checked before the change list, so a non-editable relation reports notEditable
// even when there is nothing to set. Example: changes a=5 and b=NULL, with key id=7 of type
// integer, give SET "a" = $1::…, "b" = NULL WHERE "id" = $2::integer, with parameters ["5", "7"].
MutationSQL::Result MutationSQL::update(const QString& schema, const QString& table,
                                        const RowIdentity& identity, const RowKeyValues& keyValues,
                                        const QList<ColumnChange>& changes,
                                        const QHash<QString, QString>& keyTypes) {
    if (!identity.allowsEditing())
        return MutationError{MutationError::Kind::notEditable, {}};
    if (changes.isEmpty())
        return MutationError{MutationError::Kind::nothingToSet, {}};

    MutationStatement statement;
    QStringList assignments;
    int number = 1;
    for (const ColumnChange& change : changes) {
        const QString column = SQLIdentifier::quote(change.column);
        if (change.value.isNull()) {
            assignments.append(column + QStringLiteral(" = NULL"));
            continue;
        }
        statement.parameters.append(change.value.displayText());
        assignments.append(column + QStringLiteral(" = ") + placeholder(number++) +
                           QStringLiteral("::") + castType(change.type));
    }

    // number is now one past the last SET placeholder. A missing key value fails here, after the
    // assignments have been built.
    auto predicate = keyPredicate(identity, keyValues, keyTypes, number);
    if (!predicate)
        return predicate.error();
    const Predicate& where = predicate.value();

    statement.sql = QStringLiteral("UPDATE ") + SQLIdentifier::qualified(schema, table) +
                    QStringLiteral(" SET ") + assignments.join(QStringLiteral(", ")) +
                    QStringLiteral(" WHERE ") + where.sql;
    // The key parameters go after the SET parameters, matching the order of their $n numbers.
    statement.parameters.append(where.parameters);
    return statement;
}

MutationSQL::Result MutationSQL::deleteRow(const QString& schema, const QString& table,
                                           const RowIdentity& identity,
                                           const RowKeyValues& keyValues,
                                           const QHash<QString, QString>& keyTypes) {
    if (!identity.allowsEditing())
        return MutationError{MutationError::Kind::notEditable, {}};
    // No other values come first, so the key placeholders start at $1. expectedAffectedRows keeps
    // its default of 1.
    auto predicate = keyPredicate(identity, keyValues, keyTypes, 1);
    if (!predicate)
        return predicate.error();
    Predicate& where = predicate.value();
    MutationStatement statement;
    statement.sql = QStringLiteral("DELETE FROM ") + SQLIdentifier::qualified(schema, table) +
                    QStringLiteral(" WHERE ") + where.sql;
    statement.parameters = std::move(where.parameters);
    return statement;
}

MutationStatement MutationSQL::insert(const QString& schema, const QString& table,
                                      const QList<InsertValue>& values) {
    MutationStatement statement;
    const QString relation = SQLIdentifier::qualified(schema, table);
    // An INSERT column list cannot be empty, so no values at all gives DEFAULT VALUES.
    if (values.isEmpty()) {
        statement.sql =
            QStringLiteral("INSERT INTO ") + relation + QStringLiteral(" DEFAULT VALUES");
        return statement;
    }
    QStringList columns;
    QStringList items;
    int number = 1;
    for (const InsertValue& value : values) {
        columns.append(SQLIdentifier::quote(value.column));
        // There are three cases. An absent optional writes DEFAULT, a NULL value writes NULL, and
        // anything else writes a cast placeholder. For example, (id absent, name "x", note NULL)
        // gives VALUES (DEFAULT, $1::…, NULL) with a single parameter.
        if (!value.value) {
            items.append(QStringLiteral("DEFAULT"));
        } else if (value.value->isNull()) {
            items.append(QStringLiteral("NULL"));
        } else {
            statement.parameters.append(value.value->displayText());
            items.append(placeholder(number++) + QStringLiteral("::") + castType(value.type));
        }
    }
    statement.sql = QStringLiteral("INSERT INTO ") + relation + QStringLiteral(" (") +
                    columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                    items.join(QStringLiteral(", ")) + QLatin1Char(')');
    return statement;
}

QString MutationSQL::castType(const QString& typeName) {
    // Matches a parenthesized count with an optional second count, such as "(255)" or "(10,2)". It
    // matches anywhere in the name, so "timestamp(3) with time zone" becomes "timestamp with time
    // zone".
    static const QRegularExpression modifier(QStringLiteral(R"(\(\d+(,\s*\d+)?\))"));
    QString base = typeName;
    base.remove(modifier);
    // The array suffix is set aside while the base is renamed. For example, "character(3)[]"
    // becomes "character[]", then the base "character" becomes "bpchar", and the result is
    // "bpchar[]".
    const bool isArray = base.endsWith(QLatin1String("[]"));
    if (isArray)
        base.chop(2);
    if (base == QLatin1String("character"))
        base = QStringLiteral("bpchar");
    else if (base == QLatin1String("bit"))
        base = QStringLiteral("bit varying");
    return isArray ? base + QLatin1String("[]") : base;
}

// A single pass copies the SQL and replaces each $n outside a double-quoted identifier. An absent
// parameter becomes NULL; any other becomes a single-quoted literal with its quotes doubled.
// Example: "name" = $1 with the parameter O'Hara reads "name" = 'O''Hara'.
QString MutationStatement::displayText() const {
    QString out;
    out.reserve(sql.size());
    bool inIdentifier = false;
    const qsizetype length = sql.size();
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = sql.at(i);
        // Toggling on every quote also copes with a doubled "" inside an identifier, since the
        // state flips twice.
        if (c == u'"') {
            inIdentifier = !inIdentifier;
            out.append(c);
            continue;
        }
        if (inIdentifier || c != u'$') {
            out.append(c);
            continue;
        }
        qsizetype end = i + 1;
        while (end < length && sql.at(end) >= u'0' && sql.at(end) <= u'9')
            ++end;
        const QStringView digits = QStringView(sql).mid(i + 1, end - i - 1);
        bool ok = false;
        // No digits after "$", or a digit run too long for qlonglong, leaves ok false. So does a
        // number of 0 or one above the parameter count. In each of these cases the text is copied
        // as written.
        const qlonglong number = digits.isEmpty() ? 0 : digits.toLongLong(&ok);
        if (!ok || number < 1 || number > parameters.size()) {
            out.append(QStringView(sql).mid(i, end - i));
        } else {
            const auto& parameter = parameters.at(number - 1);
            if (parameter) {
                QString quoted = *parameter;
                quoted.replace(QLatin1Char('\''), QLatin1String("''"));
                out.append(QLatin1Char('\'') + quoted + QLatin1Char('\''));
            } else {
                out.append(QLatin1String("NULL"));
            }
        }
        // Jumps to the last digit, so the loop's ++i lands on the first character after the
        // placeholder.
        i = end - 1;
    }
    return out;
}

} // namespace vorn
