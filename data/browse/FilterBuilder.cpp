/*
 * Turns the Data screen's filter rules into one SQL condition with text parameters. Each rule
 * quotes its column, picks an SQL form by its operator, and asks one shared Binder for
 * placeholders, so the numbers run on across rules in the order values are bound. The clauses are
 * joined with AND. The first rule that cannot be built ends the work with a FilterError, and the
 * clauses and parameters already made are dropped.
 */
#include "data/browse/FilterBuilder.h"

#include "core/SQLIdentifier.h"
#include "data/browse/MutationSQL.h"
#include "data/text/Blanks.h"

#include <QStringList>

namespace vorn {

QString FilterError::userDescription() const {
    // Example: an emptyList error on column tags reads emptyList(column: "tags").
    const QString name = kind == Kind::emptyValue ? u"emptyValue"_qs : u"emptyList"_qs;
    return name + "(column: \"" + column + "\")";
}

namespace {

// Builds one statement's worth of placeholders, numbering them in the order they are bound.
class Binder {
public:
    // Example: Binder(3) hands out $3 and then $4, and take() yields the two values in that order,
    // matching the placeholders.
    explicit Binder(int first) : next_(first) {}

    QString bind(const QString& value) {
        parameters_.append(value);
        return u'$' + QString::number(next_++);
    }

    // Called once, after the last bind, to hand the values to the fragment.
    SQLParameters take() { return std::move(parameters_); }

private:
    int next_;
    SQLParameters parameters_;
};

// Backslash first, so the escapes added for % and _ are not doubled again.
QString escapePattern(QString value) {
    // Example: 50%_a\b becomes 50\%\_a\\b, which LIKE and ILIKE, whose default escape is
    // backslash, match literally.
    value.replace(u'\\', u"\\\\"_qs);
    value.replace(u'%', u"\\%"_qs);
    value.replace(u'_', u"\\_"_qs);
    return value;
}

QStringList listElements(const QString& value) {
    QStringList elements;
    // SkipEmptyParts drops the pieces between adjacent commas, so ",," yields no element and an
    // emptyList error. A piece of blanks is kept and trimmed to an empty element.
    for (const QString& piece : value.split(u',', Qt::SkipEmptyParts))
        elements.append(trimBlanks(piece));
    return elements;
}

const char* comparisonOperator(FilterOperator op) {
    switch (op) {
    case FilterOperator::equals:
        return "=";
    case FilterOperator::notEquals:
        return "<>";
    case FilterOperator::greaterThan:
        return ">";
    case FilterOperator::greaterOrEqual:
        return ">=";
    case FilterOperator::lessThan:
        return "<";
    case FilterOperator::lessOrEqual:
        return "<=";
    default:
        // Null marks the operators that are not plain comparisons; whereClause handles those in
        // its switch.
        return nullptr;
    }
}

} // namespace

Result<SQLFragment, FilterError> FilterBuilder::whereClause(const QList<FilterRule>& rules,
                                                            int firstParameterIndex) {
    Binder binder(firstParameterIndex);
    QStringList clauses;
    for (const FilterRule& rule : rules) {
        const QString c = SQLIdentifier::quote(rule.column);
        // Cast to the type without its modifiers: varchar(5) or numeric(10,2) would truncate or
        // round the user's value and so match rows it should not.
        const QString t = MutationSQL::castType(rule.columnType);
        // Pattern operators compare the column's text form, so they apply to a column of any type.
        const QString text = c + "::text";

        if (const char* sqlOp = comparisonOperator(rule.op)) {
            // Only the comparisons reject an empty value here; the other operators bind whatever
            // value they get, apart from the list check.
            if (rule.value.isEmpty())
                return FilterError{FilterError::Kind::emptyValue, rule.column};
            // Example: a rule price > 10 with first index 1 gives "price" > $1:: followed by the
            // cast type castType returns, with parameter 10.
            clauses.append(c + u' ' + QLatin1String(sqlOp) + u' ' + binder.bind(rule.value) +
                           "::" + t);
            continue;
        }

        switch (rule.op) {
        case FilterOperator::contains:
            // The escaped value is wrapped in %, so it matches as a plain substring with case
            // ignored.
            clauses.append(text + " ILIKE '%' || " + binder.bind(escapePattern(rule.value)) +
                           " || '%'");
            break;
        case FilterOperator::notContains:
            clauses.append(text + " NOT ILIKE '%' || " + binder.bind(escapePattern(rule.value)) +
                           " || '%'");
            break;
        case FilterOperator::startsWith:
            clauses.append(text + " ILIKE " + binder.bind(escapePattern(rule.value)) + " || '%'");
            break;
        case FilterOperator::endsWith:
            clauses.append(text + " ILIKE '%' || " + binder.bind(escapePattern(rule.value)));
            break;
        case FilterOperator::like:
            // LIKE, ILIKE and regex bind the value unescaped, because the user writes the pattern.
            clauses.append(text + " LIKE " + binder.bind(rule.value));
            break;
        case FilterOperator::ilike:
            clauses.append(text + " ILIKE " + binder.bind(rule.value));
            break;
        case FilterOperator::regex:
            clauses.append(text + " ~ " + binder.bind(rule.value));
            break;
        case FilterOperator::isNull:
            // The null and boolean tests bind nothing, so they take no placeholder number.
            clauses.append(c + " IS NULL");
            break;
        case FilterOperator::isNotNull:
            clauses.append(c + " IS NOT NULL");
            break;
        case FilterOperator::isTrue:
            clauses.append(c + " IS TRUE");
            break;
        case FilterOperator::isFalse:
            clauses.append(c + " IS FALSE");
            break;
        case FilterOperator::inList:
        case FilterOperator::notInList: {
            const QStringList elements = listElements(rule.value);
            if (elements.isEmpty())
                return FilterError{FilterError::Kind::emptyList, rule.column};
            QStringList placeholders;
            for (const QString& element : elements)
                placeholders.append(binder.bind(element) + "::" + t);
            const QString keyword =
                rule.op == FilterOperator::inList ? u" IN ("_qs : u" NOT IN ("_qs;
            clauses.append(c + keyword + placeholders.join(", ") + u')');
            break;
        }
        case FilterOperator::arrayContains: {
            // bit[] has no @> with bit varying[], and a cast to bit[] would cut the value to one
            // bit: compare both sides as bit varying.
            const bool bitArray = t == QLatin1String("bit varying[]") &&
                                  !rule.columnType.startsWith(QLatin1String("bit varying"));
            clauses.append((bitArray ? c + "::" + t : c) + " @> ARRAY[" + binder.bind(rule.value) +
                           "]::" + t);
            break;
        }
        case FilterOperator::jsonContains:
            // json has no @> of its own; casting a jsonb column to jsonb changes nothing.
            clauses.append(c + "::jsonb @> " + binder.bind(rule.value) + "::jsonb");
            break;
        case FilterOperator::textSearch:
            // plainto_tsquery reads the value as plain words, so any operators typed in it are not
            // treated as query syntax.
            clauses.append(c + " @@ plainto_tsquery(" + binder.bind(rule.value) + u')');
            break;
        // Any other operator adds no clause and binds nothing.
        default:
            break;
        }
    }
    // With no rules, the condition is empty and there are no parameters.
    return SQLFragment{clauses.join(" AND "), binder.take()};
}

} // namespace vorn
