#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace vorn {

// Positional parameters of a statement, in placeholder order ($1 first); an absent element is NULL.
using SQLParameters = QList<std::optional<QString>>;

// SQL text holding placeholders $1, $2, ... and the values bound to them.
struct SQLFragment {
    QString sql;
    SQLParameters parameters;

    bool operator==(const SQLFragment&) const = default;
};

} // namespace vorn
