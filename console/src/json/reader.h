// Reading JSON text into a Value.
//
// Strict: standard JSON only (whitespace is space, tab, LF, CR; no BOM, comments or
// trailing commas), at most 127 nested arrays/objects, a repeated key keeps its first
// place and takes the last value. Errors carry the exact message and the line and
// column the reader had reached ("expected `,` or `}` at line 3 column 5").
#pragma once

#include <string_view>

#include "json/error.h"
#include "json/value.h"

namespace brindle::json {

// Reads one JSON document from text.
Result<Value> parse(std::string_view text);
// Same, for bytes from the outside (HTTP bodies): strings that are not valid UTF-8
// fail with "invalid unicode code point" (text input is checked the same way).
inline Result<Value> parse_bytes(std::string_view bytes) {
    return parse(bytes);
}

// Reads a record brindle stored itself (`to_record_string`): JSON, where the
// words `Infinity`, `-Infinity` and `NaN` stand for the numbers JSON has no
// text for, as in the JSON5 and YAML files those records come from.
Result<Value> parse_record(std::string_view text);

} // namespace brindle::json
