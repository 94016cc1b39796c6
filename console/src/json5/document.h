// JSON5 text read two ways: as plain data (a brindle JSON value) and as a
// round-trip document that keeps every byte of layout, so that one member can be
// replaced and the rest of the file (comments, quoting, trailing commas, blank
// lines) comes out exactly as the user wrote it.
//
// Layout model: an object is "{", its opening gap (the whitespace and comments
// right after the brace), then per member: key as written, gap, ":", gap, value,
// gap, and - when a comma follows - "," and the gap after it; then "}". Arrays
// are the same without keys. Scalars keep their source spelling. The text
// before and after the root value is kept too. Every node also knows the span of
// source bytes it was read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace brindle::json5 {

struct Error {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    // "message at line L column C".
    std::string to_string() const;
};

template <class T>
using Result = std::expected<T, Error>;

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

enum class NodeKind : std::uint8_t { Null, Bool, Number, String, Array, Object };
enum class KeyStyle : std::uint8_t { Identifier, DoubleQuoted, SingleQuoted };

struct Member;
struct Element;

class Node {
public:
    NodeKind kind = NodeKind::Null;
    // Scalars: the text as written ("'a\\'b'", "0x1F", "true").
    std::string raw;
    std::string text; // strings: the decoded text
    // Objects and arrays: the gap after the opening bracket (absent in nodes that
    // were built, not read).
    std::optional<std::string> opening_gap;
    std::vector<Member> members;   // objects
    std::vector<Element> elements; // arrays
    Span span;

    bool is_object() const noexcept { return kind == NodeKind::Object; }
    // First member whose key text (decoded) equals key.
    Member* find(std::string_view key) noexcept;
    json::Value to_json() const;
};

struct Member {
    KeyStyle style = KeyStyle::Identifier;
    std::string key;     // decoded
    std::string key_raw; // as written, quotes included
    std::string gap_before_colon;
    std::string gap_after_colon;
    Node value;
    std::string gap_after_value;
    std::optional<std::string> comma_gap; // present exactly when a comma follows
};

struct Element {
    Node value;
    std::string gap_after_value;
    std::optional<std::string> comma_gap;
};

struct Document {
    std::string before;
    Node root;
    std::string after;
    std::string render() const;
};

// The round-trip document of a JSON5 text.
Result<Document> parse_document(std::string_view text);
// Plain reading: comments, unquoted keys, single quotes, trailing commas, hex,
// Infinity and NaN accepted; objects keep their order, a repeated key takes the
// last value in the first place.
Result<json::Value> parse(std::string_view text);

// `fresh` is the document node read from a new rendering of `value`, which
// replaces `old` (none for a new one). Every part of `value` that holds the
// same data as the part of `old` in its place takes that part's source text
// back, comments and layout included, so what the caller did not change
// reads as the user wrote it (hex, Infinity, NaN, integers past 64 bits);
// an Infinity or NaN of its own, which a JSON rendering has no spelling for,
// is spelled as JSON5 spells it.
void keep_unchanged(Node& fresh, const json::Value& value, const Node* old);

// `old_text`, a JSON or JSON5 file, rewritten to hold `value`: every part
// whose data did not change keeps its source text, members stay in the order
// the user wrote them (new ones after them), the gaps between items and the
// text around the root stay, and what is new is written in the file's own
// indentation. None when `old_text` does not read, or when what would come
// out does not read back as `value` (a number no JSON text can spell).
std::optional<std::string> rewrite_keeping_layout(std::string_view old_text, const json::Value& value);

} // namespace brindle::json5
