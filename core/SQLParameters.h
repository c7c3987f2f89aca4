#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace vorn {

// Positional parameters of a statement, in placeholder order ($1 first); an absent element is NULL.
using SQLParameters = QList<std::optional<QString>>;

} // namespace vorn
