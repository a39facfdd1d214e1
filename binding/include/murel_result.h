#pragma once

#include <utility>
#include <variant>

namespace plugins_murel {

// A value or an error; the binding layer's calls report failures this way rather than
// by throwing, so that a failure can cross the foreign boundary as data.
template <typename T, typename E>
class Result {
public:
    Result(T value) : state(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(state); }
    const T& value() const { return std::get<0>(state); }
    const E& error() const { return std::get<1>(state); }

    T take() { return std::move(std::get<0>(state)); }

private:
    std::variant<T, E> state;
};

}  // namespace plugins_murel
