#pragma once
// The one failure a body conversion reports: a message naming what the answer
// lacked. The proxy core wraps it into its own error type; displayed it reads
// "proxy transform error: {message}".
#include <expected>
#include <string>

#include "json/value.h"

namespace brindle::proxy_transform {

struct TransformError {
    std::string message;
    std::string to_string() const { return "proxy transform error: " + message; }
    friend bool operator==(const TransformError&, const TransformError&) = default;
};

template <class T>
using TransformResult = std::expected<T, TransformError>;
using JsonResult = TransformResult<json::Value>;

inline std::unexpected<TransformError> transform_error(std::string message) {
    return std::unexpected(TransformError{std::move(message)});
}

} // namespace brindle::proxy_transform
