// Small helpers that the OpenCode adapter's files share: reading loosely typed
// event values, the URL and form encodings the server expects, the password
// and digest forms, and the stream's error item. Not a public interface.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_runtime {

struct EffectiveReasoningConfig;

namespace opencode_support {

bool is_set(const pavo_base::Value& v);
// The text of a set id value: a string as it is, a number in its decimal form.
std::string id_text(const pavo_base::Value& v);
std::string first_set_text(const pavo_base::Dict& d, std::initializer_list<std::string_view> keys);
pavo_base::Dict dict_of(const pavo_base::Value& v);
std::string lower_text(const pavo_base::Value& v);
bool one_of(std::string_view s, std::initializer_list<std::string_view> options);
bool contains(std::string_view s, std::string_view part);
bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts);
// A whole number from a JSON value: numbers truncated, booleans 0/1, a text
// that spells a whole decimal number; nothing for anything else.
std::optional<std::int64_t> read_int(const pavo_base::Value& v);
std::int64_t component(const pavo_base::Value& v);
// Percent-encoding of one path segment: unreserved characters stay, every
// other byte (the slash too) becomes %XX.
std::string quote_segment(std::string_view s);
// application/x-www-form-urlencoded form of one value (a space becomes "+").
std::string form_encode(std::string_view s);
std::string base64(std::string_view bytes);
std::string new_password();
std::string sha256_hex(std::string_view text);
std::string env_text(const char* name);
double monotonic_seconds();
// The reasoning variant for the prompt body, or empty for none.
std::string reasoning_variant(const std::shared_ptr<const EffectiveReasoningConfig>& config);
pavo_base::Dict stream_error(std::string text);

inline constexpr const char* kStreamEnded = "OpenCode SSE 已断开。";

} // namespace opencode_support

} // namespace pavo_runtime
