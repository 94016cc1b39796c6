// Text helpers of the Markdown views over pavo_base::text: white space is
// Unicode's (plus the separators U+001C to U+001F), lines split at every line
// break pavo_base::splitlines knows, lower-casing and case folding are full
// Unicode mappings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/text.h"

namespace ctk_markdown::text {

bool is_space(char32_t c);
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
std::string to_utf8(char32_t c);
std::size_t cp_len(std::string_view s);

std::string strip(std::string_view s);
std::string rstrip(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view what);

// Split at "\n" only: n line feeds give n + 1 pieces.
std::vector<std::string> split_lf(std::string_view s);
// Lines split at CR LF, LF, CR, VT, FF, FS, GS, RS, NEL, LS, PS; no
// empty piece after a final line end; an empty text gives no lines.
std::vector<std::string> splitlines(std::string_view s);
using pavo_base::join;

std::string lower(std::string_view s);    // full Unicode lower-case mapping
std::string upper(std::string_view s);    // full Unicode upper-case mapping
std::string casefold(std::string_view s); // full Unicode case folding

} // namespace ctk_markdown::text
