#include "proxy/wire/body_layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "json/format.h"
#include "json/reader.h"
#include "proxy/wire/body_filter.h"
#include "proxy/wire/body_text.h"
#include "proxy/wire/char_count.h"
#include "proxy/wire/string_run.h"
#include "text/utf8.h"

namespace brindle::proxy::wire {

namespace {

using Member = BodyLayout::Member;
using Node = BodyLayout::Node;

// The escapes the writer uses for a control character of its own name.
bool named_control(unsigned value) {
    return value == '\b' || value == '\f' || value == '\n' || value == '\r' || value == '\t';
}

// Byte order of two keys; most keys of an object differ in their first byte.
bool key_less(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a.front() != b.front())
        return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
    return a < b;
}

int lower_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One walk over the text that checks it is written as the writer writes and
// notes its containers; false at the first byte written any other way.
struct Scanner {
    const char* begin;
    const char* p;
    const char* end;
    std::vector<Node>& nodes;
    std::vector<Member>& members;
    std::vector<Member>& open; // the members of the open containers, the innermost last
    bool high = false;         // a byte at or above 0x80 was passed

    std::uint32_t at() const { return static_cast<std::uint32_t>(p - begin); }

    // A string as the writer quotes it (p at its opening quote); `key`: no escape at all.
    bool string(bool key) {
        const char* first = ++p;
        bool text_high = false;
        for (;;) {
            p = plain_run_end(p, end, text_high);
            if (p == end) return false;
            if (*p == '"') break;
            if (*p != '\\' || key) return false; // a raw control character, or an escaped key
            if (end - p < 2) return false;
            const char c = p[1];
            if (c == '"' || c == '\\' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') {
                p += 2;
                continue;
            }
            // \u00xx, lower-case, only for a control character without a name of its own.
            if (c != 'u' || end - p < 6 || p[2] != '0' || p[3] != '0') return false;
            const int hi = lower_hex(p[4]), lo = lower_hex(p[5]);
            if (hi < 0 || lo < 0) return false;
            const unsigned value = static_cast<unsigned>(hi * 16 + lo);
            if (value >= 0x20 || named_control(value)) return false;
            p += 6;
        }
        if (text_high) {
            if (!text::is_valid_utf8(std::string_view(first, static_cast<std::size_t>(p - first)))) return false;
            high = true;
        }
        ++p;
        return true;
    }

