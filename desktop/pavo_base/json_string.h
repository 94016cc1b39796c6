// One JSON string in the writer's exact form (see json.h), appended to `out`:
// for writers of JSON text that do not build a Value first.
#pragma once

#include <string>
#include <string_view>

namespace pavo_base {

void append_json_string(std::string& out, std::string_view s, bool ensure_ascii = false);

} // namespace pavo_base
