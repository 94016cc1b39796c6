// YAML text to JSON values, typing plain scalars by the YAML 1.2 core schema.
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "yaml_section/written_form.h"
#include "yaml_section/yaml_section.h"
#include "language/language.h"

namespace brindle::yaml_section {

namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_octal(char c) {
    return c >= '0' && c <= '7';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_core_float(std::string_view s) {
    // [-+]? ( \.[0-9]+ | [0-9]+ ( \.[0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    bool dot = false;
    if (i < s.size() && s[i] == '.') {
        dot = true;
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits == 0 && (!dot || frac_digits == 0)) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        std::size_t exp = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == s.size();
}

} // namespace

// The value a plain scalar stands for under the core schema.
json::Value resolve_plain(const std::string& s) {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return json::Value();
    if (s == "true" || s == "True" || s == "TRUE") return json::Value(true);
    if (s == "false" || s == "False" || s == "FALSE") return json::Value(false);
    std::string_view v = s;
    if (v.size() > 2 && v[0] == '0' && v[1] == 'o' && all_of(v.substr(2), is_octal)) {
        unsigned long long n = 0;
        if (std::from_chars(v.data() + 2, v.data() + v.size(), n, 8).ec == std::errc()) return json::Value(n);
    }
    if (v.size() > 2 && v[0] == '0' && v[1] == 'x' && all_of(v.substr(2), is_hex)) {
        unsigned long long n = 0;
        if (std::from_chars(v.data() + 2, v.data() + v.size(), n, 16).ec == std::errc()) return json::Value(n);
    }
    std::string_view digits = v;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (all_of(digits, is_digit)) {
        unsigned long long n = 0;
        if (std::from_chars(digits.data(), digits.data() + digits.size(), n).ec == std::errc()) {
            if (!negative) return json::Value(n);
            if (n <= 9223372036854775808ull) return json::Value(static_cast<long long>(0 - n));
        }
        return json::Value(std::strtod(s.c_str(), nullptr));
    }
    if (digits == ".inf" || digits == ".Inf" || digits == ".INF") return json::Value(negative ? -INFINITY : INFINITY);
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return json::Value(NAN);
    if (is_core_float(v)) {
        std::string t(v[0] == '+' ? v.substr(1) : v);
        return json::Value(std::strtod(t.c_str(), nullptr));
    }
    return json::Value(s);
}

namespace {

// Aliases let a small text stand for a huge document (each level of a chain
// of aliases can multiply the values); the expanded document is bounded.
constexpr std::size_t kMaxValues = 1'000'000;
constexpr std::size_t kMaxTextBytes = 32u << 20;
// Collections nested deeper than this are refused (the parser itself stops
// far deeper, with a message that names no reason).
constexpr int kMaxDepth = 256;

std::string too_deep(long line) {
    return fmt::format("collections are nested more than {} levels deep (line {}); refusing to read it", kMaxDepth,
                       line + 1);
}

} // namespace

std::size_t detail::sequence_length(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
    if (i + len > s.size()) return 1;
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        unsigned char lo = 0x80, hi = 0xBF;
        if (k == 1 && c == 0xE0) lo = 0xA0;
        if (k == 1 && c == 0xED) hi = 0x9F;
        if (k == 1 && c == 0xF0) lo = 0x90;
        if (k == 1 && c == 0xF4) hi = 0x8F;
        if (b < lo || b > hi) return 1;
    }
    return len;
}

