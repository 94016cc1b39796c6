// Records described once by a field table and read/written by one generic engine.
//
// A record is a struct with
//   static constexpr std::string_view kRecordName = "Provider";
//   static constexpr auto fields() { return std::tuple{ required("id", &Provider::id), ... }; }
// and optionally `static constexpr bool kAllDefault = true;` when every field has a
// default (short arrays then never fail). Defaults are the struct's own member
// initialisers: a defaulted field that is absent keeps the value a default-built
// record has.
//
// Fields: required / optional / defaulted, each with a key, up to two alternative
// keys (read, never written) and an omit rule for writing. One field may be
// `flatten(&R::extra)`: an OrderedMap that collects, in read order, every member
// the record does not list, and is written back after the listed fields. Records
// with a flattened part have no array form.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.h"

namespace brindle::json {

enum class Presence : std::uint8_t { Required, Optional, Defaulted, Flatten };
enum class Omit : std::uint8_t {
    Never,      // always written (a none optional is written as null)
    WhenNone,   // optional none
    WhenEmpty,  // empty text/list/map, or none
    WhenFalse,  // false, or none
    WhenDefault // equal to the default-built record's value
};

template <class R, class M>
struct Field {
    static constexpr bool kFlat = false;
    using record_type = R;
    using member_type = M;
    std::string_view key;
    M R::*member;
    Presence presence;
    Omit omit;
    std::string_view alt1{};
    std::string_view alt2{};

    constexpr Field alt(std::string_view a) const {
        Field f = *this;
        if (f.alt1.empty()) f.alt1 = a;
        else f.alt2 = a;
        return f;
    }
    constexpr bool matches(std::string_view k) const noexcept {
        return k == key || (!alt1.empty() && k == alt1) || (!alt2.empty() && k == alt2);
    }
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*m) {
    return {key, m, Presence::Required, Omit::Never};
}
// Absent or null: none. Omitted on write when none unless told otherwise.
template <class R, class M>
constexpr Field<R, M> optional(std::string_view key, M R::*m, Omit omit = Omit::WhenNone) {
    static_assert(detail::IsOptional<M>::value, "optional fields are std::optional");
    return {key, m, Presence::Optional, omit};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*m, Omit omit = Omit::Never) {
    return {key, m, Presence::Defaulted, omit};
}
// The flattened part: a map that takes every member the record does not list, in
// read order, and is written back after the listed fields.
template <class R, class M, bool ArrayForm>
struct FlatField {
    static constexpr bool kFlat = true;
    static constexpr bool kArrayForm = ArrayForm;
    using record_type = R;
    using member_type = M;
    M R::*member;
    Presence presence = Presence::Flatten;
};
// A flattened part proper: the record then has no array form, and the collected
// members are read as buffered content.
template <class R, class M>
constexpr FlatField<R, M, false> flatten(M R::*m) {
    return {m};
}
// Unknown members kept as they were read, for a record that otherwise keeps its
// array form (for example metadata another program also writes into).
template <class R, class M>
constexpr FlatField<R, M, true> keep_unknown(M R::*m) {
    return {m};
}
template <class F>
constexpr bool is_flat_v = std::remove_cvref_t<F>::kFlat;

template <class R>
concept Record = requires {
    { R::kRecordName } -> std::convertible_to<std::string_view>;
    R::fields();
};

namespace detail {

template <class R>
constexpr bool all_default() {
    if constexpr (requires { R::kAllDefault; }) return R::kAllDefault;
    else return false;
}

template <class R>
constexpr std::size_t field_count() {
    return std::tuple_size_v<decltype(R::fields())>;
}

template <class F>
constexpr bool blocks_array_form() {
    using T = std::remove_cvref_t<F>;
    if constexpr (T::kFlat) return !T::kArrayForm;
    else return false;
}

template <class R>
constexpr bool has_flatten() {
    return std::apply([](const auto&... f) { return (is_flat_v<decltype(f)> || ...); }, R::fields());
}
template <class R>
constexpr bool has_array_form() {
    return std::apply([](const auto&... f) { return !(blocks_array_form<decltype(f)>() || ...); }, R::fields());
}

// Number of fields that take part in keys and array positions (the flattened one
// does not).
template <class R>
constexpr std::size_t listed_count() {
    return std::apply([](const auto&... f) { return ((is_flat_v<decltype(f)> ? 0u : 1u) + ... + 0u); }, R::fields());
}

template <class M>
bool is_empty_value(const M& v) {
    if constexpr (IsOptional<M>::value) {
        return !v.has_value() || is_empty_value(*v);
    } else if constexpr (requires { v.empty(); }) {
        return v.empty();
    } else {
        return false;
    }
}

template <class M>
bool is_false_value(const M& v) {
    if constexpr (IsOptional<M>::value) return !v.has_value() || is_false_value(*v);
    else if constexpr (std::is_same_v<M, bool>) return !v;
    else return false;
}

template <class F>
bool omitted(const F& f, const typename F::record_type& rec) {
    using M = typename F::member_type;
    const M& v = rec.*(f.member);
    switch (f.omit) {
        case Omit::Never: return false;
        case Omit::WhenNone:
            if constexpr (IsOptional<M>::value) return !v.has_value();
            else return false;
        case Omit::WhenEmpty: return is_empty_value(v);
        case Omit::WhenFalse: return is_false_value(v);
        case Omit::WhenDefault: {
            if constexpr (requires { v == v; }) {
                static const typename F::record_type defaults{};
                return v == defaults.*(f.member);
            } else {
                return false;
            }
        }
    }
    return false;
}

inline std::unexpected<Error> short_array(std::size_t i, std::string_view name, std::size_t n) {
    std::string msg = "invalid length " + std::to_string(i) + ", expected struct " + std::string(name) + " with " +
                      std::to_string(n) + (n == 1 ? " element" : " elements");
    return std::unexpected(Error{std::move(msg), 0, 0});
}

template <class F, class Fn>
bool try_field(const F& f, std::string_view key, std::size_t& index, Fn& fn) {
    if constexpr (F::kFlat) {
        return false;
    } else {
        if (f.matches(key)) {
            fn(f, index);
            return true;
        }
        ++index;
        return false;
    }
}

// Calls fn(field, index) for the listed field matching key; returns false when none.
template <class R, class Fn>
bool dispatch_key(std::string_view key, Fn&& fn) {
    std::size_t index = 0;
    return std::apply([&](const auto&... f) { return (try_field(f, key, index, fn) || ...); }, R::fields());
}

template <class F>
bool settle_field(const F& f, const bool* filled, std::size_t& i, Result<void>& res) {
    if constexpr (F::kFlat) {
        return false;
    } else {
        if (filled[i++] || f.presence != Presence::Required) return false;
        res = std::unexpected(Error{"missing field `" + std::string(f.key) + "`", 0, 0});
        return true;
    }
}

} // namespace detail

template <Record R>
struct Codec<R> {
    static constexpr std::size_t kListed = detail::listed_count<R>();
    static constexpr bool kFlatten = detail::has_flatten<R>();
    static constexpr bool kArrayForm = detail::has_array_form<R>();

