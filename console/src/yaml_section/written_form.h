// Internal to yaml_section: how a section is written in a file's text, which
// the writer follows for every value it writes unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace brindle::yaml_section::detail {

// One node of a section as written: its value as `parse` reads it and, for a
// scalar, the form it was written in. A plain scalar can stand for a different
// value in another reader (`yes`, `017` and `2024-01-01` are a boolean, 15 and
// a date to YAML 1.1 and texts or 17 to the core schema), so a value kept is
// written back in the form it had.
struct WrittenNode {
    enum class Form { Other, Plain, Tagged };
    json::Value value;
    Form form = Form::Other;
    // A plain or tagged scalar's content, as read.
    std::string text;
    // A tagged scalar's tag in its short form ("!!int").
    std::string tag;
    // A mapping's keys and their values, in file order.
    std::vector<WrittenNode> keys;
    std::vector<WrittenNode> values;
    // A sequence's items.
    std::vector<WrittenNode> items;
    // The anchor this node defines (`&name`), or, for an alias, the one it
    // names; the line the node (an alias: the node it names) starts on.
    std::string anchor;
    bool alias = false;
    int line = 0;
    // A mapping's merge keys (`<<`): their values as written, every key they
    // give, and what they give that the mapping's own keys do not override.
    // A collection's tag is in `tag` ("!!set", "!!omap").
    std::vector<WrittenNode> merge;
    // How many of the mapping's own keys come before each merge key.
    std::vector<std::size_t> merge_at;
    std::vector<std::string> merge_keys;
    json::Object merged;
    // A sequence's items that a write adds at these places, in forms carried
    // from elsewhere (a stored record): followed where the item holds the
    // values its form reads as.
    std::vector<std::size_t> added_at;
    std::vector<WrittenNode> added;
};

// A whole document as written: its top-level entries in file order.
struct WrittenDocument {
    std::vector<std::pair<std::string, WrittenNode>> entries;
};
std::optional<WrittenDocument> written_document(std::string_view text);

// The section of a top-level key as written in `text`; none when the text does
// not read (as `parse` reads it) or has no such key.
std::optional<WrittenNode> written_section(std::string_view text, std::string_view key);

// The length of the UTF-8 sequence at `i`, or 1 for a byte that starts none
// (which YAML readers then count as one character).
std::size_t sequence_length(std::string_view s, std::size_t i);

} // namespace brindle::yaml_section::detail
