// Pieces of the JSON text forms (json.h) for readers and writers of JSON text
// that walk a document themselves instead of building a Value of all of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_base {

// One JSON string in the writer's exact form, appended to `out`.
void append_json_string(std::string& out, std::string_view s, bool ensure_ascii = false);

// Reading by parse_json's rules, from `pos` of a whole text that is valid
// UTF-8; `pos` moves past what was read. False when the text there is not
// JSON (or nests deeper than parse_json allows, counting `depth` containers
// around it). One value (white space before it skipped):
bool read_json_value(std::string_view text, std::size_t& pos, Value& out, int depth);
// One string, `pos` at its opening quote:
bool read_json_string(std::string_view text, std::size_t& pos, std::string& out);

} // namespace pavo_base