    static std::string expected_text() { return "struct " + std::string(R::kRecordName); }
    static constexpr std::string_view expected() { return R::kRecordName; }

    // Settles the fields not met, in declaration order.
    static Result<void> settle(R& out, const bool* filled) {
        Result<void> res;
        std::size_t i = 0;
        std::apply([&](const auto&... f) { (void)(detail::settle_field(f, filled, i, res) || ...); }, R::fields());
        (void)out;
        return res;
    }

    template <class Collected>
    static Result<void> read_flattened(R& out, const Collected& pairs) {
        Result<void> res;
        std::apply(
            [&](const auto&... f) {
                (void)((is_flat_v<decltype(f)> ? (res = read_flat_field(f, out, pairs), !res) : false) || ...);
            },
            R::fields());
        return res;
    }
    // A flattened map field read from the members no other field took: the
    // collected pairs hold each member's value, or a pointer to it.
    template <class F, class Collected>
    static Result<void> read_flat_field(const F& f, R& out, const Collected& pairs) {
        if constexpr (!F::kFlat) {
            return {};
        } else {
            using M = typename F::member_type;
            using T = std::remove_cvref_t<decltype(std::declval<M&>().begin()->second)>;
            M& map = out.*(f.member);
            map.clear();
            for (const auto& [key, value] : pairs) {
                T item{};
                auto ok = Codec<T>::read(member_value(value), Source::Content, item);
                if (!ok) return ok;
                map.insert_or_assign(std::string(key), std::move(item));
            }
            return {};
        }
    }
    static const Value& member_value(const Value& v) { return v; }
    static const Value& member_value(const Value* v) { return *v; }