namespace {

using detail::sequence_length;

// The parser takes a short key (`key:`) only up to 1,024 bytes from its first
// byte to the colon; YAML's limit, and the one Hermes's reader applies, is
// 1,024 characters. On a line long enough for the two to differ, every
// character of more than one byte (and every byte that is not UTF-8) reaches
// the parser as one stand-in byte, which is never UTF-8 and not otherwise in
// the text, and each scalar read gets its own characters back.
class Source {
public:
    explicit Source(std::string_view text) {
        // The parser's positions start after a byte-order mark.
        const std::size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        for (unsigned char c : kStandIns)
            if (!stand_in_ && text.find(static_cast<char>(c)) == std::string_view::npos)
                stand_in_ = static_cast<char>(c);
        text_.reserve(text.size());
        text_.append(text.substr(0, bom));
        for (std::size_t line = bom; line < text.size();) {
            std::size_t end = text.find('\n', line);
            end = end == std::string_view::npos ? text.size() : end + 1;
            const bool narrow = stand_in_ && end - line > kShortKeyBytes;
            for (std::size_t i = line; i < end;) {
                std::size_t len = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : sequence_length(text, i);
                if (!narrow || static_cast<unsigned char>(text[i]) < 0x80) {
                    text_.append(text.substr(i, len));
                } else {
                    originals_.emplace_back(text_.size() - bom, std::string(text.substr(i, len)));
                    text_ += stand_in_;
                }
                i += len;
            }
            line = end;
        }
    }
    const std::string& text() const { return text_; }
    // The anchor a node's properties define (`&name` before its content), or
    // an empty text; the node's position is that of its first token.
    std::string anchor_at(const YAML::Mark& mark) const {
        if (mark.pos < 0) return {};
        const std::size_t bom = text_.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        std::size_t i = static_cast<std::size_t>(mark.pos) + bom;
        auto token_end = [&](std::size_t from) {
            while (from < text_.size() && std::string_view(" \t\r\n,[]{}").find(text_[from]) == std::string_view::npos)
                ++from;
            return from;
        };
        while (i < text_.size() && (text_[i] == '&' || text_[i] == '!')) {
            std::size_t end = token_end(i);
            if (text_[i] == '&') return text_.substr(i + 1, end - i - 1);
            i = end;
            while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t')) ++i;
        }
        return {};
    }
    // How many bytes the stand-ins in a scalar of the narrowed text stand for, at most.
    std::size_t widened_size(const std::string& s) const {
        if (originals_.empty()) return s.size();
        return s.size() + 3 * static_cast<std::size_t>(std::count(s.begin(), s.end(), stand_in_));
    }

    // The node's scalar with its characters put back: those of the stand-ins
    // from where its content starts, in order (a scalar's content is one run
    // of the text, with no comment inside).
    std::string scalar(const YAML::Node& node) const {
        std::string s = node.Scalar();
        if (originals_.empty() || s.find(stand_in_) == std::string::npos) return s;
        std::size_t at = content_start(node.Mark().pos);
        auto next = std::lower_bound(originals_.begin(), originals_.end(), at,
                                     [](const auto& o, std::size_t pos) { return o.first < pos; });
        std::string out;
        for (char c : s) {
            if (c == stand_in_ && next != originals_.end()) out += (next++)->second;
            else out += c;
        }
        return out;
    }

private:
    static constexpr std::size_t kShortKeyBytes = 1024;
    // Bytes that are never UTF-8 and open no other encoding's byte-order mark.
    static constexpr unsigned char kStandIns[] = {0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xF5, 0xF6, 0xF7, 0xC0, 0xC1};

    // A node's position is that of its first token: an anchor or a tag comes
    // before the content, and a block scalar's content starts on the line after
    // its header (which may hold a comment).
    std::size_t content_start(std::size_t pos) const {
        const std::size_t bom = text_.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        std::size_t i = pos + bom;
        auto skip_blanks = [&] {
            while (i < text_.size()) {
                char c = text_[i];
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n') ++i;
                else if (c == '#') i = std::min(text_.find('\n', i), text_.size());
                else break;
            }
        };
        while (i < text_.size() && (text_[i] == '&' || text_[i] == '!')) {
            while (i < text_.size() && text_[i] != ' ' && text_[i] != '\t' && text_[i] != '\r' && text_[i] != '\n') ++i;
            skip_blanks();
        }
        if (i < text_.size() && (text_[i] == '|' || text_[i] == '>')) i = std::min(text_.find('\n', i), text_.size());
        return i - bom;
    }

