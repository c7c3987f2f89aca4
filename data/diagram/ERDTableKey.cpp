#include "data/diagram/ERDTableKey.h"

#include "data/diagram/ERDText.h"

#include <QHash>

namespace vorn {

ERDTableKey::ERDTableKey(QString schema, QString name)
    : m_schema(std::move(schema)), m_name(std::move(name)),
      m_canonicalSchema(ERDText::canonical(m_schema)), m_canonicalName(ERDText::canonical(m_name)) {
}

QString ERDTableKey::description() const {
    return m_schema + QLatin1Char('.') + m_name;
}

bool ERDTableKey::operator==(const ERDTableKey& other) const {
    return m_canonicalSchema == other.m_canonicalSchema && m_canonicalName == other.m_canonicalName;
}

std::strong_ordering ERDTableKey::operator<=>(const ERDTableKey& other) const {
    int c = ERDText::compareCodePoints(m_canonicalSchema, other.m_canonicalSchema);
    if (c == 0)
        c = ERDText::compareCodePoints(m_canonicalName, other.m_canonicalName);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

QJsonObject ERDTableKey::toJson() const {
    return QJsonObject{{QStringLiteral("schema"), m_schema}, {QStringLiteral("name"), m_name}};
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

size_t qHash(const ERDTableKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.canonicalSchema(), key.canonicalName());
}

} // namespace vorn
