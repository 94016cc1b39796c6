// Small helpers the local agent adapters (OpenCode, Hermes) share: reading
// loosely typed event values, the URL and form encodings their servers expect,
// the password and digest forms. Not a public interface.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::core {

namespace agent_values {

bool is_set(const pavo_base::Value& v);
// The text of a set id value: a string as it is, a number in its decimal form.
std::string id_text(const pavo_base::Value& v);
std::string first_set_text(const pavo_base::Dict& d, std::initializer_list<std::string_view> keys);
pavo_base::Dict dict_of(const pavo_base::Value& v);
// The first value under one of `names` (in that order) in the first of
// `sources` (dictionaries) that has one that is neither null nor "".
pavo_base::Value first_field(const std::vector<pavo_base::Value>& sources,
                             std::initializer_list<std::string_view> names);
// The same, kept only when it is a text or a number (a boolean names no
// call and no tool: not found).
pavo_base::Value first_scalar_field(const std::vector<pavo_base::Value>& sources,
                                    std::initializer_list<std::string_view> names);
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
// A fresh password for the local agent server `server` ("OpenCode Server"),
// whose name the failure gives when the random source fails.
std::string new_password(std::string_view server);
std::string env_text(const char* name);
double monotonic_seconds();
// How long a local agent's turn may run: $PAVO_AGENT_TIMEOUT in seconds
// (fractions allowed) when it is set and not empty, else half an hour. A
// value that is no number throws AgentRuntimeError naming it, in the words
// the window shows.
double agent_turn_timeout();
} // namespace agent_values

} // namespace pavo_runtime::core