    std::string text_;
    char stand_in_ = 0;
    // Offset of each stand-in as the parser counts it, and the bytes it stands for.
    std::vector<std::pair<std::size_t, std::string>> originals_;
};

// Measures the document as converting would expand it, from the parser's
// events in one pass over the text: every anchored node's expanded size is
// known when it ends, and an alias adds that size. An alias inside the node it
// names (a cycle) is marked.
class ExpandedSize final : public YAML::EventHandler {
public:
    explicit ExpandedSize(const Source& source) : source_(source) {}
    std::size_t values = 0;
    std::size_t bytes = 0;
    bool cyclic = false;
    bool aliased = false;

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { leaf(anchor, 0); }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
        leaf(anchor, source_.widened_size(value));
    }
    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
        aliased = true;
        auto it = done_.find(anchor);
        if (it == done_.end()) {
            cyclic = true;
            return;
        }
        add(it->second.first, it->second.second);
    }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open_.push_back(Open{anchor, 1, 0});
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
        open_.push_back(Open{anchor, 1, 0});
    }
    void OnMapEnd() override { close(); }

private:
    struct Open {
        YAML::anchor_t anchor;
        std::size_t values;
        std::size_t bytes;
    };
    // Sums stay far from overflow: anything over the bounds is refused anyway.
    static std::size_t capped(std::size_t a, std::size_t b) { return std::min(a + b, std::size_t{1} << 60); }
    void add(std::size_t v, std::size_t b) {
        std::size_t& tv = open_.empty() ? values : open_.back().values;
        std::size_t& tb = open_.empty() ? bytes : open_.back().bytes;
        tv = capped(tv, v);
        tb = capped(tb, b);
    }
    void leaf(YAML::anchor_t anchor, std::size_t size) {
        if (anchor) done_[anchor] = {1, size};
        add(1, size);
    }
    void close() {
        if (open_.empty()) return;
        Open o = open_.back();
        open_.pop_back();
        if (o.anchor) done_[o.anchor] = {o.values, o.bytes};
        add(o.values, o.bytes);
    }
    const Source& source_;
    std::vector<Open> open_;
    std::unordered_map<YAML::anchor_t, std::pair<std::size_t, std::size_t>> done_;
};

Result<json::Value> convert(const Source& source, const YAML::Node& node, int depth);

// A plain `<<` key: YAML 1.1's merge key, which Hermes's reader applies.
bool is_merge_key(const YAML::Node& key) {
    return key.IsScalar() && key.Scalar() == "<<" && (key.Tag() == "?" || key.Tag() == "tag:yaml.org,2002:merge");
}

// What a merge key's value gives the mapping that holds it, as YAML 1.1
// readers merge: a mapping's keys, or those of a list of mappings where an
// earlier mapping wins over a later one.
Result<json::Object> merge_contribution(const Source& source, const YAML::Node& key, const YAML::Node& value,
                                        int depth) {
    auto refused = [&] {
        return std::unexpected(language::text(
            fmt::format("the merge key `<<` at line {} takes a mapping or a list of mappings", key.Mark().line + 1),
            fmt::format("第 {} 行的合并键 `<<` 只接受映射或映射列表", key.Mark().line + 1)));
    };
    std::vector<YAML::Node> maps;
    if (value.IsMap()) maps.push_back(value);
    else if (value.IsSequence())
        for (const auto& e : value) maps.insert(maps.begin(), e);
    else return refused();
    json::Object out;
    for (const auto& m : maps) {
        if (!m.IsMap()) return refused();
        auto v = convert(source, m, depth + 1);
        if (!v) return std::unexpected(v.error());
        for (auto& [k, x] : v->as_object().members()) out.insert_or_assign(k, x);
    }
    return out;
}

