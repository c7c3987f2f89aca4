#pragma once

#include "core/JSONCoding.h"
#include "core/Result.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <compare>
#include <functional>

namespace vorn {

// The identity of one table on a diagram: its schema and name exactly as the catalog gives them
// (unquoted). Keys are equal when both parts are canonically equivalent and ordered by schema,
// then name, by the code points of their composed forms.
class ERDTableKey {
public:
    ERDTableKey() = default;
    ERDTableKey(QString schema, QString name);

    const QString& schema() const { return m_schema; }
    const QString& name() const { return m_name; }

    // schema "." name, unquoted; (a.b, c) and (a, b.c) read alike.
    QString description() const;

    bool operator==(const ERDTableKey& other) const;
    std::strong_ordering operator<=>(const ERDTableKey& other) const;

    QJsonObject toJson() const;
    // Needs the string members "schema" and "name"; others are ignored.
    static Result<ERDTableKey, JSONDecodeError> fromJson(const QJsonValue& json);

    // The composed forms that equality, order and hashing use.
    const QString& canonicalSchema() const { return m_canonicalSchema; }
    const QString& canonicalName() const { return m_canonicalName; }

private:
    QString m_schema;
    QString m_name;
    QString m_canonicalSchema;
    QString m_canonicalName;
};

size_t qHash(const ERDTableKey& key, size_t seed = 0) noexcept;

} // namespace vorn

template <> struct std::hash<vorn::ERDTableKey> {
    size_t operator()(const vorn::ERDTableKey& key) const noexcept { return vorn::qHash(key); }
};
