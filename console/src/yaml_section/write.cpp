// Block-style YAML from JSON values, and the rewrite of one top-level section.
#include <cmath>
#include <deque>
#include <fmt/format.h>
#include <unordered_map>

#include "json/writer.h"

#include "yaml_section/written_form.h"
#include "yaml_section/yaml_section.h"
#include "text/text.h"
#include "language/language.h"

namespace brindle::yaml_section {

json::Value resolve_plain(const std::string& s);

namespace {

using detail::sequence_length;
using detail::WrittenNode;

// The code point of the UTF-8 sequence of `len` bytes at `i`.
char32_t code_point(std::string_view s, std::size_t i, std::size_t len) {
    auto c = static_cast<unsigned char>(s[i]);
    if (len == 1) return c;
    char32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// Characters a YAML reader refuses, or takes for a line break, when they stand
// in the text as they are: C0 and C1 controls (NEL among them), DEL, the line
// and paragraph separators, the byte-order mark and the two non-characters
// U+FFFE and U+FFFF. Inside double quotes they are written as escapes.
bool needs_escape(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE ||
           cp == 0xFFFF;
}

// Whether the bytes are well-formed UTF-8 with no character that needs an escape.
bool printable_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = sequence_length(s, i);
        if (len == 1 && c >= 0x80) return false;
        if (needs_escape(code_point(s, i, len))) return false;
        i += len;
    }
    return true;
}

// Whether a text can be written without quotes and read back as the same text,
// by a YAML 1.2 reader and by the older 1.1 readers the tools may use.
bool plain_safe(std::string_view s) {
    if (s.empty()) return false;
    if (s.front() == ' ' || s.back() == ' ') return false;
    // A byte-order mark at the start of a line is dropped by readers, and bytes
    // that are not UTF-8 can read as another encoding's mark (FE FF) at the
    // start of a document.
    if (!printable_utf8(s)) return false;
    if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
    for (std::string_view word : {"y", "n", "yes", "no", "on", "off", "null", "true", "false", "~"})
        if (::brindle::text::iequals_ascii(s, word)) return false;
    // YAML 1.1 readers take a plain "=" for the value key and "<<" for a merge.
    if (s == "=" || s == "<<") return false;
    char first = s.front();
    if ((first >= '0' && first <= '9') || first == '.' || first == '+') return false;
    if (s.back() == ':') return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ':' && i + 1 < s.size() && s[i + 1] == ' ') return false;
        if (c == '#' && i > 0 && s[i - 1] == ' ') return false;
    }
    // Last check: the core schema must see a string.
    return resolve_plain(std::string(s)).is_string();
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = sequence_length(s, i);
        char32_t cp = code_point(s, i, len);
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (len == 1 && c >= 0x80) out += static_cast<char>(c); // not UTF-8: no escape stands for it
        else if (needs_escape(cp))
            out += cp <= 0xFF ? fmt::format("\\x{:02X}", static_cast<unsigned>(cp))
                              : fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
        else out.append(s.substr(i, len));
        i += len;
    }
    out += '"';
    return out;
}

std::string text_scalar(std::string_view s) {
    return plain_safe(s) ? std::string(s) : quoted(s);
}

std::string scalar(const json::Value& v) {
    switch (v.type()) {
        case json::Type::Null: return "null";
        case json::Type::Bool: return v.as_bool() ? "true" : "false";
        case json::Type::UInt: return fmt::format("{}", v.as_u64());
        case json::Type::Int: return fmt::format("{}", v.as_i64());
        case json::Type::Float: {
            double d = v.as_f64();
            if (std::isnan(d)) return ".nan";
            if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
            // YAML 1.1 readers take a float only with a point in it (1.0e+20,
            // never 1e+20); the exponent's sign is always written.
            std::string t = fmt::format("{}", d);
            std::size_t e = t.find_first_of("eE");
            if (t.find('.') == std::string::npos) t.insert(e == std::string::npos ? t.size() : e, ".0");
            return t;
        }
        case json::Type::String: return text_scalar(v.as_string());
        case json::Type::Array: return "[]";
        case json::Type::Object: return "{}";
    }
    return "null";
}

// The data a reader gets, whatever order a mapping's keys come in.
bool same_data(const json::Value& a, const json::Value& b) {
    return json::same_data(a, b, true);
}

