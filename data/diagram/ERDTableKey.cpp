/*
 * Implements table identity: the constructor keeps the names as given and also derives their
 * composed forms. Equality, ordering and hashing read only the composed forms, so the three agree.
 */
#include "data/diagram/ERDTableKey.h"

#include "data/diagram/ERDText.h"

#include <QHash>

namespace vorn {

// The canonical members read schema_ and name_, not the parameters, which have already been moved
// from. This depends on schema_ and name_ being declared first.
ERDTableKey::ERDTableKey(QString schema, QString name)
    : schema_(std::move(schema)), name_(std::move(name)),
      canonicalSchema_(ERDText::canonical(schema_)), canonicalName_(ERDText::canonical(name_)) {}

QString ERDTableKey::description() const {
    return schema_ + QLatin1Char('.') + name_;
}

bool ERDTableKey::operator==(const ERDTableKey& other) const {
    return canonicalSchema_ == other.canonicalSchema_ && canonicalName_ == other.canonicalName_;
}

// The schema decides, and the name only breaks ties. Example: ("A", "z") orders before ("a", "b")
// because 'A' precedes 'a'.
std::strong_ordering ERDTableKey::operator<=>(const ERDTableKey& other) const {
    int c = ERDText::compareCodePoints(canonicalSchema_, other.canonicalSchema_);
    if (c == 0)
        c = ERDText::compareCodePoints(canonicalName_, other.canonicalName_);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Writes the names as given, not the composed forms, so a round trip keeps the catalog spelling.
QJsonObject ERDTableKey::toJson() const {
    return QJsonObject{{QStringLiteral("schema"), schema_}, {QStringLiteral("name"), name_}};
}

Result<ERDTableKey, JSONDecodeError> ERDTableKey::fromJson(const QJsonValue& json) {
    if (!json.isObject())
        return JSONDecodeError{QString(), QStringLiteral("is not an object")};
    const QJsonObject object = json.toObject();
    auto schema = JSONCoding::requireString(object, QStringLiteral("schema"));
    if (!schema)
        return schema.error();
    auto name = JSONCoding::requireString(object, QStringLiteral("name"));
    if (!name)
        return name.error();
    return ERDTableKey(schema.value(), name.value());
}

// Hashes the composed forms, so keys equal under operator== hash alike.
size_t qHash(const ERDTableKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.canonicalSchema(), key.canonicalName());
}

} // namespace vorn
