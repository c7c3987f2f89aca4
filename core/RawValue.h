#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace vorn {

// Enumerations with text raw values provide `QString rawValue(E)` and specialise `allCases<E>()`;
// `fromRawValue<E>` then makes a case from its raw value by exact, case-sensitive match.
template <class E> const QList<E>& allCases();

template <class E> std::optional<E> fromRawValue(const QString& raw) {
    for (const E value : allCases<E>())
        if (rawValue(value) == raw)
            return value;
    return std::nullopt;
}

} // namespace vorn
