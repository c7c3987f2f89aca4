#pragma once

#include "core/Result.h"

#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace vorn {

// One pgvector value written as text: the dense literal [1,2,3] (vector, halfvec) or the sparse
// literal {1:0.5,3:2}/5 (sparsevec, 1-based indices).
class VectorValue {
public:
    using Dense = QList<double>;

    struct SparseEntry {
        qint64 index = 0; // 1-based, as written; not checked against the dimension count
        double value = 0;
        bool operator==(const SparseEntry&) const = default;
    };

    struct Sparse {
        qint64 dimensions = 0;
        QList<SparseEntry> entries; // in the order the text gave them, duplicates kept
        bool operator==(const Sparse&) const = default;
    };

    using Form = std::variant<Dense, Sparse>;

    // Why a text is not a vector. Its text form is the case with its values in parentheses.
    class ParseError {
    public:
        enum class Kind {
            notANumber,        // a dense component is not a number (text: the trimmed component)
            dimensionMismatch, // expected and found dimension counts
            malformed,         // neither a well-formed dense nor sparse literal
            empty,             // nothing, or "[]"
            tooManyDimensions, // a sparse dimension count above what pgvector accepts
        };

        static ParseError notANumber(QString text) { return {Kind::notANumber, std::move(text)}; }
        static ParseError dimensionMismatch(qint64 expected, qint64 found) {
            return {Kind::dimensionMismatch, {}, expected, found};
        }
        static ParseError malformed() { return {Kind::malformed}; }
        static ParseError empty() { return {Kind::empty}; }
        static ParseError tooManyDimensions(qint64 found) {
            return {Kind::tooManyDimensions, {}, 0, found};
        }

        Kind kind() const { return kind_; }
        const QString& text() const { return text_; }
        qint64 expected() const { return expected_; }
        qint64 found() const { return found_; }

        // malformed, empty, notANumber("abc"), dimensionMismatch(expected: 3, found: 4),
        // tooManyDimensions(1000000001); shown after "Invalid vector: ".
        QString userDescription() const;

        bool operator==(const ParseError&) const = default;

    private:
        ParseError(Kind kind, QString text = {}, qint64 expected = 0, qint64 found = 0)
            : kind_(kind), text_(std::move(text)), expected_(expected), found_(found) {}

        Kind kind_;
        QString text_;
        qint64 expected_ = 0;
        qint64 found_ = 0;
    };

    // pgvector's largest sparsevec dimension count.
    static constexpr qint64 maxSparseDimensions = 1'000'000'000;

    VectorValue() = default;
    explicit VectorValue(Form form) : form_(std::move(form)) {}

    // Reads a dense or sparse literal. With expectedDimensions, a different count is refused.
    static Result<VectorValue, ParseError> parse(const QString& text,
                                                 std::optional<qint64> expectedDimensions);

    const Form& form() const { return form_; }
    bool isSparse() const { return std::holds_alternative<Sparse>(form_); }

    // Components of a dense value; the declared count of a sparse one.
    qint64 dimensions() const;
    // Expanded to dense; sparse entries outside 1...dimensions are ignored, later ones win.
    Dense denseValues() const;
    // [1,2.5,-3] or {1:0.5,3:2}/5, numbers as pgText.
    QString pgLiteral() const;
    // The dense expansion as a JSON array; absent when a component is infinite or not a number,
    // which JSON cannot hold.
    std::optional<QString> jsonArray() const;
    // "[0.1, 0.2, …] · 1536 dims" or "sparse, 5 dims".
    QString preview(int maxComponents) const;

    bool operator==(const VectorValue&) const = default;

private:
    Form form_;
};

} // namespace vorn