// A plain scalar's text can be written plain again where it stood (it read as
// plain there), unless reading folded a line break into it.
bool replain(const WrittenNode& old) {
    return !old.text.empty() && old.text.find_first_of("\r\n") == std::string::npos;
}

// The value as the file had it when it still holds what it held there: the
// same text in the same form, which every reader takes as it took it before.
std::string scalar(const json::Value& v, const WrittenNode* old) {
    if (old && same_data(old->value, v)) {
        if (old->form == WrittenNode::Form::Plain && replain(*old)) return old->text;
        if (old->form == WrittenNode::Form::Tagged) return old->tag + " " + yaml_section::quoted(old->text);
    }
    return scalar(v);
}

std::string key_scalar(const std::string& k, const WrittenNode* old) {
    if (old && old->form == WrittenNode::Form::Plain && old->text == k && replain(*old)) return old->text;
    return text_scalar(k);
}

bool is_block(const json::Value& v) {
    return (v.is_array() && !v.as_array().empty()) || (v.is_object() && !v.as_object().empty());
}

// YAML readers take a key in the short `key:` form only up to 1,024
// characters, and some count bytes; a longer one is written in the long form,
// `? key` on a line of its own and the value after `:` on the next.
constexpr std::size_t kShortKeyLimit = 1024;

// The item of the old sequence that each new item was: the first one left that
// holds the same value, else the one at the same place. Items are looked up by
// their JSON text (which an equal value has too), so a long list costs one pass.
std::vector<const WrittenNode*> old_items(const json::Array& items, const WrittenNode* old) {
    std::vector<const WrittenNode*> paired(items.size(), nullptr);
    if (!old || !old->value.is_array()) return paired;
    std::vector<bool> used(old->items.size(), false);
    std::unordered_map<std::string, std::deque<std::size_t>> by_text;
    for (std::size_t j = 0; j < old->items.size(); ++j) by_text[json::to_string(old->items[j].value)].push_back(j);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto it = by_text.find(json::to_string(items[i]));
        if (it == by_text.end()) continue;
        for (auto j = it->second.begin(); j != it->second.end(); ++j) {
            if (!same_data(old->items[*j].value, items[i])) continue;
            used[*j] = true;
            paired[i] = &old->items[*j];
            it->second.erase(j);
            break;
        }
    }
    for (std::size_t i = 0; i < items.size() && i < old->items.size(); ++i) {
        if (paired[i] || used[i]) continue;
        used[i] = true;
        paired[i] = &old->items[i];
    }
    // An item the write adds follows the form carried for it.
    for (std::size_t k = 0; k < old->added.size(); ++k)
        if (old->added_at[k] < items.size()) paired[old->added_at[k]] = &old->added[k];
    return paired;
}

// The anchors a text written so far defines, with the value each now names
// (a later anchor of the same name replaces an earlier one, as in a reader).
struct Anchors {
    std::unordered_map<std::string, json::Value> named;
    // What each definition replaced, so a walk that failed can be taken back.
    std::vector<std::pair<std::string, std::optional<json::Value>>> defined;
    std::size_t mark() const { return defined.size(); }
    void undo(std::size_t to) {
        for (; defined.size() > to; defined.pop_back()) {
            auto& [name, was] = defined.back();
            if (was) named.insert_or_assign(name, std::move(*was));
            else named.erase(name);
        }
    }
    void define(const std::string& name, const json::Value& value) {
        auto it = named.find(name);
        defined.emplace_back(name, it == named.end() ? std::nullopt : std::optional<json::Value>(it->second));
        named.insert_or_assign(name, value);
    }
    // Walks a node written unchanged: its anchors are defined in order, and an
    // alias must name what it named before (an alias of a value brindle
    // changed or dropped is reported).
    std::optional<std::string> follow(const WrittenNode& n, std::string_view where) {
        if (n.alias) {
            auto it = named.find(n.anchor);
            if (it == named.end() || !same_data(it->second, n.value))
                return fmt::format("the alias *{} under `{}` names the value of the anchor &{} (line {}), which "
                                   "this change rewrites or removes",
                                   n.anchor, where, n.anchor, n.line);
            return std::nullopt;
        }
        for (const auto& m : n.merge)
            if (auto e = follow(m, where)) return e;
        for (std::size_t i = 0; i < n.keys.size(); ++i) {
            if (auto e = follow(n.keys[i], where)) return e;
            if (auto e = follow(n.values[i], where)) return e;
        }
        for (const auto& item : n.items)
            if (auto e = follow(item, where)) return e;
        if (!n.anchor.empty()) define(n.anchor, n.value);
        return std::nullopt;
    }
};

