// The text of a shaped request body, written without holding a large body twice
// more: the client's parsed body stays with the request (a failover shapes it
// again for the next provider), so the shaped copy gives up each string as soon
// as it has been written, and the text is allocated once at its final size.
#pragma once

#include <cstdint>
#include <string>

#include "json/value.h"

namespace brindle::proxy {

// The compact JSON text of `v`, byte for byte what json::to_string writes; `v` is
// left with its strings emptied.
std::string consume_to_text(json::Value&& v);

// Characters (Unicode scalar values) of json::to_string(v), counted without
// writing the text.
std::uint64_t text_chars(const json::Value& v);

} // namespace brindle::proxy
