#pragma once

#include "core/PGTypeKind.h"
#include "core/Result.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vorn {

// A typing error caught at the cell before anything reaches the server.
struct CellEditError {
    enum class Kind { notANumber, outOfRange, invalidDate, invalidUUID, valueRequired };
    Kind kind;
    QString typeName; // notANumber, outOfRange
    QString detail;   // outOfRange: the range text; invalidDate: what is wrong

    static CellEditError notANumber(QString typeName) {
        return {Kind::notANumber, std::move(typeName), {}};
    }
    static CellEditError outOfRange(QString typeName, QString range) {
        return {Kind::outOfRange, std::move(typeName), std::move(range)};
    }
    static CellEditError invalidDate(QString detail) {
        return {Kind::invalidDate, {}, std::move(detail)};
    }
    static CellEditError invalidUUID() { return {Kind::invalidUUID, {}, {}}; }
    static CellEditError valueRequired() { return {Kind::valueRequired, {}, {}}; }

    bool operator==(const CellEditError&) const = default;

    // The text shown at the cell.
    QString message() const;
};

// The editing rules of one column: pick list or free text, NULL allowed, which characters may be
// typed, and how a typed text becomes the value to store.
struct CellEditorSpec {
    // A pick list of exactly these values, or free text.
    struct Editor {
        enum class Kind { text, choices };
        Kind kind = Kind::text;
        QStringList choices;

        static Editor text() { return {}; }
        static Editor pick(QStringList values) { return {Kind::choices, std::move(values)}; }
        bool operator==(const Editor&) const = default;
    };

    using Validator = std::function<std::optional<CellEditError>(const QString&)>;
    // A committed value: the text to store, or absent for NULL.
    using Commit = Result<std::optional<QString>, CellEditError>;

    Editor editor;
    bool includesNull = false;
    std::optional<QSet<char32_t>> allowedCharacters; // absent: anything may be typed
    bool isTextKind = false;                         // text is committed exactly as typed
    Validator validator;                             // checks a trimmed, non-empty text

    static CellEditorSpec forColumn(PGTypeKind kind, const QString& typeName, bool isNullable,
                                    const std::optional<QStringList>& enumLabels = std::nullopt);

    // The text without the characters that may not be typed.
    QString filter(const QString& text) const;

    Commit commitValue(const QString& text) const;
};

} // namespace vorn
