// YAML text to JSON values, typing plain scalars by the YAML 1.2 core schema.
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "yaml_section/yaml_section.h"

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

// Measures the document as converting would expand it, from the parser's
// events in one pass over the text: every anchored node's expanded size is
// known when it ends, and an alias adds that size. An alias inside the node it
// names (a cycle) is marked.
class ExpandedSize final : public YAML::EventHandler {
public:
    std::size_t values = 0;
    std::size_t bytes = 0;
    bool cyclic = false;

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { leaf(anchor, 0); }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
        leaf(anchor, value.size());
    }
    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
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
    std::vector<Open> open_;
    std::unordered_map<YAML::anchor_t, std::pair<std::size_t, std::size_t>> done_;
};

Result<json::Value> convert(const YAML::Node& node, int depth) {
    if (depth > 256) return std::unexpected(std::string("nesting too deep"));
    switch (node.Type()) {
        case YAML::NodeType::Undefined:
        case YAML::NodeType::Null: return json::Value();
        case YAML::NodeType::Scalar: {
            const std::string& tag = node.Tag();
            // "!" marks a quoted scalar; an explicit string tag keeps text too.
            if (tag == "!" || tag == "tag:yaml.org,2002:str" || tag == "!!str") return json::Value(node.Scalar());
            return resolve_plain(node.Scalar());
        }
        case YAML::NodeType::Sequence: {
            json::Array a;
            for (const auto& e : node) {
                auto v = convert(e, depth + 1);
                if (!v) return v;
                a.push_back(std::move(*v));
            }
            return json::Value(std::move(a));
        }
        case YAML::NodeType::Map: {
            json::Object o;
            for (const auto& kv : node) {
                if (!kv.first.IsScalar() && !kv.first.IsNull())
                    return std::unexpected(std::string("mapping keys must be scalars"));
                std::string key = kv.first.IsNull() ? std::string() : kv.first.Scalar();
                if (o.contains(key)) {
                    auto mark = kv.first.Mark();
                    return std::unexpected(
                        fmt::format("duplicate key `{}` at line {} column {}", key, mark.line + 1, mark.column + 1));
                }
                auto v = convert(kv.second, depth + 1);
                if (!v) return v;
                o.push_back_unique(std::move(key), std::move(*v));
            }
            return json::Value(std::move(o));
        }
    }
    return json::Value();
}

// The document's node, once its expanded size is known to be bounded.
Result<YAML::Node> load_bounded(const std::string& text) {
    {
        std::istringstream in(text);
        YAML::Parser parser(in);
        ExpandedSize size;
        parser.HandleNextDocument(size);
        if (size.cyclic) return std::unexpected(std::string("an alias refers to the node that contains it"));
        if (size.values > kMaxValues || size.bytes > kMaxTextBytes)
            return std::unexpected(fmt::format("the document expands to more than {} values or {} MiB of text "
                                               "(through aliases); refusing to read it",
                                               kMaxValues, kMaxTextBytes >> 20));
    }
    return YAML::Load(text);
}

// The first repeated key of any mapping in the document, as `convert` words
// it; mappings keyed by collections are looked through, not refused.
std::optional<std::string> duplicate_key(const YAML::Node& node, int depth) {
    if (depth > 256) return std::string("nesting too deep");
    if (node.IsSequence()) {
        for (const auto& e : node)
            if (auto d = duplicate_key(e, depth + 1)) return d;
    } else if (node.IsMap()) {
        std::unordered_map<std::string, bool> seen;
        for (const auto& kv : node) {
            if (kv.first.IsScalar() || kv.first.IsNull()) {
                std::string key = kv.first.IsNull() ? std::string() : kv.first.Scalar();
                if (!seen.emplace(key, true).second) {
                    auto mark = kv.first.Mark();
                    return fmt::format("duplicate key `{}` at line {} column {}", key, mark.line + 1, mark.column + 1);
                }
            }
            if (auto d = duplicate_key(kv.second, depth + 1)) return d;
        }
    }
    return std::nullopt;
}

// A mapping key that stands for a text: a quoted or string-tagged scalar, or a
// plain one that the core schema reads as a text (not a number, boolean or null).
bool is_text_key(const YAML::Node& key) {
    if (!key.IsScalar()) return false;
    const std::string& tag = key.Tag();
    if (tag == "!" || tag == "tag:yaml.org,2002:str" || tag == "!!str") return true;
    return resolve_plain(key.Scalar()).is_string();
}

} // namespace

Result<json::Value> parse(std::string_view text) {
    try {
        auto node = load_bounded(std::string(text));
        if (!node) return std::unexpected(node.error());
        return convert(*node, 0);
    } catch (const YAML::Exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

Result<std::vector<SectionMember>> parse_section_members(std::string_view text, std::string_view key) {
    try {
        auto node = load_bounded(std::string(text));
        if (!node) return std::unexpected(node.error());
        // The document reads as a whole or not at all, as `parse` reads it.
        if (auto d = duplicate_key(*node, 0)) return std::unexpected(*d);
        std::vector<SectionMember> out;
        if (!node->IsMap()) return out;
        for (const auto& top : *node) {
            if (!top.first.IsScalar() || top.first.Scalar() != key) continue;
            if (!top.second.IsMap()) return out;
            for (const auto& kv : top.second) {
                SectionMember m;
                if (is_text_key(kv.first)) m.key = kv.first.Scalar();
                m.value = convert(kv.second, 1);
                out.push_back(std::move(m));
            }
            return out;
        }
        return out;
    } catch (const YAML::Exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

} // namespace brindle::yaml_section
