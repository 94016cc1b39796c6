// YAML for files that are edited one top-level section at a time.
//
// Reading gives brindle JSON values with YAML 1.2 core-schema typing of plain
// scalars (null/~/empty, true/false in three spellings, decimal, 0o and 0x
// integers, floats with .inf/.nan); quoted or `!!str`-tagged scalars stay text.
// Mapping keys are kept as their text. Writing turns a value into block-style
// YAML that reads back to the same value, under these rules and YAML 1.1's alike. The section rewrite replaces the lines
// of one top-level key inside the original text, leaving every other byte alone.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace brindle::yaml_section {

template <class T>
using Result = std::expected<T, std::string>;

// One YAML document as a JSON value (an empty document is null).
Result<json::Value> parse(std::string_view text);

// The members of a top-level key's mapping, in file order: each key when it
// stands for a text (none for a number, boolean, null or collection key) and
// its value, or why the value could not be read. A key that is missing or not
// a mapping has no members; a document that does not parse is an error.
struct SectionMember {
    std::optional<std::string> key;
    Result<json::Value> value = json::Value();
};
Result<std::vector<SectionMember>> parse_section_members(std::string_view text, std::string_view key);

// `key:` and the value in block style, ending with a line feed.
std::string emit_section(std::string_view key, const json::Value& value);
// The same, for replacing the section in `old_text`: every scalar that still
// holds the value it held there (a key of a mapping, the item a sequence's item
// was) keeps the form it was written in, so a reader with other rules for plain
// scalars (YAML 1.1's `yes`, `on`, `017`, dates) reads it as it read it before.
std::string emit_section(std::string_view key, const json::Value& value, std::string_view old_text);
// The whole text with the section of `key` set to `value` (appended when the
// key is not there), following how the file wrote it: every value kept keeps
// its form, its anchor, its aliases, its tag and its merge keys. An entry
// after the section whose alias names a value this change rewrites or drops
// is written again with the alias as the values it named. Refused, with why,
// when the text would not read back with the section as given and every other
// entry as it was.
Result<std::string> rewrite_section(std::string_view text, std::string_view key, const json::Value& value);

// How the items of a top-level list are written in `text`, each as a text of
// its own that `rewrite_section` can follow again elsewhere: its plain
// scalars as their text, its tags, but no anchors, aliases (written out) or
// merge keys (their keys written out). None for an item every value of which
// is written the way a fresh write would write it (nothing to carry), and an
// empty list when the text does not read or `key` is no list.
std::vector<std::optional<std::string>> item_forms(std::string_view text, std::string_view key);
// An item a write adds to a list section, with its form from `item_forms`.
struct ItemForm {
    std::size_t index = 0;
    std::string form;
};
// `rewrite_section` for a list section that gains items: each item at an
// `added` place is written in its form wherever it still holds the values
// the form reads as; every other value as a fresh write writes it.
Result<std::string> rewrite_section(std::string_view text, std::string_view key, const json::Value& value,
                                    const std::vector<ItemForm>& added);
// A whole value in block style (a document; ends with a line feed).
std::string emit(const json::Value& value);

// Where a top-level key's lines are: [begin, end) byte offsets, or none.
struct SectionBounds {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::optional<SectionBounds> find_section(std::string_view text, std::string_view key);

// The text with the lines of `key` replaced by `section` (which starts with the
// key line and ends with a line feed), or with `section` appended when the key
// is not there.
std::string replace_section(std::string_view text, std::string_view key, std::string_view section);

} // namespace brindle::yaml_section
