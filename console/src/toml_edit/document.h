// A TOML document that can be edited without losing the user's formatting.
//
// Parsing keeps every byte of the source attached to the piece it belongs to:
// comments and blank lines before a key or a table header, the key's own
// spelling (quotes, spaces around dots and `=`), the value's text (quoting,
// number spelling, array layout), the comment after a value and the line end.
// An unchanged document renders back byte for byte. Edits touch only what they
// change: a replaced value keeps its key, its comment and the whitespace around
// it; a new key goes after the last key of its table; a new table goes after the
// last table of its parent; a removed key takes the comment lines above it along.
//
// How the order is kept: every key line and every table header carries the
// position it had in the source. Rendering walks the tree and sorts header
// tables (and, inside each table, its key lines) by position; a piece added by
// an edit has none and borrows the position of the piece visited just before it,
// which puts it right after its siblings.
//
// Input is checked by a full TOML 1.0 reader first (toml++), so a text that this
// document accepts is a text Codex accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/value.h"
#include "toml_edit/pieces.h"

namespace brindle::toml_edit {

struct Error {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    // The text of the line the error is on, when the position is known.
    std::string excerpt;
    // "TOML parse error at line L, column C", the line with a mark under the
    // column, then the message; the message alone when no position is known.
    std::string to_string() const;
    // An error at a 1-based line and column of `text`, with that line's text.
    static Error at(std::string message, std::string_view text, std::size_t line, std::size_t column);
};

template <class T>
using Result = std::expected<T, Error>;

enum class Kind : std::uint8_t {
    None,
    String,
    Integer,
    Float,
    Boolean,
    Datetime,
    Array,
    InlineTable,
    Table,
    ArrayOfTables,
};

struct Entry;

// One node: a value (scalar, array, inline table), a table or an array of tables.
// Items live in their table's entry list: a pointer or reference to an item stays
// valid until a key is added to or removed from the table that holds it.
class Item {
public:
    Item() = default;
    static Item string(std::string text);
    static Item integer(long long value);
    static Item floating(double value);
    static Item boolean(bool value);
    static Item array();
    static Item inline_table();
    // A table with a header line of its own; an implicit one only shows its header
    // once it holds keys itself (`[a.b]` without `[a]`).
    static Item table(bool implicit = false);
    static Item array_of_tables();
    // A value built from JSON data: objects become inline tables, null becomes None.
    static Item from_json(const json::Value& value);

    Kind kind() const noexcept { return kind_; }
    bool is_none() const noexcept { return kind_ == Kind::None; }
    bool is_string() const noexcept { return kind_ == Kind::String; }
    bool is_integer() const noexcept { return kind_ == Kind::Integer; }
    bool is_bool() const noexcept { return kind_ == Kind::Boolean; }
    bool is_array() const noexcept { return kind_ == Kind::Array; }
    bool is_table() const noexcept { return kind_ == Kind::Table; }
    bool is_inline_table() const noexcept { return kind_ == Kind::InlineTable; }
    bool is_table_like() const noexcept { return is_table() || is_inline_table(); }
    bool is_array_of_tables() const noexcept { return kind_ == Kind::ArrayOfTables; }
    // A value in the TOML sense: anything that can stand after `key =`.
    bool is_value() const noexcept {
        return kind_ != Kind::None && kind_ != Kind::Table && kind_ != Kind::ArrayOfTables;
    }

    const std::string* as_string() const noexcept { return is_string() ? &text_ : nullptr; }
    std::optional<long long> as_integer() const noexcept;
    std::optional<bool> as_bool() const noexcept;
    std::optional<double> as_float() const noexcept;

    // Table-like access (tables and inline tables); other kinds hold no keys.
    const Item* get(std::string_view key) const noexcept;
    Item* get(std::string_view key) noexcept;
    bool contains(std::string_view key) const noexcept { return get(key) != nullptr; }
    // Sets a key. An existing key keeps its place, spelling, comments and the
    // whitespace around its value; a new key is appended. Returns the stored item.
    Item& set(std::string_view key, Item value);
    // Removes a key (with the comment lines right above it); false when absent.
    bool remove(std::string_view key);
    // Number of keys of a table-like item, elements of an array, tables of an array
    // of tables.
    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    const std::vector<Entry>& entries() const noexcept {
        compact();
        return entries_;
    }
    // Changing the list directly is allowed; the key lookup starts afresh after it.
    std::vector<Entry>& entries() noexcept {
        compact();
        forget_index();
        return entries_;
    }

    // Arrays.
    const std::vector<Item>& elements() const noexcept { return elements_; }
    void push(Item value);
    // Arrays of tables.
    const std::vector<Item>& tables() const noexcept { return elements_; }
    std::vector<Item>& tables() noexcept { return elements_; }

    bool implicit() const noexcept { return implicit_; }
    bool dotted() const noexcept { return dotted_; }

    // Forgets where this item and everything in it stood in its source, so that a
    // copy taken from one document lands after its new siblings in another.
    void clear_positions();

    // The data without layout: tables become objects, datetimes their text.
    json::Value to_json() const;
    // The value as it would be written after `key = ` (tables render as inline).
    std::string value_text() const;

private:
    friend class Parser;
    friend class Renderer;
    friend class Document;
    friend struct Entry;

