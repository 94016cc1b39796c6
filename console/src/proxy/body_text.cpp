#include "proxy/body_text.h"

#include <algorithm>
#include <string_view>

#include "json/format.h"
#include "proxy/char_count.h"
#include "json/string_scan.h"
#include "json/writer.h"

namespace brindle::proxy {

namespace {

struct Measure {
    bool count_chars = true; // false: only the written size is wanted
    std::uint64_t bytes = 0, chars = 0;
    std::string scratch;

    void punctuation(std::uint64_t n) {
        bytes += n;
        chars += n;
    }
    void text(std::string_view s) {
        bytes += s.size();
        if (count_chars) chars += utf8_char_count(s);
    }
    // A quoted string as the writer escapes it, counted without writing it: the
    // escapes are ASCII, so each adds as many characters as bytes.
    void quoted(std::string_view s) {
        std::uint64_t added = 2;
        const char* end = s.data() + s.size();
        for (const char* p = s.data();; ++p) {
            bool high = false;
            p = json::skip_plain_string_bytes(p, end, high);
            if (p == end) break;
            switch (*p) {
                case '"':
                case '\\':
                case '\b':
                case '\f':
                case '\n':
                case '\r':
                case '\t': added += 1; break;
                default: added += 5; // \u00XX
            }
        }
        punctuation(added);
        text(s);
    }
    void value(const json::Value& v) {
        switch (v.type()) {
            case json::Type::String: return quoted(v.as_string());
            case json::Type::Array: {
                const auto& items = v.as_array();
                punctuation(2 + (items.empty() ? 0 : items.size() - 1));
                for (const auto& item : items) value(item);
                return;
            }
            case json::Type::Object: {
                const auto& members = v.as_object();
                punctuation(2 + (members.empty() ? 0 : members.size() - 1));
                for (const auto& [key, item] : members) {
                    quoted(key);
                    punctuation(1);
                    value(item);
                }
                return;
            }
            default: {
                scratch.clear();
                json::write_compact(scratch, v);
                return text(scratch);
            }
        }
    }
};

void consume(std::string& out, json::Value& v) {
    switch (v.type()) {
        case json::Type::String:
            json::append_quoted(out, v.as_string());
            std::string().swap(v.as_string());
            return;
        case json::Type::Array: {
            out += '[';
            bool first = true;
            for (auto& item : *v.if_array()) {
                if (!first) out += ',';
                first = false;
                consume(out, item);
            }
            out += ']';
            return;
        }
        case json::Type::Object: {
            out += '{';
            bool first = true;
            for (auto& [key, item] : *v.if_object()) {
                if (!first) out += ',';
                first = false;
                json::append_quoted(out, key);
                out += ':';
                consume(out, item);
            }
            out += '}';
            return;
        }
        default: json::write_compact(out, v); return;
    }
}

} // namespace

std::string consume_to_text(json::Value&& v) {
    Measure m;
    m.count_chars = false;
    m.value(v);
    std::string out;
    out.reserve(m.bytes);
    consume(out, v);
    return out;
}

std::uint64_t text_chars(const json::Value& v) {
    Measure m;
    m.value(v);
    return m.chars;
}

} // namespace brindle::proxy
