// Characters (code points) of UTF-8 text, counted as the bytes that do not
// continue a sequence; what the status board's token estimates go by. Bodies are
// counted on every request: with AVX2 a hundred and twenty-eight bytes are taken
// at a time, otherwise sixty-four.
#pragma once

#include <cstdint>
#include <string_view>

namespace brindle::proxy::wire {

std::uint64_t utf8_char_count(std::string_view text);

} // namespace brindle::proxy::wire
