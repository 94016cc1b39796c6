#include "proxy/wire/body_text.h"

#include <algorithm>
#include <string_view>

#include <spdlog/spdlog.h>

#include <type_traits>
#include <vector>

#include "json/format.h"
#include "proxy/wire/body_filter.h"
#include "proxy/wire/char_count.h"
#include "json/string_scan.h"
#include "json/writer.h"

namespace brindle::proxy::wire {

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
        bool high = false; // an ASCII text has as many characters as bytes
        for (const char* p = s.data();; ++p) {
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
        bytes += s.size();
        if (count_chars) chars += high ? utf8_char_count(s) : s.size();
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

// Writes the upstream form (see shaped_text); over a mutable value (`V` = json::Value)
// it gives up the strings as they are written, over a const one it leaves them.
template <class V>
struct ShapedWriter {
    using M = std::conditional_t<std::is_const_v<V>, const json::Member, json::Member>;
    using O = std::conditional_t<std::is_const_v<V>, const json::Object, json::Object>;
    std::string& out;
    std::vector<std::string>* removed;      // the private keys left out, when they are logged
    const json::Value* top_model = nullptr; // written for the top-level "model" when set
    int depth = 0;

    void value(V& v, std::string_view parent_key) {
        switch (v.type()) {
            case json::Type::String:
                json::append_quoted(out, v.as_string());
                if constexpr (!std::is_const_v<V>) std::string().swap(v.as_string());
                return;
            case json::Type::Array: {
                out += '[';
                bool first = true;
                for (auto& item : v.as_array()) {
                    if (!first) out += ',';
                    first = false;
                    value(item, parent_key);
                }
                out += ']';
                return;
            }
            case json::Type::Object: {
                ++depth;
                object(v.as_object(), parent_key);
                --depth;
                return;
            }
            default: json::write_compact(out, v); return;
        }
    }

    void member(M& m, bool& first) {
        if (!first) out += ',';
        first = false;
        json::append_quoted(out, m.first);
        out += ':';
        if (top_model && depth == 1 && m.first == "model") {
            ShapedWriter<const json::Value> model{out, removed};
            model.depth = depth;
            return model.value(*top_model, m.first);
        }
        value(m.second, m.first);
    }

    void object(O& o, std::string_view parent_key) {
        const bool keep_all = body_filter::keeps_private_members(parent_key);
        // The usual case: nothing left out and the keys already ascending.
        bool as_is = true;
        const std::string* previous = nullptr;
        for (auto& [key, item] : o) {
            if ((!keep_all && body_filter::is_private_key(key)) || (previous && !(*previous < key))) {
                as_is = false;
                break;
            }
            previous = &key;
        }
        out += '{';
        bool first = true;
        if (as_is) {
            for (auto& m : o) member(m, first);
            out += '}';
            return;
        }
        // Only the order of the members is sorted, as pointers; small objects on the stack.
        constexpr std::size_t kInline = 32;
        M* inline_order[kInline];
        std::vector<M*> heap_order;
        M** order = inline_order;
        if (o.size() > kInline) {
            heap_order.resize(o.size());
            order = heap_order.data();
        }
        std::size_t n = 0;
        for (auto& m : o) {
            if (!keep_all && body_filter::is_private_key(m.first)) {
                if (removed) removed->push_back(m.first);
                continue;
            }
            order[n++] = &m;
        }
        auto before = [](const M* a, const M* b) { return a->first < b->first; };
        if (n <= kInline) {
            // Insertion sort: stable, no allocation, and quick for the few members of a usual object.
            for (std::size_t i = 1; i < n; ++i)
                for (std::size_t j = i; j > 0 && before(order[j], order[j - 1]); --j) std::swap(order[j], order[j - 1]);
        } else {
            std::stable_sort(order, order + n, before);
        }
        for (std::size_t i = 0; i < n; ++i) member(*order[i], first);
        out += '}';
    }
};

void log_removed_keys(const std::vector<std::string>& removed) {
    if (removed.empty()) return;
    std::string list;
    for (const auto& k : removed) list += (list.empty() ? "\"" : ", \"") + k + "\"";
    spdlog::debug("[BodyFilter] filtered private params: [{}]", list);
}

// An empty text with room for the upstream text of `v` (its "model" written as
// `model` when given). A usual body's upstream text is about as long as the
// client's (`size_hint`): a margin spares the measuring walk. A large one, or one
// of unknown size, is measured, so it is held once at its size.
std::string room_for(const json::Value& v, const json::Value* model, std::size_t size_hint) {
    constexpr std::size_t kMeasuredFrom = 256 * 1024;
    std::string out;
    if (size_hint != 0 && size_hint < kMeasuredFrom) {
        out.reserve(size_hint + size_hint / 4 + 64);
        return out;
    }
    Measure m;
    m.count_chars = false;
    m.value(v);
    if (model) m.value(*model); // room for a longer name than the client's
    out.reserve(m.bytes);
    return out;
}

} // namespace

std::string shaped_text(json::Value&& v, std::size_t size_hint) {
    std::string out = room_for(v, nullptr, size_hint);
    std::vector<std::string> removed;
    const bool log_removed = spdlog::should_log(spdlog::level::debug);
    ShapedWriter<json::Value>{out, log_removed ? &removed : nullptr}.value(v, {});
    log_removed_keys(removed);
    return out;
}

std::string shaped_text_of(const json::Value& v, const json::Value* model, std::size_t size_hint) {
    std::string out = room_for(v, model, size_hint);
    std::vector<std::string> removed;
    const bool log_removed = spdlog::should_log(spdlog::level::debug);
    ShapedWriter<const json::Value> writer{out, log_removed ? &removed : nullptr};
    writer.top_model = model;
    writer.value(v, {});
    log_removed_keys(removed);
    return out;
}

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

} // namespace brindle::proxy::wire
