#include "proxy/body_text.h"

#include <algorithm>
#include <string_view>

#include "json/format.h"
#include "json/writer.h"

namespace brindle::proxy {

namespace {

struct Measure {
    std::uint64_t bytes = 0, chars = 0;
    std::string scratch;

    void punctuation(std::uint64_t n) {
        bytes += n;
        chars += n;
    }
    void text(std::string_view s) {
        bytes += s.size();
        for (char c : s) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    // A quoted string, escaped a piece at a time (escapes depend on single bytes
    // only, so pieces cut at character boundaries add up to the whole).
    void quoted(std::string_view s) {
        constexpr std::size_t piece = 64 * 1024;
        punctuation(2);
        while (!s.empty()) {
            std::size_t n = std::min(piece, s.size());
            while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
            scratch.clear();
            json::append_quoted(scratch, s.substr(0, n));
            text(std::string_view(scratch).substr(1, scratch.size() - 2));
            s.remove_prefix(n);
        }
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
