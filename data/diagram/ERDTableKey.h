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

    const QString& schema() const { return schema_; }
    const QString& name() const { return name_; }

    // schema "." name, unquoted; (a.b, c) and (a, b.c) read alike.
    QString description() const;

    bool operator==(const ERDTableKey& other) const;
    std::strong_ordering operator<=>(const ERDTableKey& other) const;

    QJsonObject toJson() const;
    // Needs the string members "schema" and "name"; others are ignored.
    static Result<ERDTableKey, JSONDecodeError> fromJson(const QJsonValue& json);

    // The composed forms that equality, order and hashing use.
    const QString& canonicalSchema() const { return canonicalSchema_; }
    const QString& canonicalName() const { return canonicalName_; }

private:
    QString schema_;
    QString name_;
    QString canonicalSchema_;
    QString canonicalName_;
};

size_t qHash(const ERDTableKey& key, size_t seed = 0) noexcept;

} // namespace vorn

template <> struct std::hash<vorn::ERDTableKey> {
    size_t operator()(const vorn::ERDTableKey& key) const noexcept { return vorn::qHash(key); }
};
