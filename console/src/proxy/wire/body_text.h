// The text of a shaped request body, written without holding a large body twice
// more: the client's parsed body stays with the request (a failover shapes it
// again for the next provider), so the shaped copy gives up each string as soon
// as it has been written, and the text is allocated once at its final size.
#pragma once

#include <cstdint>
#include <string>

#include "json/value.h"

namespace brindle::proxy::wire {

// The compact JSON text of `v`, byte for byte what json::to_string writes; `v` is
// left with its strings emptied.
std::string consume_to_text(json::Value&& v);

// The text of a body as it goes upstream, in one walk over it: members whose key
// begins with "_" left out (not under the schema property maps, whose names are
// the user's), every object's members in ascending byte order of their keys, and
// `v`'s strings given up as they are written. An object already in that order is
// written as it stands and no object is rebuilt: the text is what
// consume_to_text(finalize_body(v)) gives. `size_hint` (the client's text length)
// sizes the text of a usual body without measuring it first.
std::string shaped_text(json::Value&& v, std::size_t size_hint = 0);
// The same text of a body that stays as it is (the client's, which a later attempt
// reads again), with the top-level "model" member's value written as `model` when
// given; `size_hint` as for shaped_text.
std::string shaped_text_of(const json::Value& v, const json::Value* model, std::size_t size_hint = 0);

// Characters (Unicode scalar values) of json::to_string(v), counted without
// writing the text.
std::uint64_t text_chars(const json::Value& v);

} // namespace brindle::proxy::wire