    explicit Item(Kind kind);
    // Position of `key` in entries_, or none. Large tables are looked up through
    // a hash index built as keys arrive, so reading a table is linear overall.
    std::optional<std::size_t> find_entry(std::string_view key) const noexcept;
    // Turns a table (and the tables and arrays of tables in it) into the
    // inline form, for a value stored in an inline table: the form that a
    // table of its own would show, a header, cannot stand inside one.
    void make_inline() noexcept;
    // Drops the entries a removal marked.
    void compact() const noexcept;
    void forget_index() const noexcept {
        if (parts_.get()) {
            parts_.make().index.keys.clear();
            parts_.make().index.indexed = 0;
        }
    }
    // Indexes every large table now, so that looking keys up afterwards
    // changes nothing (a settled document is read from several threads at
    // once), and gives back the room its lists grew into.
    void settle() noexcept;

    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view k) const noexcept { return std::hash<std::string_view>{}(k); }
    };
    // The key index of a large table. A copy starts without one: it is
    // rebuilt on the copy's first look-up, so copying a document (a read kept
    // for the command, handed out to be edited) does not copy every key twice.
    struct KeyIndex {
        std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> keys;
        std::size_t indexed = 0;
        KeyIndex() = default;
        KeyIndex(const KeyIndex&) noexcept {}
        KeyIndex(KeyIndex&&) noexcept = default;
        KeyIndex& operator=(const KeyIndex& other) noexcept {
            if (this != &other) {
                keys.clear();
                indexed = 0;
            }
            return *this;
        }
        KeyIndex& operator=(KeyIndex&&) noexcept = default;
        ~KeyIndex() = default;
    };
    // What only tables, inline tables and arrays carry.
    enum Text : std::size_t {
        kHeaderPrefix, // comment and blank lines before a table's header
        kHeaderRaw,    // the header's key path as written
        kHeaderSuffix, // comment and line end after it
        kPreamble,     // the blanks of an empty inline table
        kTrailing,     // the blanks and comments before an array's `]`
    };
    struct Parts {
        // Entries a removal marked, dropped on a later read.
        std::size_t removed = 0;
        KeyIndex index;
        Pieces<5> texts;
        std::optional<std::size_t> position;
        bool trailing_comma = false;
    };
    // The layout around a value: whitespace (and, in arrays, comments) before
    // it, its source spelling when it came from a text, what follows it.
    enum Layout : std::size_t { kPre, kRepr, kPost };

    std::size_t removed() const noexcept { return parts_.get() ? parts_.get()->removed : 0; }
    std::string_view part_text(Text k) const noexcept {
        return parts_.get() ? parts_.get()->texts.get(k) : std::string_view();
    }
    bool has_part_text(Text k) const noexcept { return parts_.get() && parts_.get()->texts.has(k); }
    std::optional<std::size_t> position() const noexcept {
        return parts_.get() ? parts_.get()->position : std::nullopt;
    }

    Kind kind_ = Kind::None;
    bool bool_ = false;
    bool implicit_ = false;
    bool dotted_ = false;
    // Scalars: decoded data (the member of the item's kind).
    union {
        long long int_ = 0;
        double float_;
    };
    std::string text_;
    Pieces<3> layout_;
    // Arrays and arrays of tables.
    std::vector<Item> elements_;
    // Tables and inline tables.
    // Mutable: entries a removal marked are dropped on a later read.
    mutable std::vector<Entry> entries_;
    mutable Boxed<Parts> parts_;
};

// A key and its item, with the layout of its line (all absent for new keys).
// Where a piece stood in its source (its order among the document's pieces),
// or nowhere for a piece an edit made; four bytes, for a large file has
// millions of them.
class Position {
public:
    Position() = default;
    Position(std::nullopt_t) noexcept {}
    Position(std::size_t at) noexcept : at_plus_one_(static_cast<std::uint32_t>(at + 1)) {}
    explicit operator bool() const noexcept { return at_plus_one_ != 0; }
    std::size_t operator*() const noexcept { return at_plus_one_ - 1; }
    void reset() noexcept { at_plus_one_ = 0; }

private:
    std::uint32_t at_plus_one_ = 0;
};

struct Entry {
    // The pieces of the line around the value.
    enum Layout : std::size_t {
        kPrefix,  // comment and blank lines, indentation
        kKeyText, // the key as written, through the `=`
        kSuffix,  // comment and line end after the value
    };
    std::string key;
    Item item;
    Pieces<3> layout;
    Position position;
    // Taken out of a large table, not yet dropped from its list (never seen
    // through `entries()`).
    bool removed = false;
};

class Document {
public:
    Document();
    // A document of its own, to be edited.
    static Result<Document> parse(std::string_view text);
    // The document of a text, to be read only. A large text read again in the
    // same process (one command reads the same config.toml at several steps)
    // is not parsed again: the last ones read are kept, and `parse` copies
    // from them too.
    static Result<std::shared_ptr<const Document>> shared(std::string_view text);
    // A document holding the data of a text, to read values from: that of the
    // same text with other blanks around it serves too (its layout differs
    // there, so it is not for rendering).
    static Result<std::shared_ptr<const Document>> data_of(std::string_view text);

    Item& root() noexcept { return root_; }
    const Item& root() const noexcept { return root_; }
    std::string to_string() const;

private:
    friend class Parser;
    friend class Renderer;
    Item root_;
    std::string bom_; // a byte-order mark before the first line, kept as it was
    std::string trailing_;
};

// Reads TOML text for its data only (no layout): tables become JSON objects,
// datetimes their TOML text.
Result<json::Value> parse_plain(std::string_view text);
// Checks that the text is TOML.
Result<void> validate(std::string_view text);

// A TOML basic string ("..." with the escapes TOML requires).
std::string basic_string(std::string_view text);
// A key as written: bare when it can be, else a basic string.
std::string key_repr(std::string_view key);

} // namespace brindle::toml_edit