void block(std::string& out, const json::Value& v, std::size_t indent, const WrittenNode* old, Anchors& anchors);

// A value after its key's colon or its item's dash: ` *alias`, or the
// properties the file gave it (` &anchor !!set`) when it still holds what it
// held there, then the scalar on the same line or the collection's lines below.
void value_text(std::string& out, const json::Value& v, std::size_t indent, const WrittenNode* old, Anchors& anchors) {
    const bool kept = old && same_data(old->value, v);
    if (kept && old->alias) {
        if (auto it = anchors.named.find(old->anchor); it != anchors.named.end() && same_data(it->second, v)) {
            out += " *" + old->anchor + "\n";
            return;
        }
    }
    std::string props;
    if (kept && !old->alias && !old->anchor.empty()) props += " &" + old->anchor;
    if (kept && (v.is_object() || v.is_array()) && !old->tag.empty()) props += " " + old->tag;
    if (is_block(v)) {
        out += props + "\n";
        block(out, v, indent, old, anchors);
    } else {
        out += props + " " + scalar(v, old) + "\n";
    }
    if (kept && !old->alias && !old->anchor.empty()) anchors.define(old->anchor, v);
}

// Whether the mapping can keep its merge keys: every key they give is still
// there, holding what they give unless the mapping's own key overrides it.
bool keeps_merge(const json::Value& v, const WrittenNode* old) {
    if (!old || old->merge.empty() || !v.is_object()) return false;
    for (const auto& k : old->merge_keys) {
        const json::Value* now = v.find(k);
        if (!now) return false;
        if (const json::Value* given = old->merged.find(k); given && !same_data(*given, *now)) return false;
    }
    return true;
}

void block(std::string& out, const json::Value& v, std::size_t indent, const WrittenNode* old, Anchors& anchors) {
    std::string pad(indent, ' ');
    if (v.is_object()) {
        std::unordered_map<std::string_view, std::size_t> old_keys;
        if (old && old->value.is_object())
            for (std::size_t j = 0; j < old->keys.size(); ++j) old_keys.emplace(old->keys[j].value.as_string(), j);
        // Merge keys kept stand where they stood among the mapping's own keys.
        const bool merge = keeps_merge(v, old);
        std::size_t merges_written = 0;
        auto merges_before = [&](std::size_t own_index) {
            for (; merge && merges_written < old->merge.size() && old->merge_at[merges_written] <= own_index;
                 ++merges_written) {
                const WrittenNode& m = old->merge[merges_written];
                out += pad + "<<:";
                value_text(out, m.value, indent + 2, &m, anchors);
            }
        };
        for (const auto& [k, child] : v.as_object()) {
            const WrittenNode* old_key = nullptr;
            const WrittenNode* old_child = nullptr;
            if (auto it = old_keys.find(k); it != old_keys.end()) {
                merges_before(it->second);
                old_key = &old->keys[it->second];
                old_child = &old->values[it->second];
            } else if (merge && old->merged.contains(k)) {
                continue; // the merge key gives it
            }
            std::string key = key_scalar(k, old_key);
            if (key.size() > kShortKeyLimit) out += pad + "? " + key + "\n" + pad + ":";
            else out += pad + key + ":";
            value_text(out, child, indent + 2, old_child, anchors);
        }
        merges_before(static_cast<std::size_t>(-1));
        return;
    }
    const auto& items = v.as_array();
    auto paired = old_items(items, old);
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string item;
        value_text(item, items[i], indent + 2, paired[i], anchors);
        // The first line of a nested block goes after the dash.
        if (item.starts_with("\n")) item = item.substr(1 + indent + 2);
        else item = item.substr(1);
        out += pad + "- " + item;
    }
}

bool is_key_line(std::string_view line) {
    if (line.empty()) return false;
    char c = line.front();
    // A long-form key starts its entry; the `:` line after it continues it.
    const bool indicator = line.size() == 1 || line[1] == ' ' || line[1] == '\t' || line[1] == '\r';
    if (c == '?' && indicator) return true;
    if (c == ':' && indicator) return false;
    if (c == '\t' || c == ' ' || c == '#' || c == '-') return false;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    if (colon + 1 == line.size()) return true;
    char n = line[colon + 1];
    return n == ' ' || n == '\t' || n == '\r';
}

} // namespace