Result<json::Value> convert(const Source& source, const YAML::Node& node, int depth) {
    if (depth > kMaxDepth) return std::unexpected(too_deep(node.Mark().line));
    switch (node.Type()) {
        case YAML::NodeType::Undefined:
        case YAML::NodeType::Null: return json::Value();
        case YAML::NodeType::Scalar: {
            const std::string& tag = node.Tag();
            // "!" marks a quoted scalar; an explicit string tag keeps text too.
            if (tag == "!" || tag == "tag:yaml.org,2002:str" || tag == "!!str") return json::Value(source.scalar(node));
            return resolve_plain(source.scalar(node));
        }
        case YAML::NodeType::Sequence: {
            json::Array a;
            for (const auto& e : node) {
                auto v = convert(source, e, depth + 1);
                if (!v) return v;
                a.push_back(std::move(*v));
            }
            return json::Value(std::move(a));
        }
        case YAML::NodeType::Map: {
            json::Object o;
            json::Object merged;
            for (const auto& kv : node) {
                if (!kv.first.IsScalar() && !kv.first.IsNull())
                    return std::unexpected(language::text("mapping keys must be scalars", "映射的键必须是标量"));
                if (is_merge_key(kv.first)) {
                    auto given = merge_contribution(source, kv.first, kv.second, depth);
                    if (!given) return std::unexpected(given.error());
                    for (auto& [k, v] : given->members()) merged.insert_or_assign(k, v);
                    continue;
                }
                std::string key = kv.first.IsNull() ? std::string() : source.scalar(kv.first);
                if (o.contains(key)) {
                    auto mark = kv.first.Mark();
                    return std::unexpected(language::text(
                        fmt::format("duplicate key `{}` at line {} column {}", key, mark.line + 1, mark.column + 1),
                        fmt::format("重复的键 `{}`，位于第 {} 行第 {} 列", key, mark.line + 1, mark.column + 1)));
                }
                auto v = convert(source, kv.second, depth + 1);
                if (!v) return v;
                o.push_back_unique(std::move(key), std::move(*v));
            }
            if (merged.empty()) return json::Value(std::move(o));
            // The merged keys come first and the mapping's own keys override them.
            for (auto& [k, v] : o.members()) merged.insert_or_assign(k, v);
            return json::Value(std::move(merged));
        }
    }
    return json::Value();
}

// The document's node, once its expanded size is known to be bounded.
Result<YAML::Node> load_bounded(const Source& source) {
    // A text already past the bounds is refused for its size, before any parsing.
    if (source.text().size() > kMaxTextBytes)
        return std::unexpected(
            language::text(fmt::format("the file holds {} MiB, more than the {} MiB brindle reads; refusing to read it",
                                       source.text().size() >> 20, kMaxTextBytes >> 20),
                           fmt::format("文件有 {} MiB，超过 brindle 读取的上限 {} MiB；拒绝读取",
                                       source.text().size() >> 20, kMaxTextBytes >> 20)));
    {
        std::istringstream in(source.text());
        YAML::Parser parser(in);
        ExpandedSize size(source);
        parser.HandleNextDocument(size);
        if (size.cyclic)
            return std::unexpected(
                language::text("an alias refers to the node that contains it", "别名引用了包含它的节点"));
        if (!size.aliased && size.values > kMaxValues)
            return std::unexpected(language::text(
                fmt::format("the file holds more than {} values, more than brindle reads; refusing to read it",
                            kMaxValues),
                fmt::format("文件有超过 {} 个值，超过 brindle 读取的上限；拒绝读取", kMaxValues)));
        if (size.values > kMaxValues || size.bytes > kMaxTextBytes)
            return std::unexpected(language::text(
                fmt::format("the document expands to more than {} values or {} MiB of text (through aliases); "
                            "refusing to read it",
                            kMaxValues, kMaxTextBytes >> 20),
                fmt::format("文档（通过别名）展开后超过 {} 个值或 {} MiB 文本；拒绝读取", kMaxValues,
                            kMaxTextBytes >> 20)));
    }
    return YAML::Load(source.text());
}

