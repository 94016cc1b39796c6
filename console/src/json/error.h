// The one error of the JSON engine: a message and, for errors found while reading
// JSON text, the line and column the reader had reached (both 0 otherwise).
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace brindle::json {

struct Error {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    // The message followed by " at line L column C" when a position is known.
    std::string to_string() const;
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message), 0, 0});
}

} // namespace brindle::json