std::string emit(const json::Value& value) {
    if (!is_block(value)) return scalar(value) + "\n";
    std::string out;
    Anchors none;
    block(out, value, 0, nullptr, none);
    return out;
}

std::string emit_section(std::string_view key, const json::Value& value) {
    json::Object o;
    o.push_back_unique(std::string(key), value);
    return emit(json::Value(std::move(o)));
}

std::string emit_section(std::string_view key, const json::Value& value, std::string_view old_text) {
    auto old = detail::written_section(old_text, key);
    if (!old) return emit_section(key, value);
    std::string out = text_scalar(std::string(key)) + ":";
    Anchors anchors;
    value_text(out, value, 2, &*old, anchors);
    return out;
}

namespace {

// The keys a merge gives that the mapping does not hold yet, with their forms
// (a list of mappings: an earlier one wins).
void take_merged(WrittenNode& n, const WrittenNode& given) {
    if (given.value.is_array()) {
        for (const auto& item : given.items) take_merged(n, item);
        return;
    }
    for (std::size_t i = 0; i < given.keys.size(); ++i) {
        const std::string& k = given.keys[i].value.as_string();
        bool held = false;
        for (const auto& own : n.keys) held = held || own.value.as_string() == k;
        if (held) continue;
        n.keys.push_back(given.keys[i]);
        n.values.push_back(given.values[i]);
    }
}

// A node as it reads on its own: no anchor, no alias, no merge key (the keys
// it gave become the mapping's own, in the forms they had).
void detach(WrittenNode& n) {
    n.anchor.clear();
    n.alias = false;
    for (const auto& m : n.merge) take_merged(n, m);
    n.merge.clear();
    n.merge_at.clear();
    n.merge_keys.clear();
    n.merged = json::Object{};
    for (auto* children : {&n.keys, &n.values, &n.items})
        for (auto& c : *children) detach(c);
}

// Whether a node holds a value a fresh write would write otherwise than the
// file did: a tag, or a plain scalar (a key too) whose text is not the one
// the writer would choose.
bool carries_form(const WrittenNode& n, bool is_key = false) {
    if (n.form == WrittenNode::Form::Tagged || (!n.tag.empty() && (n.value.is_object() || n.value.is_array())))
        return true;
    if (n.form == WrittenNode::Form::Plain && replain(n)) {
        if (is_key ? n.text != text_scalar(n.text) : n.text != scalar(n.value)) return true;
    }
    for (const auto& k : n.keys)
        if (carries_form(k, true)) return true;
    for (auto* children : {&n.values, &n.items})
        for (const auto& c : *children)
            if (carries_form(c)) return true;
    return false;
}

constexpr std::string_view kFormKey = "item";

} // namespace

std::vector<std::optional<std::string>> item_forms(std::string_view text, std::string_view key) {
    std::vector<std::optional<std::string>> out;
    auto old = detail::written_section(text, key);
    if (!old || !old->value.is_array()) return out;
    out.resize(old->items.size());
    for (std::size_t i = 0; i < old->items.size(); ++i) {
        WrittenNode item = old->items[i];
        detach(item);
        if (!carries_form(item)) continue;
        std::string form = std::string(kFormKey) + ":";
        Anchors none;
        value_text(form, item.value, 2, &item, none);
        out[i] = std::move(form);
    }
    return out;
}

Result<std::string> rewrite_section(std::string_view text, std::string_view key, const json::Value& value) {
    return rewrite_section(text, key, value, {});
}