// The first repeated key of any mapping in the document, as `convert` words
// it; mappings keyed by collections are looked through, not refused.
std::optional<std::string> duplicate_key(const Source& source, const YAML::Node& node, int depth) {
    if (depth > kMaxDepth) return too_deep(node.Mark().line);
    if (node.IsSequence()) {
        for (const auto& e : node)
            if (auto d = duplicate_key(source, e, depth + 1)) return d;
    } else if (node.IsMap()) {
        std::unordered_map<std::string, bool> seen;
        for (const auto& kv : node) {
            if ((kv.first.IsScalar() || kv.first.IsNull()) && !is_merge_key(kv.first)) {
                std::string key = kv.first.IsNull() ? std::string() : source.scalar(kv.first);
                if (!seen.emplace(key, true).second) {
                    auto mark = kv.first.Mark();
                    return fmt::format("duplicate key `{}` at line {} column {}", key, mark.line + 1, mark.column + 1);
                }
            }
            if (auto d = duplicate_key(source, kv.second, depth + 1)) return d;
        }
    }
    return std::nullopt;
}

// A mapping key that stands for a text: a quoted or string-tagged scalar, or a
// plain one that the core schema reads as a text (not a number, boolean or null).
bool is_text_key(const Source& source, const YAML::Node& key) {
    if (!key.IsScalar()) return false;
    const std::string& tag = key.Tag();
    if (tag == "!" || tag == "tag:yaml.org,2002:str" || tag == "!!str") return true;
    return resolve_plain(source.scalar(key)).is_string();
}

} // namespace