    // ---- from JSON text ----
    static Result<void> read(TextReader& r, R& out) {
        // Fields not met take the defaults of this record, not what `out` held before.
        out = R{};
        int c = r.peek_ws();
        if (c == '{' || (c == '[' && kArrayForm)) {
            if (!r.enter()) return std::unexpected(r.peek_error("recursion limit exceeded"));
            r.eat();
            Result<void> res = c == '{' ? read_members(r, out) : read_elements(r, out);
            r.leave();
            auto end = c == '{' ? r.end_map() : r.end_seq();
            if (!res) return std::unexpected(r.fix(res.error()));
            if (!end) return end;
            return {};
        }
        if (c < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
        return std::unexpected(r.invalid_type(expected_text()));
    }

    static Result<void> read_members(TextReader& r, R& out) {
        bool filled[kListed + 1] = {};
        std::vector<std::pair<std::string, Value>> collected;
        bool first = true;
        for (;;) {
            auto next = r.read_key(first);
            if (!next) return std::unexpected(next.error());
            if (!*next) break;
            const std::string_view k = **next;
            Result<void> res;
            bool hit = detail::dispatch_key<R>(k, [&](const auto& f, std::size_t index) {
                if (filled[index]) {
                    res = std::unexpected(Error{"duplicate field `" + std::string(f.key) + "`", 0, 0});
                    return;
                }
                filled[index] = true;
                if (auto colon = r.expect_colon(); !colon) {
                    res = colon;
                    return;
                }
                using M = typename std::remove_cvref_t<decltype(f)>::member_type;
                res = Codec<M>::read(r, out.*(f.member));
            });
            if (!hit) {
                if constexpr (kFlatten) {
                    std::string key(k);
                    if (auto colon = r.expect_colon(); !colon) return colon;
                    auto v = r.parse_value();
                    if (!v) return std::unexpected(v.error());
                    collected.emplace_back(std::move(key), std::move(*v));
                } else {
                    if (auto colon = r.expect_colon(); !colon) return colon;
                    if (auto skip = r.skip_value(); !skip) return skip;
                }
            }
            if (!res) return res;
        }
        if (auto s = settle(out, filled); !s) return s;
        if constexpr (kFlatten) return read_flattened(out, collected);
        return {};
    }

    static Result<void> read_elements(TextReader& r, R& out) {
        Result<void> res;
        bool first = true;
        bool ended = false;
        std::size_t i = 0;
        std::apply([&](const auto&... f) { (void)((res = read_element(r, f, out, first, ended, i), !res) || ...); },
                   R::fields());
        return res;
    }
    template <class F>
    static Result<void> read_element(TextReader& r, const F& f, R& out, bool& first, bool& ended, std::size_t& next) {
        if constexpr (F::kFlat) {
            return {};
        } else {
            const std::size_t i = next++;
            if (!ended) {
                auto n = r.next_element(first);
                if (!n) return std::unexpected(n.error());
                if (*n < 0) ended = true;
            }
            if (ended) {
                if (f.presence == Presence::Defaulted || detail::all_default<R>()) return {};
                return detail::short_array(i, R::kRecordName, kListed);
            }
            using M = typename F::member_type;
            return Codec<M>::read(r, out.*(f.member));
        }
    }

    // ---- from a parsed value or buffered content ----
    static Result<void> read(const Value& v, Source src, R& out) {
        out = R{};
        if (v.is_object()) return read_object(v.as_object(), src, out);
        if (v.is_array() && kArrayForm) return read_array(v.as_array(), src, out);
        return detail::invalid_type(v, src, expected_text());
    }

    static Result<void> read_object(const Object& obj, Source src, R& out) {
        bool filled[kListed + 1] = {};
        std::vector<std::pair<std::string_view, const Value*>> collected;
        for (const auto& [key, value] : obj) {
            Result<void> res;
            bool hit = detail::dispatch_key<R>(key, [&](const auto& f, std::size_t index) {
                if (filled[index]) {
                    res = std::unexpected(Error{"duplicate field `" + std::string(f.key) + "`", 0, 0});
                    return;
                }
                filled[index] = true;
                using M = typename std::remove_cvref_t<decltype(f)>::member_type;
                res = Codec<M>::read(value, src, out.*(f.member));
            });
            if (!hit && kFlatten) collected.emplace_back(key, &value);
            if (!res) return res;
        }
        if (auto s = settle(out, filled); !s) return s;
        if constexpr (kFlatten) {
            Result<void> res;
            std::apply(
                [&](const auto&... f) {
                    (void)((is_flat_v<decltype(f)> ? (res = read_flat_field(f, out, collected), !res) : false) || ...);
                },
                R::fields());
            return res;
        }
        return {};
    }
    static Result<void> read_array(const Array& items, Source src, R& out) {
        Result<void> res;
        std::size_t i = 0;
        std::apply([&](const auto&... f) { (void)((res = read_item(items, src, f, out, i), !res) || ...); },
                   R::fields());
        if (!res) return res;
        if (items.size() > kListed) {
            std::string msg = "invalid length " + std::to_string(items.size()) + ", expected ";
            if (src == Source::Value) msg += "fewer elements in array";
            else msg += std::to_string(kListed) + (kListed == 1 ? " element in sequence" : " elements in sequence");
            return std::unexpected(Error{std::move(msg), 0, 0});
        }
        return {};
    }
    template <class F>
    static Result<void> read_item(const Array& items, Source src, const F& f, R& out, std::size_t& next) {
        if constexpr (F::kFlat) {
            return {};
        } else {
            const std::size_t i = next++;
            if (i >= items.size()) {
                if (f.presence == Presence::Defaulted || detail::all_default<R>()) return {};
                return detail::short_array(i, R::kRecordName, kListed);
            }
            using M = typename F::member_type;
            return Codec<M>::read(items[i], src, out.*(f.member));
        }
    }

    // ---- writing ----
    static void write(Emitter& e, const R& rec) {
        e.begin_object();
        std::apply([&](const auto&... f) { (write_field(e, f, rec), ...); }, R::fields());
        e.end_object();
    }
    template <class F>
    static void write_field(Emitter& e, const F& f, const R& rec) {
        using M = typename F::member_type;
        if constexpr (F::kFlat) {
            using T = std::remove_cvref_t<decltype(std::declval<const M&>().begin()->second)>;
            for (const auto& [key, item] : rec.*(f.member)) {
                e.key(key);
                Codec<T>::write(e, item);
            }
        } else {
            if (detail::omitted(f, rec)) return;
            e.key(f.key);
            Codec<M>::write(e, rec.*(f.member));
        }
    }
    static Value to_value(const R& rec) {
        Object out;
        std::apply([&](const auto&... f) { (value_field(out, f, rec), ...); }, R::fields());
        return Value(std::move(out));
    }
    template <class F>
    static void value_field(Object& out, const F& f, const R& rec) {
        using M = typename F::member_type;
        if constexpr (F::kFlat) {
            using T = std::remove_cvref_t<decltype(std::declval<const M&>().begin()->second)>;
            for (const auto& [key, item] : rec.*(f.member)) out.insert_or_assign(key, Codec<T>::to_value(item));
        } else {
            if (detail::omitted(f, rec)) return;
            out.insert_or_assign(std::string(f.key), Codec<M>::to_value(rec.*(f.member)));
        }
    }
};

// ---- entry points for any kind (records, lists, maps, values ...) ----

// Reads T from JSON text; errors end with " at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
    TextReader r(text);
    T out{};
    if (auto ok = Codec<T>::read(r, out); !ok) return std::unexpected(r.fix(ok.error()));
    if (auto end = r.finish(); !end) return std::unexpected(end.error());
    return out;
}
// Reads T from bytes (an HTTP body); invalid UTF-8 inside strings fails.
template <class T>
Result<T> from_bytes(std::string_view bytes) {
    return from_text<T>(bytes);
}
// Reads T from a value parsed on its own: same rules, no position.
template <class T>
Result<T> from_value(const Value& v) {
    T out{};
    if (auto ok = Codec<T>::read(v, Source::Value, out); !ok) return std::unexpected(ok.error());
    return out;
}
// Reads T from buffered content (members collected while reading a larger text).
template <class T>
Result<T> from_content(const Value& v) {
    T out{};
    if (auto ok = Codec<T>::read(v, Source::Content, out); !ok) return std::unexpected(ok.error());
    return out;
}

// Key vocabulary of a record: the declaration position of the field that a key (or
// an alternative key) names, or none for a key the record skips.
template <Record R>
std::optional<std::size_t> field_position(std::string_view key) {
    std::optional<std::size_t> found;
    detail::dispatch_key<R>(key, [&](const auto&, std::size_t index) { found = index; });
    return found;
}
// The main keys of a record's listed fields, in declaration order.
template <Record R>
std::vector<std::string_view> field_keys() {
    std::vector<std::string_view> keys;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if constexpr (!std::remove_cvref_t<decltype(f)>::kFlat) keys.push_back(f.key);
                }(),
                ...);
        },
        R::fields());
    return keys;
}

namespace detail {
template <class T>
std::string emit_text(const T& v, bool pretty) {
    std::string out;
    Emitter e(out, pretty);
    Codec<T>::write(e, v);
    return out;
}
} // namespace detail

template <class T>
std::string to_text(const T& v) {
    return detail::emit_text(v, false);
}
template <class T>
std::string to_pretty_text(const T& v) {
    return detail::emit_text(v, true);
}
template <class T>
Value to_value(const T& v) {
    return Codec<T>::to_value(v);
}

} // namespace brindle::json