Result<std::string> rewrite_section(std::string_view text, std::string_view key, const json::Value& value,
                                    const std::vector<ItemForm>& added) {
    auto doc = detail::written_document(text);
    if (!doc) return replace_section(text, key, emit_section(key, value));
    Anchors anchors;
    const WrittenNode* old = nullptr;
    std::size_t at = doc->entries.size();
    for (std::size_t i = 0; i < doc->entries.size(); ++i) {
        if (doc->entries[i].first == key) {
            old = &doc->entries[i].second;
            at = i;
            break;
        }
        // Entries before the section are left as they are; their anchors stand.
        if (auto e = anchors.follow(doc->entries[i].second, doc->entries[i].first)) return std::unexpected(*e);
    }
    // The section as written, with the forms of the items it gains.
    WrittenNode gaining;
    const WrittenNode* followed = old;
    if (!added.empty() && value.is_array()) {
        if (old) gaining = *old;
        else gaining.value = json::Value(json::Array{});
        for (const auto& a : added) {
            auto form = detail::written_section(a.form, kFormKey);
            if (!form) continue;
            gaining.added_at.push_back(a.index);
            gaining.added.push_back(std::move(*form));
        }
        followed = &gaining;
    }
    std::string section = text_scalar(std::string(key)) + ":";
    value_text(section, value, 2, followed, anchors);
    std::string next = replace_section(text, key, section);
    // An entry after the section whose alias names a value the section no
    // longer holds is written out again with that alias as the values it
    // named, so a reader reads what it read before.
    for (std::size_t i = at + 1; i < doc->entries.size(); ++i) {
        const auto& [k, entry] = doc->entries[i];
        const auto mark = anchors.mark();
        if (!anchors.follow(entry, k)) continue;
        anchors.undo(mark);
        std::string written = text_scalar(k) + ":";
        value_text(written, entry.value, 2, &entry, anchors);
        next = replace_section(next, k, written);
    }
    // What is written reads back as meant: the section as given and every
    // other entry as it was.
    auto reread = parse(next);
    if (!reread || !reread->is_object())
        return std::unexpected(reread ? language::text("the rewritten file would not read back: not a mapping",
                                                       "重写后的文件无法读回: 不是映射")
                                      : language::text("the rewritten file would not read back: " + reread.error(),
                                                       "重写后的文件无法读回: " + reread.error()));

    std::size_t others = 0;
    for (const auto& [k, v] : doc->entries) {
        const json::Value* now = reread->find(k);
        const json::Value& want = k == key ? value : v.value;
        if (!now || !same_data(*now, want))
            return std::unexpected(
                language::text(fmt::format("the rewritten file would not read `{}` back as it is meant", k),
                               fmt::format("重写后的文件无法按原意读回 `{}`", k)));
        ++others;
    }
    if (!old) {
        const json::Value* now = reread->find(key);
        if (!now || !same_data(*now, value))
            return std::unexpected(
                language::text(fmt::format("the rewritten file would not read `{}` back as it is meant", key),
                               fmt::format("重写后的文件无法按原意读回 `{}`", key)));
        ++others;
    }
    if (reread->as_object().size() != others)
        return std::unexpected(
            language::text("the rewritten file would read keys it did not hold", "重写后的文件会读出原本没有的键"));
    return next;
}

std::optional<SectionBounds> find_section(std::string_view text, std::string_view key) {
    std::string header = std::string(key) + ":";
    std::optional<SectionBounds> found;
    std::size_t offset = 0;
    while (offset <= text.size()) {
        std::size_t nl = text.find('\n', offset);
        std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(offset, line_end - offset);
        if (is_key_line(line)) {
            if (found) {
                found->end = offset;
                return found;
            }
            if (line.substr(0, header.size()) == header &&
                (line.size() == header.size() || line[header.size()] == ' ' || line[header.size()] == '\t' ||
                 line[header.size()] == '\r')) {
                found = SectionBounds{offset, text.size()};
            }
            // A key too long for the short form is written `? key`, its value on the `:` line after.
            std::string_view rest = line.substr(std::min<std::size_t>(2, line.size()));
            while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t'))
                rest.remove_suffix(1);
            if (line.starts_with("? ") && rest == key) found = SectionBounds{offset, text.size()};
        }
        if (nl == std::string_view::npos) break;
        offset = nl + 1;
    }
    return found;
}

std::string replace_section(std::string_view text, std::string_view key, std::string_view section) {
    std::string out;
    if (auto b = find_section(text, key)) {
        out.append(text.substr(0, b->begin));
        out.append(section);
        if ((section.empty() || section.back() != '\n') && b->end < text.size() && text[b->end] != '\n') out += '\n';
        out.append(text.substr(b->end));
        return out;
    }
    out.assign(text);
    if (!out.empty() && out.back() != '\n') out += '\n';
    out.append(section);
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
}

} // namespace brindle::yaml_section
