#pragma once

#include "data/schema/CompletionSchema.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace vorn {

// The "schema" tool's answer: the tables of the completion index as compact JSON with sorted keys.
struct MCPSchemaJSON {
    // Tables sorted by schema, then name (by code point); a filter keeps the tables whose schema
    // name equals it ignoring case.
    static QString json(const CompletionSchema& schema,
                        const std::optional<QString>& schemaFilter = std::nullopt);

private:
    static QJsonObject column(const CompletionSchema::Column& column);
};

} // namespace vorn
