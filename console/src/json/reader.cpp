/*
 * Both functions read one value and then call finish, so a failure there discards a value already
 * read.
 */
#include "json/reader.h"

#include "json/text_reader.h"

namespace brindle::json {

Result<Value> parse(std::string_view text) {
    TextReader reader(text);
    auto value = reader.parse_value();
    if (!value) return value;
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return value;
}

Result<Value> parse_record(std::string_view text) {
    TextReader reader(text);
    // Has to come before parse_value, which does the reading this setting affects.
    reader.allow_non_finite_words();
    auto value = reader.parse_value();
    if (!value) return value;
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return value;
}

} // namespace brindle::json
