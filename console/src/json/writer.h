// Writing a Value as JSON text.
//
// Compact: no whitespace. Pretty: two spaces per level, "key": value, empty
// containers as {} and [], no final line break. Strings keep non-ASCII raw and
// escape only `"`, `\` and control characters (\n, \t ... or \u00xx). Floats are
// written in the shortest form that reads back, whole values with ".0"; NaN and
// infinities as null.
#pragma once

#include <string>

#include "json/value.h"

namespace brindle::json {

std::string to_string(const Value& v);        // compact
std::string to_pretty_string(const Value& v); // indented by two spaces
void write_compact(std::string& out, const Value& v);
void write_pretty(std::string& out, const Value& v, int indent = 0);
// Compact, for a record brindle stores itself: NaN and the infinities as the
// words `NaN`, `Infinity` and `-Infinity` (read back by `parse_record`), so a
// stored number is kept as the tool's file wrote it.
std::string to_record_string(const Value& v);

} // namespace brindle::json
