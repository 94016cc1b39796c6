#include "pavo_base/json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pavo_base/text.h"

namespace pavo_base {

// ---- Writer --------------------------------------------------------------------

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
    out += "\\u";
    out.push_back(kHex[(unit >> 12) & 0xF]);
    out.push_back(kHex[(unit >> 8) & 0xF]);
    out.push_back(kHex[(unit >> 4) & 0xF]);
    out.push_back(kHex[unit & 0xF]);
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            ++pos;
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    // Python escapes DEL only in its ASCII-only form.
                    if (c < 0x20 || (ensure_ascii && c == 0x7F))
                        append_u_escape(out, c);
                    else
                        out.push_back(static_cast<char>(c));
            }
            continue;
        }
        const std::size_t start = pos;
        const char32_t cp = decode_utf8(s, pos);
        const bool invalid = cp == 0xFFFD && pos - start == 1;
        if (ensure_ascii) {
            if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                append_u_escape(out, 0xD800 + (v >> 10));
                append_u_escape(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_u_escape(out, cp);
            }
        } else if (invalid) {
            // A stray byte cannot be written as UTF-8; it becomes U+FFFD.
            out += "\xEF\xBF\xBD";
        } else {
            out.append(s.substr(start, pos - start));
        }
    }
    out.push_back('"');
}

void write_double(std::string& out, double d) {
    if (std::isnan(d))
        out += "NaN";
    else if (std::isinf(d))
        out += d < 0 ? "-Infinity" : "Infinity";
    else
        out += float_repr(d);
}

class Writer {
public:
    Writer(std::string& out, const JsonFormat& f)
        : out_(out), f_(f), item_sep_(f.item_separator.value_or(f.indent >= 0 ? "," : ", ")) {}

    void value(const Value& v, int level) {
        switch (v.type()) {
            case Value::Type::Null: out_ += "null"; return;
            case Value::Type::Bool: out_ += v.as_bool() ? "true" : "false"; return;
            case Value::Type::Int: out_ += fmt::format("{}", v.as_int()); return;
            case Value::Type::Double: write_double(out_, v.as_double()); return;
            case Value::Type::String: write_string(out_, v.as_string(), f_.ensure_ascii); return;
            case Value::Type::List: list(*v.if_list(), level); return;
            case Value::Type::Dict: dict(*v.if_dict(), level); return;
        }
    }

private:
    void open_line(int level) {
        if (f_.indent < 0) return;
        out_ += f_.newline;
        out_.append(static_cast<std::size_t>(f_.indent) * static_cast<std::size_t>(level), ' ');
    }
    void separator(bool first, int level) {
        if (!first) out_ += item_sep_;
        open_line(level);
    }

    void list(const List& l, int level) {
        if (l.empty()) {
            out_ += "[]";
            return;
        }
        out_.push_back('[');
        bool first = true;
        for (const Value& item : l) {
            separator(first, level + 1);
            first = false;
            value(item, level + 1);
        }
        open_line(level);
        out_.push_back(']');
    }

    void dict(const Dict& d, int level) {
        if (d.empty()) {
            out_ += "{}";
            return;
        }
        out_.push_back('{');
        auto member = [&](const std::string& k, const Value& v, bool first) {
            separator(first, level + 1);
            write_string(out_, k, f_.ensure_ascii);
            out_ += f_.key_separator;
            value(v, level + 1);
        };
        bool first = true;
        if (f_.sort_keys) {
            // Byte order of UTF-8 is code-point order.
            std::vector<std::pair<const std::string*, const Value*>> members;
            members.reserve(d.size());
            for (auto [k, v] : d) members.emplace_back(&k, &v);
            std::sort(members.begin(), members.end(), [](auto& a, auto& b) { return *a.first < *b.first; });
            for (auto& [k, v] : members) {
                member(*k, *v, first);
                first = false;
            }
        } else {
            for (auto [k, v] : d) {
                member(k, v, first);
                first = false;
            }
        }
        open_line(level);
        out_.push_back('}');
    }

    std::string& out_;
    const JsonFormat& f_;
    std::string_view item_sep_;
};

}  // namespace

std::string to_json(const Value& v, const JsonFormat& format) {
    std::string out;
    Writer(out, format).value(v, 0);
    if (format.final_newline) out += format.newline;
    return out;
}

// ---- Reader --------------------------------------------------------------------

namespace {

// Builds a Value straight from nlohmann's SAX events (no intermediate tree).
class Builder {
public:
    using json = nlohmann::json;

    bool null() { return put(Value()); }
    bool boolean(bool b) { return put(Value(b)); }
    bool number_integer(json::number_integer_t i) { return put(Value(static_cast<std::int64_t>(i))); }
    bool number_unsigned(json::number_unsigned_t u) {
        if (u > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return put(Value(static_cast<double>(u)));
        return put(Value(static_cast<std::int64_t>(u)));
    }
    bool number_float(json::number_float_t d, const json::string_t&) { return put(Value(d)); }
    bool string(json::string_t& s) { return put(Value(std::move(s))); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        Dict d;
        put(Value(d));
        stack_.push_back(Frame{Value(d), {}});
        return true;
    }
    bool key(json::string_t& k) {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        List l;
        put(Value(l));
        stack_.push_back(Frame{Value(l), {}});
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error_ = ex.what();
        return false;
    }

    Value root;
    std::string error_;

private:
    struct Frame {
        Value container;
        std::string key;
    };
    bool put(Value v) {
        if (stack_.empty()) {
            root = std::move(v);
        } else if (Dict* d = stack_.back().container.if_dict()) {
            d->set(stack_.back().key, std::move(v));
        } else {
            stack_.back().container.if_list()->push_back(std::move(v));
        }
        return true;
    }
    std::vector<Frame> stack_;
};

}  // namespace

std::expected<Value, JsonError> parse_json(std::string_view text, const JsonParseOptions& options) {
    if (has_utf8_bom(text)) {
        if (!options.skip_bom)
            return std::unexpected(JsonError{JsonError::Kind::ByteOrderMark, "Unexpected UTF-8 BOM"});
        text.remove_prefix(3);
    }
    if (!is_valid_utf8(text))
        return std::unexpected(JsonError{JsonError::Kind::InvalidUtf8, "invalid UTF-8"});
    Builder b;
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b);
    if (!ok)
        return std::unexpected(JsonError{JsonError::Kind::Syntax, b.error_.empty() ? "invalid JSON" : b.error_});
    return std::move(b.root);
}

}  // namespace pavo_base
