// A request body whose text is already written the way the JSON writer writes:
// no white space, every string, escape and number as the writer puts it, no key
// with an escape or written twice in one object. Most tools send their bodies so.
// Such a body's upstream text is put together from its own bytes (each object's
// members in ascending byte order of their keys, the private ones left out, an
// object already in that order copied whole) without reading it into a value:
// the text is byte for byte what shaped_text_of gives for its parsed value. Any
// other body is read into a value as before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace brindle::proxy::wire {

class BodyLayout {
public:
    // The layout of `text` when it is one JSON object written that way; none
    // otherwise (not JSON, or JSON written any other way: the value's road).
    static std::optional<BodyLayout> of(std::string_view text);

    // The top-level members a request's context reads before any stage (model,
    // stream, metadata, tools, prompt_cache_key), read into an object.
    json::Value head_members(std::string_view text) const;
    // Characters of the text: text_chars of its parsed value.
    std::uint64_t chars() const { return chars_; }
    // The upstream text of `text` (the text this layout was made of): what
    // shaped_text_of(parse(text), model) writes.
    std::string shaped(std::string_view text, const json::Value* model) const;

    // The end of the value of `text` that begins at `begin` (where a member's or an
    // item's value begins): a container's from its note, a scalar's read.
    std::uint32_t value_end(std::string_view text, std::uint32_t begin) const;
    // The upstream text of the value at [begin, end) of `text`: a container as
    // shaped() writes it there, a scalar as it stands.
    void write_value(std::string& out, std::string_view text, std::uint32_t begin, std::uint32_t end) const;

    // Nested containers deeper than this are read into a value instead.
    static constexpr int kMaxDepth = 64;

    struct Member {
        std::uint32_t key_begin = 0, key_end = 0;     // the quoted key; empty for an array's item
        std::uint32_t value_begin = 0, value_end = 0; // the value's text
        std::int32_t node = -1;                       // its container, or -1 for a scalar
    };
    struct Node {
        std::uint32_t begin = 0, end = 0;   // the container's text
        std::uint32_t first = 0, count = 0; // its members in `members_`, in the order written out
        bool object = false;
        bool in_shape = false; // written out as it stands
    };
    // The members (an array's items: no key) noted for the container whose text
    // begins at `begin`, in upstream order with the private ones left out; none
    // when they were not noted (a container copied whole, which a caller reads).
    std::optional<std::pair<const Member*, const Member*>> noted_members(std::uint32_t begin) const;

private:
    // The container whose text begins at `begin`; -1 when none does.
    std::int32_t node_at(std::uint32_t begin) const;
    // Writes the upstream text of `node` at `out` (room for its own text, and for
    // `model`'s when that replaces the top-level "model"); returns where it ends.
    char* emit(char* out, std::string_view text, std::int32_t node, const std::string_view* model) const;

    std::vector<Node> nodes_; // the root first
    std::vector<Member> members_;
    std::uint64_t chars_ = 0;
};

} // namespace brindle::proxy::wire