    // A number as the writer writes the value it reads to.
    bool number() {
        const char* first = p;
        if (*p == '-') ++p;
        const char* digits = p;
        while (p != end && *p >= '0' && *p <= '9') ++p;
        const std::size_t whole = static_cast<std::size_t>(p - digits);
        if (whole == 0) return false;
        const bool is_float = p != end && (*p == '.' || *p == 'e' || *p == 'E');
        if (!is_float) {
            // Whole numbers the reader keeps as integers: no leading zero, no "-0",
            // short enough for either integer type.
            if (*digits == '0' && (whole > 1 || digits != first)) return false;
            return whole <= 18;
        }
        if (*digits == '0' && whole > 1) return false;
        while (p != end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' || *p == '-'))
            ++p;
        const std::string_view token(first, static_cast<std::size_t>(p - first));
        double d = 0;
        auto read = std::from_chars(token.data(), token.data() + token.size(), d, std::chars_format::general);
        if (read.ec != std::errc() || read.ptr != token.data() + token.size() || !std::isfinite(d)) return false;
        std::string written;
        json::append_f64(written, d);
        return written == token;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return false;
        p += word.size();
        return true;
    }

    // One value; `node` is set to its container's index (-1 for a scalar) and
    // `in_shape` says whether it goes upstream as it stands.
    bool value(int depth, std::string_view parent_key, std::int32_t& node, bool& in_shape) {
        node = -1;
        in_shape = true;
        if (p == end) return false;
        switch (*p) {
            case '"': return string(false);
            case '{':
            case '[': return container(depth, parent_key, node, in_shape);
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number();
        }
    }

    bool container(int depth, std::string_view parent_key, std::int32_t& node, bool& in_shape) {
        if (depth >= BodyLayout::kMaxDepth) return false;
        const bool object = *p == '{';
        const char close = object ? '}' : ']';
        node = static_cast<std::int32_t>(nodes.size());
        nodes.push_back(Node{.begin = at(), .object = object});
        const std::size_t base = open.size(); // this container's members from here
        ++p;
        const bool keep_all = object && body_filter::keeps_private_members(parent_key);
        bool all_in_shape = true, ascending = true, any_private = false;
        if (p != end && *p == close) {
            ++p;
        } else {
            for (;;) {
                Member m;
                std::string_view key = parent_key;
                if (object) {
                    if (p == end || *p != '"') return false;
                    m.key_begin = at();
                    if (!string(true)) return false;
                    m.key_end = at();
                    key = key_of(m);
                    if (p == end || *p != ':') return false;
                    ++p;
                    if (!keep_all && body_filter::is_private_key(key)) any_private = true;
                    if (open.size() > base && !key_less(key_of(open.back()), key)) ascending = false;
                }
                m.value_begin = at();
                bool item_in_shape = true;
                if (!value(depth + 1, key, m.node, item_in_shape)) return false;
                m.value_end = at();
                all_in_shape = all_in_shape && item_in_shape;
                open.push_back(m);
                if (p == end) return false;
                if (*p == close) {
                    ++p;
                    break;
                }
                if (*p != ',') return false;
                ++p;
            }
        }
        Member* first = open.data() + base;
        Member* last = open.data() + open.size();
        if (object && !ascending) {
            // Insertion sort: stable, no allocation, and quick for the few members of a usual object.
            auto before = [&](const Member& a, const Member& b) { return key_less(key_of(a), key_of(b)); };
            if (last - first <= 32) {
                for (Member* i = first + 1; i < last; ++i)
                    for (Member* j = i; j > first && before(*j, *(j - 1)); --j) std::swap(*j, *(j - 1));
            } else {
                std::stable_sort(first, last, before);
            }
            for (Member* i = first + 1; i < last; ++i)
                if (key_of(*(i - 1)) == key_of(*i)) return false; // the reader keeps the first: its road
            all_in_shape = false;
        }
        in_shape = all_in_shape && !any_private;
        Node& n = nodes[static_cast<std::size_t>(node)];
        n.end = at();
        n.in_shape = in_shape;
        // An object or array copied whole needs no members, but the root's are read.
        if (!in_shape || node == 0) {
            n.first = static_cast<std::uint32_t>(members.size());
            if (!any_private) members.insert(members.end(), first, last);
            else
                for (const Member* m = first; m < last; ++m)
                    if (!body_filter::is_private_key(key_of(*m))) members.push_back(*m);
            n.count = static_cast<std::uint32_t>(members.size()) - n.first;
        }
        open.resize(base);
        return true;
    }

    std::string_view key_of(const Member& m) const {
        return std::string_view(begin + m.key_begin + 1, m.key_end - m.key_begin - 2);
    }
};

std::string_view span(std::string_view text, std::uint32_t from, std::uint32_t to) {
    return text.substr(from, to - from);
}

} // namespace

std::optional<BodyLayout> BodyLayout::of(std::string_view text) {
    if (text.empty() || text.front() != '{' || text.size() > UINT32_MAX) return std::nullopt;
    // The walk notes containers and members in room each lane keeps from one body to
    // the next (unless a body left it large); the layout takes a copy made to size, so
    // a large body's lists are not grown step by step.
    struct Room {
        std::vector<Node> nodes;
        std::vector<Member> members, open;
    };
    thread_local Room room;
    auto ready = [](auto& list, std::size_t size) {
        list.clear();
        if (list.capacity() > 4096) std::exchange(list, {});
        list.reserve(size);
    };
    ready(room.nodes, 32);
    ready(room.members, 64);
    ready(room.open, 32);
    Scanner scan{text.data(), text.data(), text.data() + text.size(), room.nodes, room.members, room.open};
    std::int32_t root = -1;
    bool in_shape = true;
    if (!scan.value(0, {}, root, in_shape) || scan.p != scan.end) return std::nullopt;
    BodyLayout layout;
    layout.nodes_.assign(room.nodes.begin(), room.nodes.end());
    layout.members_.assign(room.members.begin(), room.members.end());
    layout.chars_ = scan.high ? utf8_char_count(text) : text.size();
    return layout;
}

json::Value BodyLayout::head_members(std::string_view text) const {
    // model, stream, metadata, tools, prompt_cache_key: told apart by length first.
    auto read = [](std::string_view key) {
        switch (key.size()) {
            case 5: return key == "model" || key == "tools";
            case 6: return key == "stream";
            case 8: return key == "metadata";
            case 16: return key == "prompt_cache_key";
            default: return false;
        }
    };
    json::Object head;
    const Node& root = nodes_.front();
    for (std::uint32_t i = root.first; i < root.first + root.count; ++i) {
        const Member& m = members_[i];
        const std::string_view key = span(text, m.key_begin + 1, m.key_end - 1);
        if (!read(key)) continue;
        const std::string_view written = span(text, m.value_begin, m.value_end);
        // A laid-out object holds each key once. A text without escapes (a model's
        // name) is its own bytes; anything else, checked as the writer writes it, reads back.
        if (written.front() == '"' && written.find('\\') == std::string_view::npos)
            head.push_back_unique(std::string(key), json::Value(std::string(written.substr(1, written.size() - 2))));
        else if (auto value = json::parse_bytes(written)) head.push_back_unique(std::string(key), std::move(*value));
    }
    return json::Value(std::move(head));
}

std::string BodyLayout::shaped(std::string_view text, const json::Value* model) const {
    // The model's text is written first: with it the upstream text is never longer
    // than the body and the model together (members are only left out or moved).
    std::string model_text;
    if (model && model->is_string()) json::append_quoted(model_text, model->as_string());
    else if (model) model_text = shaped_text_of(*model, nullptr);
    const std::string_view replaced = model_text;
    std::string out;
    out.resize_and_overwrite(text.size() + model_text.size(), [&](char* buffer, std::size_t) {
        return static_cast<std::size_t>(emit(buffer, text, 0, model ? &replaced : nullptr) - buffer);
    });
    return out;
}

std::int32_t BodyLayout::node_at(std::uint32_t begin) const {
    // The containers are noted as the walk opens them: in the order of their beginnings.
    auto it = std::lower_bound(nodes_.begin(), nodes_.end(), begin,
                               [](const Node& n, std::uint32_t at) { return n.begin < at; });
    return it != nodes_.end() && it->begin == begin ? static_cast<std::int32_t>(it - nodes_.begin()) : -1;
}

std::optional<std::pair<const Member*, const Member*>> BodyLayout::noted_members(std::uint32_t begin) const {
    const std::int32_t index = node_at(begin);
    if (index < 0) return std::nullopt;
    const Node& n = nodes_[static_cast<std::size_t>(index)];
    if (n.in_shape && index != 0) return std::nullopt;
    const Member* first = members_.data() + n.first;
    return std::make_pair(first, first + n.count);
}

std::uint32_t BodyLayout::value_end(std::string_view text, std::uint32_t begin) const {
    const char* p = text.data() + begin;
    const char* end = text.data() + text.size();
    if (*p == '{' || *p == '[') {
        const std::int32_t node = node_at(begin);
        return node < 0 ? begin : nodes_[static_cast<std::size_t>(node)].end;
    }
    if (*p == '"') {
        // Laid out, an escape is a backslash and a character (\u00xx's digits are plain).
        bool high = false;
        for (++p;;) {
            p = plain_run_end(p, end, high);
            if (p == end || *p == '"') break;
            p += 2;
        }
        return static_cast<std::uint32_t>(p + 1 - text.data());
    }
    while (p != end && *p != ',' && *p != '}' && *p != ']') ++p;
    return static_cast<std::uint32_t>(p - text.data());
}

void BodyLayout::write_value(std::string& out, std::string_view text, std::uint32_t begin, std::uint32_t end) const {
    const std::int32_t node = text[begin] == '{' || text[begin] == '[' ? node_at(begin) : -1;
    if (node < 0) {
        out.append(span(text, begin, end));
        return;
    }
    // A container's upstream text is never longer than its own.
    const std::size_t size = out.size(), most = size + (end - begin);
    if (out.capacity() < most) out.reserve(std::max(most, 2 * out.capacity()));
    out.resize_and_overwrite(most, [&](char* buffer, std::size_t) {
        return static_cast<std::size_t>(emit(buffer + size, text, node, nullptr) - buffer);
    });
}

namespace {

char* put(char* out, std::string_view bytes) {
    std::memcpy(out, bytes.data(), bytes.size());
    return out + bytes.size();
}

} // namespace

char* BodyLayout::emit(char* out, std::string_view text, std::int32_t index, const std::string_view* model) const {
    const Node& n = nodes_[static_cast<std::size_t>(index)];
    if (n.in_shape && !model) return put(out, span(text, n.begin, n.end));
    *out++ = n.object ? '{' : '[';
    for (std::uint32_t i = n.first; i < n.first + n.count; ++i) {
        const Member& m = members_[i];
        if (i != n.first) *out++ = ',';
        if (n.object) {
            out = put(out, span(text, m.key_begin, m.key_end));
            *out++ = ':';
            if (model && span(text, m.key_begin + 1, m.key_end - 1) == "model") {
                out = put(out, *model);
                continue;
            }
        }
        if (m.node >= 0) out = emit(out, text, m.node, nullptr);
        else out = put(out, span(text, m.value_begin, m.value_end));
    }
    *out++ = n.object ? '}' : ']';
    return out;
}

} // namespace brindle::proxy::wire
