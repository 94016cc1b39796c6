// Building, querying and editing items of a format-preserving TOML document.
#include <cmath>
#include <new>
#include <fmt/format.h>

#include "toml_edit/document.h"
#include "toml_edit/renderer.h"

namespace brindle::toml_edit {

std::string Error::to_string() const {
    if (line == 0) return message;
    const std::string number = std::to_string(line);
    const std::string gutter(number.size() + 1, ' ');
    std::string out = fmt::format("TOML parse error at line {}, column {}\n", line, column);
    out += gutter + "|\n";
    out += number + " | " + excerpt + "\n";
    out += gutter + "|" + std::string(column, ' ') + "^\n";
    out += message;
    return out;
}

Error Error::at(std::string message, std::string_view text, std::size_t line, std::size_t column) {
    Error e{std::move(message), line, column, {}};
    std::size_t begin = 0;
    for (std::size_t n = 1; n < line && begin != std::string_view::npos; ++n) {
        begin = text.find('\n', begin);
        if (begin != std::string_view::npos) ++begin;
    }
    if (begin == std::string_view::npos || begin > text.size()) return e;
    std::size_t end = text.find('\n', begin);
    std::string_view row = text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (row.ends_with('\r')) row.remove_suffix(1);
    e.excerpt = std::string(row);
    return e;
}

Item::Item(Kind kind) : kind_(kind) {}

Item Item::string(std::string text) {
    Item it(Kind::String);
    it.text_ = std::move(text);
    return it;
}

Item Item::integer(long long value) {
    Item it(Kind::Integer);
    it.int_ = value;
    return it;
}

Item Item::floating(double value) {
    Item it(Kind::Float);
    it.float_ = value;
    return it;
}

Item Item::boolean(bool value) {
    Item it(Kind::Boolean);
    it.bool_ = value;
    return it;
}

Item Item::array() {
    return Item(Kind::Array);
}

Item Item::inline_table() {
    return Item(Kind::InlineTable);
}

Item Item::table(bool implicit) {
    Item it(Kind::Table);
    it.implicit_ = implicit;
    return it;
}

Item Item::array_of_tables() {
    return Item(Kind::ArrayOfTables);
}

Item Item::from_json(const json::Value& v) {
    switch (v.type()) {
        case json::Type::Null: return Item();
        case json::Type::Bool: return boolean(v.as_bool());
        case json::Type::UInt:
        case json::Type::Int: return integer(v.as_i64());
        case json::Type::Float: return floating(v.as_f64());
        case json::Type::String: return string(v.as_string());
        case json::Type::Array: {
            Item a = array();
            for (const auto& e : v.as_array()) {
                Item x = from_json(e);
                if (!x.is_none()) a.push(std::move(x));
            }
            return a;
        }
        case json::Type::Object: {
            Item t = inline_table();
            for (const auto& [k, e] : v.as_object()) {
                Item x = from_json(e);
                if (!x.is_none()) t.set(k, std::move(x));
            }
            return t;
        }
    }
    return Item();
}

std::optional<long long> Item::as_integer() const noexcept {
    if (kind_ == Kind::Integer) return int_;
    return std::nullopt;
}

std::optional<bool> Item::as_bool() const noexcept {
    if (kind_ == Kind::Boolean) return bool_;
    return std::nullopt;
}

std::optional<double> Item::as_float() const noexcept {
    if (kind_ == Kind::Float) return float_;
    if (kind_ == Kind::Integer) return static_cast<double>(int_);
    return std::nullopt;
}

std::optional<std::size_t> Item::find_entry(std::string_view key) const noexcept {
    constexpr std::size_t kScanLimit = 16;
    if (entries_.size() <= kScanLimit) {
        for (std::size_t k = 0; k < entries_.size(); ++k)
            if (!entries_[k].removed && entries_[k].key == key) return k;
        return std::nullopt;
    }
    try {
        KeyIndex& index = parts_.make().index;
        if (index.indexed > entries_.size()) forget_index();
        // Keys are only appended between removals: index the new ones. The first
        // entry of a key wins, as in a scan from the front.
        for (; index.indexed < entries_.size(); ++index.indexed)
            if (!entries_[index.indexed].removed) index.keys.try_emplace(entries_[index.indexed].key, index.indexed);
        auto it = index.keys.find(key);
        if (it == index.keys.end()) return std::nullopt;
        if (it->second < entries_.size() && !entries_[it->second].removed && entries_[it->second].key == key)
            return it->second;
    } catch (const std::bad_alloc&) {
        // Out of memory for the index: the scan below still answers.
    }
    forget_index();
    for (std::size_t k = 0; k < entries_.size(); ++k)
        if (!entries_[k].removed && entries_[k].key == key) return k;
    return std::nullopt;
}

const Item* Item::get(std::string_view key) const noexcept {
    if (!is_table_like()) return nullptr;
    auto k = find_entry(key);
    return k ? &entries_[*k].item : nullptr;
}

Item* Item::get(std::string_view key) noexcept {
    return const_cast<Item*>(static_cast<const Item*>(this)->get(key));
}

Item& Item::set(std::string_view key, Item value) {
    if (!is_table_like()) {
        // Setting a key turns anything else into a table-like item of the fitting kind.
        *this = inline_table();
    }
    if (auto found = find_entry(key)) {
        Entry& e = entries_[*found];
        Item& old = e.item;
        if (value.is_value() && old.is_value()) {
            // Keep the whitespace and the comment around the old value, also
            // when the new one was read from another text with its own.
            if (old.layout_.has(kPre)) value.layout_.set(kPre, old.layout_.get(kPre));
            if (old.layout_.has(kPost)) value.layout_.set(kPost, old.layout_.get(kPost));
        } else if (value.is_table() && old.is_table()) {
            // Same table, new content: the header stays where it was.
            if (old.parts_.get() || value.parts_.get()) {
                Parts& to = value.parts_.make();
                const Parts& from = old.parts_.make();
                to.position = from.position;
                for (Text k : {kHeaderPrefix, kHeaderRaw, kHeaderSuffix}) to.texts.copy_from(from.texts, k);
            }
        } else if (old.is_table() || old.is_array_of_tables() || old.dotted_) {
            // A table replaced by a value: the line is new in this table's body.
            e.layout = {};
            e.position.reset();
        }
        if (kind_ == Kind::InlineTable) value.make_inline();
        old = std::move(value);
        return old;
    }
    if (kind_ == Kind::Table && !dotted_ && value.is_value()) implicit_ = false;
    if (kind_ == Kind::InlineTable) {
        value.make_inline();
        // `{ a = 1 }` + b gives `{ a = 1, b = 2 }`: the space before `}` moves along.
        if (!entries_.empty() && value.is_value() && !value.layout_.has(kPost)) {
            Item& last = entries_.back().item;
            if (last.layout_.has(kPost)) {
                value.layout_.set(kPost, last.layout_.get(kPost));
                last.layout_.set(kPost, "");
            }
        }
    }
    Entry e;
    e.key = std::string(key);
    e.item = std::move(value);
    entries_.push_back(std::move(e));
    return entries_.back().item;
}

void Item::make_inline() noexcept {
    if (kind_ == Kind::Table) kind_ = Kind::InlineTable;
    else if (kind_ == Kind::ArrayOfTables) kind_ = Kind::Array;
    else if (kind_ != Kind::InlineTable && kind_ != Kind::Array) return;
    for (auto& e : entries_) e.item.make_inline();
    for (auto& t : elements_) t.make_inline();
}

void Item::compact() const noexcept {
    if (removed() == 0) return;
    std::erase_if(entries_, [](const Entry& e) { return e.removed; });
    parts_.make().removed = 0;
    forget_index();
}

bool Item::remove(std::string_view key) {
    if (!is_table_like()) return false;
    // In a large table a removal only marks the entry: taking thousands of keys
    // out one by one (a snippet stripped from a big file) stays linear. The
    // marked entries go at the next look at the whole list.
    if (constexpr std::size_t kMarkFrom = 64; kind_ == Kind::Table && entries_.size() > kMarkFrom) {
        auto found = find_entry(key);
        if (!found) return false;
        entries_[*found].removed = true;
        Parts& parts = parts_.make();
        ++parts.removed;
        if (auto at = parts.index.keys.find(key); at != parts.index.keys.end()) parts.index.keys.erase(at);
        // Once half the list is marked it is dropped at once: each entry is
        // moved a bounded number of times, and the marked ones hold no memory
        // (nor are copied with the table) for long.
        if (parts.removed * 2 > entries_.size()) compact();
        return true;
    }
    compact();
    if (auto found = find_entry(key)) {
        auto it = entries_.begin() + static_cast<std::ptrdiff_t>(*found);
        forget_index();
        bool was_last = std::next(it) == entries_.end();
        const bool had_post = it->item.layout_.has(kPost);
        const std::string post(it->item.layout_.get(kPost));
        entries_.erase(it);
        // In an inline table the last value carries the space before `}`.
        if (kind_ == Kind::InlineTable && was_last && !entries_.empty() && had_post &&
            entries_.back().item.is_value()) {
            entries_.back().item.layout_.set(kPost, post);
        }
        return true;
    }
    return false;
}

std::size_t Item::size() const noexcept {
    switch (kind_) {
        case Kind::Table:
        case Kind::InlineTable: return entries_.size() - removed();
        case Kind::Array:
        case Kind::ArrayOfTables: return elements_.size();
        default: return 0;
    }
}

void Item::push(Item value) {
    if (kind_ == Kind::ArrayOfTables) {
        value.kind_ = Kind::Table;
        elements_.push_back(std::move(value));
        return;
    }
    if (kind_ != Kind::Array) *this = array();
    if (!value.layout_.has(kPre)) value.layout_.set(kPre, elements_.empty() ? "" : " ");
    elements_.push_back(std::move(value));
}

void Item::settle() noexcept {
    compact();
    // Lists grew by doubling while they were read; a kept document holds no
    // room it will not use.
    entries_.shrink_to_fit();
    elements_.shrink_to_fit();
    if (!entries_.empty()) (void)find_entry(entries_.back().key);
    for (auto& e : entries_) e.item.settle();
    for (auto& t : elements_) t.settle();
}

void Item::clear_positions() {
    if (parts_.get()) parts_.make().position.reset();
    for (auto& e : entries_) {
        if (e.removed) continue;
        e.position.reset();
        e.item.clear_positions();
    }
    for (auto& t : elements_) t.clear_positions();
}

json::Value Item::to_json() const {
    switch (kind_) {
        case Kind::None: return json::Value();
        case Kind::String: return json::Value(text_);
        case Kind::Integer: return json::Value(int_);
        case Kind::Float: return json::Value(float_);
        case Kind::Boolean: return json::Value(bool_);
        case Kind::Datetime: return json::Value(text_);
        case Kind::Array:
        case Kind::ArrayOfTables: {
            json::Array a;
            a.reserve(elements_.size());
            for (const auto& e : elements_) a.push_back(e.to_json());
            return json::Value(std::move(a));
        }
        case Kind::InlineTable:
        case Kind::Table: {
            json::Object o;
            for (const auto& e : entries_)
                if (!e.removed) o.insert_or_assign(e.key, e.item.to_json());
            return json::Value(std::move(o));
        }
    }
    return json::Value();
}

std::string Item::value_text() const {
    return Renderer::value_text(*this);
}

} // namespace brindle::toml_edit