Result<json::Value> parse(std::string_view text) {
    try {
        Source source(text);
        auto node = load_bounded(source);
        if (!node) return std::unexpected(node.error());
        return convert(source, *node, 0);
    } catch (const YAML::DeepRecursion& e) {
        return std::unexpected(too_deep(e.mark.line));
    } catch (const YAML::Exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

Result<std::vector<SectionMember>> parse_section_members(std::string_view text, std::string_view key) {
    try {
        Source source(text);
        auto node = load_bounded(source);
        if (!node) return std::unexpected(node.error());
        // The document reads as a whole or not at all, as `parse` reads it.
        if (auto d = duplicate_key(source, *node, 0)) return std::unexpected(*d);
        std::vector<SectionMember> out;
        if (!node->IsMap()) return out;
        for (const auto& top : *node) {
            if (!top.first.IsScalar() || source.scalar(top.first) != key) continue;
            if (!top.second.IsMap()) return out;
            for (const auto& kv : top.second) {
                SectionMember m;
                if (is_text_key(source, kv.first)) m.key = source.scalar(kv.first);
                m.value = convert(source, kv.second, 1);
                out.push_back(std::move(m));
            }
            return out;
        }
        return out;
    } catch (const YAML::DeepRecursion& e) {
        return std::unexpected(too_deep(e.mark.line));
    } catch (const YAML::Exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

namespace {

// A collection's tag in the short form a file writes it in ("!!set"), or an
// empty text for none.
std::string collection_tag(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    constexpr std::string_view kCore = "tag:yaml.org,2002:";
    if (tag.empty() || tag == "?" || tag == "!") return {};
    if (tag.starts_with(kCore)) {
        std::string name = tag.substr(kCore.size());
        return name == "map" || name == "seq" ? std::string() : "!!" + name;
    }
    if (tag.starts_with("!")) return tag;
    return "!<" + tag + ">";
}

// Walks a document in file order, so the first time an anchored node is met is
// where its anchor stands and every later meeting is an alias of it.
class Walker {
public:
    explicit Walker(const Source& source) : source_(source) {}

    // The node as written, or none when it does not read as `convert` reads it.
    std::optional<detail::WrittenNode> written(const YAML::Node& node, int depth) {
        if (depth > kMaxDepth) return std::nullopt;
        detail::WrittenNode out;
        out.anchor = source_.anchor_at(node.Mark());
        if (!out.anchor.empty()) {
            auto [it, fresh] = seen_.emplace(node.Mark().pos, out.anchor);
            if (!fresh) {
                out.alias = true;
                out.anchor = it->second;
            }
        }
        out.line = node.Mark().line + 1;
        if (node.IsMap() || node.IsSequence()) out.tag = collection_tag(node);
        if (node.IsMap()) {
            json::Object own;
            json::Object merged;
            for (const auto& kv : node) {
                if (!kv.first.IsScalar() && !kv.first.IsNull()) return std::nullopt;
                if (is_merge_key(kv.first)) {
                    auto value = written(kv.second, depth + 1);
                    auto given = merge_contribution(source_, kv.first, kv.second, depth);
                    if (!value || !given) return std::nullopt;
                    for (auto& [k, v] : given->members()) {
                        merged.insert_or_assign(k, v);
                        out.merge_keys.push_back(k);
                    }
                    out.merge.push_back(std::move(*value));
                    out.merge_at.push_back(out.keys.size());
                    continue;
                }
                auto key = written(kv.first, depth + 1);
                auto value = written(kv.second, depth + 1);
                if (!key || !value) return std::nullopt;
                std::string text = kv.first.IsNull() ? std::string() : source_.scalar(kv.first);
                if (own.contains(text)) return std::nullopt;
                own.push_back_unique(text, value->value);
                key->value = json::Value(std::move(text));
                out.keys.push_back(std::move(*key));
                out.values.push_back(std::move(*value));
            }
            if (!out.merge.empty()) {
                for (auto& [k, v] : merged.members())
                    if (!own.contains(k)) out.merged.push_back_unique(k, v);
                for (auto& [k, v] : own.members()) merged.insert_or_assign(k, v);
                out.value = json::Value(std::move(merged));
            } else {
                out.value = json::Value(std::move(own));
            }
            return out;
        }
        if (node.IsSequence()) {
            json::Array a;
            for (const auto& e : node) {
                auto item = written(e, depth + 1);
                if (!item) return std::nullopt;
                a.push_back(item->value);
                out.items.push_back(std::move(*item));
            }
            out.value = json::Value(std::move(a));
            return out;
        }
        auto value = convert(source_, node, depth);
        if (!value) return std::nullopt;
        out.value = std::move(*value);
        if (node.IsScalar()) {
            const std::string& tag = node.Tag();
            constexpr std::string_view kCore = "tag:yaml.org,2002:";
            if (tag == "?") {
                out.form = detail::WrittenNode::Form::Plain;
                out.text = source_.scalar(node);
            } else if (tag.starts_with(kCore) && tag != "tag:yaml.org,2002:str") {
                out.form = detail::WrittenNode::Form::Tagged;
                out.tag = "!!" + tag.substr(kCore.size());
                out.text = source_.scalar(node);
            }
        }
        return out;
    }

private:
    const Source& source_;
    // Where each anchored node met so far stands, and its anchor's name.
    std::unordered_map<long, std::string> seen_;
};

} // namespace

std::optional<detail::WrittenDocument> detail::written_document(std::string_view text) {
    try {
        Source source(text);
        auto node = load_bounded(source);
        if (!node || !node->IsMap()) return std::nullopt;
        if (duplicate_key(source, *node, 0)) return std::nullopt;
        Walker walker(source);
        detail::WrittenDocument doc;
        for (const auto& top : *node) {
            if (!top.first.IsScalar()) return std::nullopt;
            auto value = walker.written(top.second, 1);
            if (!value) return std::nullopt;
            doc.entries.emplace_back(source.scalar(top.first), std::move(*value));
        }
        return doc;
    } catch (const YAML::Exception&) {
        // A text that does not read has no form to follow: the section is written afresh.
    }
    return std::nullopt;
}

std::optional<detail::WrittenNode> detail::written_section(std::string_view text, std::string_view key) {
    auto doc = written_document(text);
    if (!doc) return std::nullopt;
    for (auto& [k, v] : doc->entries)
        if (k == key) return std::move(v);
    return std::nullopt;
}

} // namespace brindle::yaml_section
