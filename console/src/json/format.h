// Number and text forms shared by the writer and the error messages.
#pragma once

#include <string>
#include <string_view>

namespace brindle::json {

class Value;

// Shortest text that reads back to the same double; whole values of ordinary size
// keep ".0" (1.0, 1700000000000.0), very large or small ones use an exponent (1e16,
// 1.5e-7). Not-finite values are not handled here (the writer writes null).
void append_f64(std::string& out, double v);
// Same for a 32-bit float (shortest text that reads back to the same float).
void append_f32(std::string& out, float v);

// A quoted JSON string with `"`, `\` and control characters escaped; everything
// else, non-ASCII included, written raw.
void append_quoted(std::string& out, std::string_view text);

// How messages name a value met: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe_string(std::string_view text);
std::string describe_float(double v);

} // namespace brindle::json
