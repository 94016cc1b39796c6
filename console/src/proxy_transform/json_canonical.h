#pragma once
// Canonical JSON text: compact, object members sorted by key in ascending byte
// order at every depth. Tool-call arguments travel in this form so that the
// same call always has the same text, whichever side produced it.
//
// These live with the converters because the converters need them first; the
// proxy core's body filter should call them rather than keep a copy.
#include <string>
#include <string_view>

#include "json/value.h"

namespace brindle::proxy_transform::json_canonical {

std::string canonical_json(const json::Value& v);
void append_canonical_json(std::string& out, const json::Value& v);

// Returns `v` with every object's members sorted (stable for equal keys).
json::Value sort_keys_recursively(json::Value v);

// nullptr -> "{}"; a string -> canonical_arguments_text of it; else canonical_json.
std::string canonical_arguments(const json::Value* v);
// "{}" for blank text, else canonicalize_json_text.
std::string canonical_arguments_text(std::string_view text);
// Text that parses (after trimming) becomes its canonical JSON; other text is
// returned unchanged, white space included.
std::string canonicalize_json_text(std::string_view text);

} // namespace brindle::proxy_transform::json_canonical
