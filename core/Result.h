/*
 * Result holds one variant that stores either the value (index 0) or the error (index 1); ok()
 * reads that index, and the accessors read their alternative directly.
 */
#pragma once

#include <utility>
#include <variant>

namespace vorn {

// A value or the error that stopped it. Errors are values with a userDescription().
template <class T, class E> class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // value() on an error, like error() on a value, throws std::bad_variant_access from std::get,
    // so callers check ok() first.
    const T& value() const& { return std::get<0>(state_); }
    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }

    const E& error() const { return std::get<1>(state_); }

    bool operator==(const Result&) const = default;

private:
    std::variant<T, E> state_;
};

} // namespace vorn
