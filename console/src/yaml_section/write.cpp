// Block-style YAML from JSON values, and the rewrite of one top-level section.
#include <cmath>
#include <fmt/format.h>

#include "yaml_section/yaml_section.h"
#include "text/text.h"

namespace brindle::yaml_section {

json::Value resolve_plain(const std::string& s);

namespace {

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80                 ? 1
                          : c >= 0xC2 && c <= 0xDF ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            unsigned char lo = 0x80, hi = 0xBF;
            if (k == 1 && c == 0xE0) lo = 0xA0;
            if (k == 1 && c == 0xED) hi = 0x9F;
            if (k == 1 && c == 0xF0) lo = 0x90;
            if (k == 1 && c == 0xF4) hi = 0x8F;
            if (b < lo || b > hi) return false;
        }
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
    if (s.starts_with("\xEF\xBB\xBF") || !valid_utf8(s)) return false;
    if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
    for (std::string_view word : {"y", "n", "yes", "no", "on", "off", "null", "true", "false", "~"})
        if (::brindle::text::iequals_ascii(s, word)) return false;
    char first = s.front();
    if ((first >= '0' && first <= '9') || first == '.' || first == '+') return false;
    if (s.back() == ':') return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c == ':' && i + 1 < s.size() && s[i + 1] == ' ') return false;
        if (c == '#' && i > 0 && s[i - 1] == ' ') return false;
    }
    // Last check: the core schema must see a string.
    return resolve_plain(std::string(s)).is_string();
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (s.substr(i, 3) == "\xEF\xBB\xBF") {
            out += "\\uFEFF";
            i += 2;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\x{:02X}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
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
            std::string t = fmt::format("{}", d);
            if (t.find_first_of(".eE") == std::string::npos) t += ".0";
            return t;
        }
        case json::Type::String: return text_scalar(v.as_string());
        case json::Type::Array: return "[]";
        case json::Type::Object: return "{}";
    }
    return "null";
}

bool is_block(const json::Value& v) {
    return (v.is_array() && !v.as_array().empty()) || (v.is_object() && !v.as_object().empty());
}

// YAML readers take a key in the short `key:` form only up to 1,024
// characters; a longer one is written in the long form, `? key` on a line of
// its own and the value after `:` on the next.
constexpr std::size_t kShortKeyLimit = 1024;

void block(std::string& out, const json::Value& v, std::size_t indent) {
    std::string pad(indent, ' ');
    if (v.is_object()) {
        for (const auto& [k, child] : v.as_object()) {
            std::string key = text_scalar(k);
            if (key.size() > kShortKeyLimit) out += pad + "? " + key + "\n" + pad + ":";
            else out += pad + key + ":";
            if (is_block(child)) {
                out += '\n';
                block(out, child, indent + 2);
            } else {
                out += ' ' + scalar(child) + '\n';
            }
        }
        return;
    }
    for (const auto& child : v.as_array()) {
        if (is_block(child)) {
            // The first line of the nested block goes after the dash.
            std::string nested;
            block(nested, child, indent + 2);
            out += pad + "- " + nested.substr(indent + 2);
        } else {
            out += pad + "- " + scalar(child) + '\n';
        }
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
    block(out, value, 0);
    return out;
}

std::string emit_section(std::string_view key, const json::Value& value) {
    json::Object o;
    o.push_back_unique(std::string(key), value);
    return emit(json::Value(std::move(o)));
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
