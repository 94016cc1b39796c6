// How each field kind is read and written. A kind is chosen by the C++ type of the
// field: std::string (text), bool, the integer widths below, float/double,
// json::Value (any JSON value), std::optional<X>, std::vector<X>, OrderedMap<X> /
// SortedMap<X> (maps from text), enumerations with EnumTexts, DateTime, and records
// (record.h).
//
// Every kind reads from three sources with the same rules:
//   - JSON text, streaming (TextReader): errors carry a position;
//   - a Value parsed on its own: no position;
//   - buffered content (the members a flattened record collected while reading a
//     text): like a Value, but `null` is named "unit value" and over-long arrays
//     say "expected N elements in sequence".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/emitter.h"
#include "json/error.h"
#include "json/format.h"
#include "json/text_reader.h"
#include "json/value.h"

namespace brindle::json {

// Integer kinds with distinct names in messages. `usize` and `u64` have the same
// range but are different types so that messages can tell them apart.
using u8 = unsigned char;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = unsigned long long;
using usize = unsigned long;
using i32 = std::int32_t;
using i64 = long long;
// integer_name tests u64 before usize, so if the two were one type, every usize field would be
// reported as u64.
static_assert(!std::is_same_v<u64, usize>);

// Tells the Value-based reads which of the two sources they serve. The codecs below use it only
// for wording, and optionals, lists and maps hand it down unchanged so that a nested null is named
// correctly too.
enum class Source : std::uint8_t { Value, Content };

// A map from text to X that keeps the order in which keys were first inserted;
// storing into an existing key keeps its place.
template <class T>
class OrderedMap {
public:
    using value_type = std::pair<std::string, T>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    // Goes through insert_or_assign, so a key repeated in the list keeps its first place and takes
    // its last value: {{"a",1},{"b",2},{"a",3}} gives a=3, b=2.
    OrderedMap(std::initializer_list<value_type> items) {
        for (const auto& item : items) insert_or_assign(item.first, item.second);
    }
    // Only the items are copied. The index is a cache over them, and the copy starts with an empty
    // one that index_of rebuilds when it is needed.
    OrderedMap(const OrderedMap& other) : items_(other.items_) {}
    OrderedMap(OrderedMap&&) noexcept = default;
    OrderedMap& operator=(const OrderedMap& other) {
        if (this != &other) {
            items_ = other.items_;
            // The index still describes the positions of the replaced items, so it has to go; the
            // next lookup in a large map rebuilds it.
            index_.clear();
        }
        return *this;
    }
    OrderedMap& operator=(OrderedMap&&) noexcept = default;

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    // Keys must not be changed through these iterators (lookups would miss them).
    iterator begin() noexcept { return items_.begin(); }
    iterator end() noexcept { return items_.end(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    void clear() noexcept {
        items_.clear();
        index_.clear();
    }
    void reserve(std::size_t n) { items_.reserve(n); }

    // The pointer leads into the vector, so it holds only until an insertion reallocates the items
    // or an erase or clear removes or shifts them.
    T* find(std::string_view key) noexcept {
        std::size_t i = index_of(key);
        return i < items_.size() ? &items_[i].second : nullptr;
    }
    const T* find(std::string_view key) const noexcept {
        std::size_t i = index_of(key);
        return i < items_.size() ? &items_[i].second : nullptr;
    }
    bool contains(std::string_view key) const noexcept { return index_of(key) < items_.size(); }
    // An existing key has only its value replaced, which is what keeps its place in the order; the
    // key passed in is then dropped.
    T& insert_or_assign(std::string key, T value) {
        std::size_t i = index_of(key);
        if (i < items_.size()) {
            items_[i].second = std::move(value);
            return items_[i].second;
        }
        return append(std::move(key), std::move(value));
    }
    // A missing key is added at the end with a default T, so merely reading through this operator
    // can grow the map. Use find to look without adding.
    T& operator[](std::string_view key) {
        std::size_t i = index_of(key);
        if (i < items_.size()) return items_[i].second;
        return append(std::string(key), T{});
    }
    // Removes a key keeping the order of the others.
    bool erase(std::string_view key) {
        std::size_t i = index_of(key);
        if (i >= items_.size()) return false;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        // Every item behind the removed one has moved down by one place, so all stored positions
        // from there on would be wrong.
        index_.clear();
        return true;
    }
    // Order counts: {a, b} and {b, a} differ even with equal values. The index takes no part, so a
    // map compares equal to its copy whether or not either has built one.
    friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.items_ == b.items_; }

private:
    // Below this many items a lookup is a plain scan and the index is not consulted; from 12 items
    // on, index_of uses the index.
    static constexpr std::size_t kIndexThreshold = 12;
    std::string_view key_at(std::size_t i) const noexcept { return items_[i].first; }
    // Gives the position of the key, or a number not below items_.size() when it is absent; every
    // caller tests for absence that way.
    std::size_t index_of(std::string_view key) const noexcept {
        const std::size_t n = items_.size();
        if (n < kIndexThreshold) {
            for (std::size_t i = 0; i < n; ++i)
                if (items_[i].first == key) return i;
            return n;
        }
        auto keys = [this](std::size_t i) { return key_at(i); };
        // Built on demand, which is why index_ is mutable: even a lookup through a const map may
        // write to it, so two threads looking up in the same map need a lock between them.
        if (index_.empty()) index_.rebuild(n, keys);
        return index_.find(key, n, keys);
    }
    // The caller must already know that the key is absent, since nothing here checks and a second
    // entry with the same key would be stored. The returned reference is good until the vector
    // reallocates or the item is moved.
    T& append(std::string key, T value) {
        items_.emplace_back(std::move(key), std::move(value));
        index_.added(items_.size() - 1, items_.size(), [this](std::size_t i) { return key_at(i); });
        return items_.back().second;
    }

    std::vector<value_type> items_;
    mutable detail::PositionIndex index_;
};

// A map whose keys are kept sorted by their bytes.
template <class T>
using SortedMap = std::map<std::string, T, std::less<>>;

// A point in time kept in UTC with nanosecond precision; read from and written as
// RFC 3339 text.
struct DateTime {
    // The default is the clock's epoch, 1970-01-01T00:00:00 UTC, not an "unset" mark; a field that
    // may be missing needs an optional.
    std::chrono::sys_time<std::chrono::nanoseconds> time{};
    friend bool operator==(const DateTime&, const DateTime&) = default;
};
// A failure comes back as an Error that the text codec then passes through detail::positioned,
// while the Value codec returns it as it is.
Result<DateTime> parse_rfc3339(std::string_view text);
std::string format_rfc3339(const DateTime& t);

// Enumerations list their texts in declaration order; value i is texts[i].
//   template <> struct EnumTexts<AppType> { static constexpr std::array texts{...}; };
template <class E>
struct EnumTexts;

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_variants(const std::string_view* texts, std::size_t n);
std::string unknown_variant(std::string_view text, const std::string_view* texts, std::size_t n);

// The enumerator's number is used directly as an index, so enumerators must run 0, 1, 2 and so on
// without gaps, and in the same order as the texts. Inserting one in the middle means inserting
// its text at the same place.
template <class E>
std::string_view enum_text(E e) {
    return EnumTexts<E>::texts[static_cast<std::size_t>(e)];
}
// The comparison is exact, including case. If a text were listed twice, the first position would
// win.
template <class E>
std::optional<E> enum_from_text(std::string_view text) {
    const auto& texts = EnumTexts<E>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// Left undefined on purpose of selection: a field type that matches no specialization below fails
// to compile. The second parameter exists so that a specialization can be limited to a family of
// types with enable_if.
template <class T, class = void>
struct Codec;

namespace detail {

// A null where text is wanted thus reads "invalid type: unit value, expected a string" for
// buffered content and "invalid type: null, expected a string" for a plain Value.
inline std::string found(const Value& v, Source src) {
    if (src == Source::Content && v.is_null()) return "unit value";
    return describe(v);
}
// Line and column stay 0, which Error::to_string takes as "no position".
inline std::unexpected<Error> invalid_type(const Value& v, Source src, std::string_view expected) {
    std::string msg = "invalid type: ";
    msg += found(v, src);
    msg += ", expected ";
    msg += expected;
    return std::unexpected(Error{std::move(msg), 0, 0});
}
// Conversion helpers such as from_u64, from_text and parse_rfc3339 do not know the reader and
// return errors without a position. The text reads send those errors through here before returning
// them.
inline std::unexpected<Error> positioned(TextReader& r, Error e) {
    return std::unexpected(r.fix(std::move(e)));
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// EnumTexts is only declared in general, so for an enumeration without its own specialization the
// expression is invalid and the concept is false, rather than the build stopping inside it.
template <class T>
concept HasEnumTexts = requires {
    EnumTexts<T>::texts;
};

} // namespace detail

// ---- text ----
template <>
struct Codec<std::string> {
    static constexpr std::string_view expected() { return "a string"; }
    static Result<void> read(TextReader& r, std::string& out) {
        int c = r.peek_ws();
        if (c == '"') {
            // parse_string starts after the opening quote, so the quote has to be consumed first.
            r.eat();
            auto s = r.parse_string();
            if (!s) return std::unexpected(s.error());
            // The characters are copied into the field's own string, and only after parsing
            // succeeded; a failed read leaves out as it was.
            out.assign(s->data(), s->size());
            return {};
        }
        if (c < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
        return std::unexpected(r.invalid_type(expected()));
    }
    static Result<void> read(const Value& v, Source src, std::string& out) {
        if (!v.is_string()) return detail::invalid_type(v, src, expected());
        out = v.as_string();
        return {};
    }
    static void write(Emitter& e, const std::string& s) { e.string(s); }
    static Value to_value(const std::string& s) { return Value(s); }
};

// ---- boolean ----
template <>
struct Codec<bool> {
    static constexpr std::string_view expected() { return "a boolean"; }
    static Result<void> read(TextReader& r, bool& out) {
        int c = r.peek_ws();
        if (c == 't' || c == 'f') {
            r.eat();
            // The first letter is already consumed, so only the rest of the word is matched. out
            // is set after that, so "tru" fails without touching it.
            auto ok = r.parse_ident(c == 't' ? "rue" : "alse");
            if (!ok) return ok;
            out = c == 't';
            return {};
        }
        if (c < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
        return std::unexpected(r.invalid_type(expected()));
    }
    static Result<void> read(const Value& v, Source src, bool& out) {
        if (!v.is_bool()) return detail::invalid_type(v, src, expected());
        out = v.as_bool();
        return {};
    }
    static void write(Emitter& e, bool b) { e.boolean(b); }
    static Value to_value(bool b) { return Value(b); }
};

// ---- integers ----
template <class I>
constexpr std::string_view integer_name() {
    // These names appear in messages as the expected kind. Both long and long long are called i64,
    // but unsigned long is usize and unsigned long long is u64, so on platforms where
    // std::uint64_t is unsigned long such a field is reported as usize. Other integer types stop
    // the build here.
    if constexpr (std::is_same_v<I, u8>) return "u8";
    else if constexpr (std::is_same_v<I, u16>) return "u16";
    else if constexpr (std::is_same_v<I, u32>) return "u32";
    else if constexpr (std::is_same_v<I, u64>) return "u64";
    else if constexpr (std::is_same_v<I, usize>) return "usize";
    else if constexpr (std::is_same_v<I, i32>) return "i32";
    else if constexpr (std::is_same_v<I, long> || std::is_same_v<I, long long>) return "i64";
    else static_assert(sizeof(I) == 0, "unsupported integer kind");
}

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static constexpr std::string_view expected() { return integer_name<I>(); }

    // Converts an integer met in the input, or names why it does not fit.
    static Result<void> from_u64(unsigned long long u, I& out) {
        // Compared at the full 64-bit width before narrowing, because the cast alone would wrap:
        // 300 into a u8 would become 44. It gives "invalid value: integer `300`, expected u8"
        // instead.
        if (u > static_cast<unsigned long long>(std::numeric_limits<I>::max())) return out_of_range(std::to_string(u));
        out = static_cast<I>(u);
        return {};
    }
    static Result<void> from_i64(long long i, I& out) {
        // An unsigned field refuses whatever arrives as a signed number. A signed field is
        // compared with its minimum: -2147483649 is one below the lowest i32 and is refused.
        if constexpr (std::is_unsigned_v<I>) {
            return out_of_range(std::to_string(i));
        } else {
            if (i < static_cast<long long>(std::numeric_limits<I>::min())) return out_of_range(std::to_string(i));
            out = static_cast<I>(i);
            return {};
        }
    }
    static std::unexpected<Error> out_of_range(const std::string& text) {
        return std::unexpected(
            Error{"invalid value: integer `" + text + "`, expected " + std::string(expected()), 0, 0});
    }
    // A number read as floating point is never rounded or truncated into an integer field, even
    // when it has no fraction: 1.0 for a u32 gives "invalid type: floating point `1.0`, expected
    // u32".
    static std::unexpected<Error> float_given(double d) {
        return std::unexpected(
            Error{"invalid type: " + describe_float(d) + ", expected " + std::string(expected()), 0, 0});
    }

    static Result<void> read(TextReader& r, I& out) {
        int c = r.peek_ws();
        if (c == '-' || (c >= '0' && c <= '9')) {
            // Unlike a quote, the first character belongs to the number, so it is only peeked at
            // and left for parse_number.
            auto n = r.parse_number();
            if (!n) return std::unexpected(n.error());
            Result<void> res;
            switch (n->kind) {
                case Number::U64: res = from_u64(n->u, out); break;
                case Number::I64: res = from_i64(n->i, out); break;
                case Number::F64: res = float_given(n->d); break;
            }
            // The number has been consumed by now and only its range or kind was wrong, so the
            // error still lacks a position and gets it from the reader.
            if (!res) return detail::positioned(r, res.error());
            return {};
        }
        if (c < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
        return std::unexpected(r.invalid_type(expected()));
    }
    // Shares the three conversion helpers with the text read, so both sources apply the same
    // limits and use the same messages.
    static Result<void> read(const Value& v, Source src, I& out) {
        switch (v.type()) {
            case Type::UInt: return from_u64(v.as_u64(), out);
            case Type::Int: return from_i64(v.as_i64(), out);
            case Type::Float: return float_given(v.as_f64());
            default: return detail::invalid_type(v, src, expected());
        }
    }
    static void write(Emitter& e, I v) { e.integer(v); }
    static Value to_value(I v) {
        if constexpr (std::is_unsigned_v<I>) return Value(static_cast<unsigned long long>(v));
        else return Value(static_cast<long long>(v));
    }
};

// ---- floating point ----
template <class F>
struct Codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    static constexpr std::string_view expected() { return sizeof(F) == 4 ? "f32" : "f64"; }
    static Result<void> read(TextReader& r, F& out) {
        int c = r.peek_ws();
        if (c == '-' || (c >= '0' && c <= '9')) {
            auto n = r.parse_number();
            if (!n) return std::unexpected(n.error());
            switch (n->kind) {
                // Whole numbers are accepted for floating fields and converted. Large ones may
                // lose digits: 9007199254740993 becomes 9007199254740992 in a double.
                case Number::U64: out = static_cast<F>(n->u); break;
                case Number::I64: out = static_cast<F>(n->i); break;
                case Number::F64: out = static_cast<F>(n->d); break;
            }
            return {};
        }
        if (c < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
        return std::unexpected(r.invalid_type(expected()));
    }
    static Result<void> read(const Value& v, Source src, F& out) {
        if (!v.is_number()) return detail::invalid_type(v, src, expected());
        // The accessor must match the stored type, so the type is tested first and each of the
        // three forms is converted on its own.
        out = v.type() == Type::UInt  ? static_cast<F>(v.as_u64())
              : v.type() == Type::Int ? static_cast<F>(v.as_i64())
                                      : static_cast<F>(v.as_f64());
        return {};
    }
    static void write(Emitter& e, F v) {
        if constexpr (sizeof(F) == 4) e.f32(v);
        else e.f64(v);
    }
    static Value to_value(F v) {
        if constexpr (sizeof(F) == 4) {
            // Keep the shortest 32-bit form: 66.66667f becomes 66.66667, not 66.66667175...
            std::string text;
            append_f32(text, v);
            double d = 0;
            std::from_chars(text.data(), text.data() + text.size(), d);
            return std::isfinite(v) ? Value(d) : Value(static_cast<double>(v));
        } else {
            // A value keeps NaN and the infinities (a stored record writes them
            // as words); only JSON text has no form for them.
            return Value(v);
        }
    }
};

// ---- any JSON value ----
template <>
struct Codec<Value> {
    static constexpr std::string_view expected() { return "any valid JSON value"; }
    static Result<void> read(TextReader& r, Value& out) {
        auto v = r.parse_value();
        if (!v) return std::unexpected(v.error());
        out = std::move(*v);
        return {};
    }
    // The source is not needed, since every Value is acceptable, null included, and no message can
    // arise.
    static Result<void> read(const Value& v, Source, Value& out) {
        out = v;
        return {};
    }
    static void write(Emitter& e, const Value& v) { e.value(v); }
    static Value to_value(const Value& v) { return v; }
};

// ---- date and time ----
template <>
struct Codec<DateTime> {
    static constexpr std::string_view expected() { return "an RFC 3339 formatted date and time string"; }
    static Result<void> read(TextReader& r, DateTime& out) {
        std::string text;
        int c = r.peek_ws();
        if (c != '"') {
            if (c < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
            return std::unexpected(r.invalid_type(expected()));
        }
        r.eat();
        auto s = r.parse_string();
        if (!s) return std::unexpected(s.error());
        auto t = parse_rfc3339(*s);
        // The text was a well-formed JSON string but not a valid date and time, so the position is
        // added here; out changes only on success.
        if (!t) return detail::positioned(r, t.error());
        out = *t;
        return {};
    }
    static Result<void> read(const Value& v, Source src, DateTime& out) {
        if (!v.is_string()) return detail::invalid_type(v, src, expected());
        auto t = parse_rfc3339(v.as_string());
        if (!t) return std::unexpected(t.error());
        out = *t;
        return {};
    }
    static void write(Emitter& e, const DateTime& t) { e.string(format_rfc3339(t)); }
    static Value to_value(const DateTime& t) { return Value(format_rfc3339(t)); }
};

// ---- optional X ----
template <class T>
struct Codec<std::optional<T>> {
    // Passes on the inner kind's name, so a number given for an optional text is reported as
    // "expected a string", with no hint that null would do.
    static constexpr std::string_view expected() { return Codec<T>::expected(); }
    static Result<void> read(TextReader& r, std::optional<T>& out) {
        // An n can only begin null in JSON, so one character decides. For optional<Value> this
        // means that null gives an empty optional, not one holding a null Value.
        if (r.peek_ws() == 'n') {
            r.eat();
            auto ok = r.parse_ident("ull");
            if (!ok) return ok;
            out.reset();
            return {};
        }
        // Read into a fresh value first, so that a failure leaves the previous content of out in
        // place. T must therefore be default-constructible.
        T value{};
        auto ok = Codec<T>::read(r, value);
        if (!ok) return ok;
        out = std::move(value);
        return {};
    }
    static Result<void> read(const Value& v, Source src, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        T value{};
        auto ok = Codec<T>::read(v, src, value);
        if (!ok) return ok;
        out = std::move(value);
        return {};
    }
    static void write(Emitter& e, const std::optional<T>& v) {
        if (v) Codec<T>::write(e, *v);
        else e.null();
    }
    // An empty optional becomes a null Value, matching what write puts out, so both forms read
    // back as empty.
    static Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Value(); }
};

// ---- list of X ----
template <class T>
struct Codec<std::vector<T>> {
    static constexpr std::string_view expected() { return "a sequence"; }
    static Result<void> read(TextReader& r, std::vector<T>& out) {
        if (auto opened = r.open('[', expected()); !opened) return opened;
        // The old elements go before the new ones are read. After a failure out holds those read
        // so far: [1, 2, "x"] into a list of i32 leaves 1 and 2 beside the error.
        out.clear();
        bool first = true;
        for (;;) {
            auto n = r.next_element(first);
            if (!n) return std::unexpected(n.error());
            // A negative result means that there are no more elements; anything else means that
            // one is waiting to be read.
            if (*n < 0) break;
            T item{};
            auto ok = Codec<T>::read(r, item);
            if (!ok) return ok;
            out.push_back(std::move(item));
        }
        r.leave();
        return r.end_seq();
    }
    static Result<void> read(const Value& v, Source src, std::vector<T>& out) {
        if (!v.is_array()) return detail::invalid_type(v, src, expected());
        out.clear();
        // The length is known here, unlike in the text read, so a single allocation serves for all
        // elements. A failing element leaves the earlier ones in out, as there.
        out.reserve(v.as_array().size());
        for (const Value& item : v.as_array()) {
            T value{};
            auto ok = Codec<T>::read(item, src, value);
            if (!ok) return ok;
            out.push_back(std::move(value));
        }
        return {};
    }
    static void write(Emitter& e, const std::vector<T>& items) {
        e.begin_array();
        for (const auto& item : items) {
            // element must come before every item, the first included: the emitter itself decides
            // whether a comma is due.
            e.element();
            Codec<T>::write(e, item);
        }
        e.end_array();
    }
    static Value to_value(const std::vector<T>& items) {
        Array out;
        out.reserve(items.size());
        for (const auto& item : items) out.push_back(Codec<T>::to_value(item));
        return Value(std::move(out));
    }
};

// ---- maps from text to X ----
template <class Map, class T>
struct MapCodec {
    static constexpr std::string_view expected() { return "a map"; }
    // A repeated key overwrites the earlier value: {"a":1,"b":2,"a":3} ends with a=3 and b=2, and
    // an OrderedMap keeps a in front. The requires test is not evaluated, so key and value are
    // moved only once.
    static void put(Map& m, std::string key, T value) {
        if constexpr (requires { m.insert_or_assign(std::move(key), std::move(value)); })
            m.insert_or_assign(std::move(key), std::move(value));
    }
    static Result<void> read(TextReader& r, Map& out) {
        if (auto opened = r.open('{', expected()); !opened) return opened;
        // Emptied before reading, so the members found replace the old ones instead of merging
        // with them; a failure leaves the members read up to then.
        out.clear();
        bool first = true;
        for (;;) {
            auto k = r.read_key(first);
            if (!k) return std::unexpected(k.error());
            // A successful result without a key marks the end of the object, which is different
            // from an empty key "".
            if (!*k) break;
            // Made into its own string before the reader goes on to the colon and the value, so
            // that the key no longer depends on what the reader does next.
            std::string key(**k);
            if (auto colon = r.expect_colon(); !colon) return colon;
            T value{};
            auto ok = Codec<T>::read(r, value);
            if (!ok) return ok;
            put(out, std::move(key), std::move(value));
        }
        r.leave();
        return r.end_map();
    }
    static Result<void> read(const Value& v, Source src, Map& out) {
        if (!v.is_object()) return detail::invalid_type(v, src, expected());
        out.clear();
        for (const auto& [key, item] : v.as_object()) {
            T value{};
            auto ok = Codec<T>::read(item, src, value);
            if (!ok) return ok;
            put(out, key, std::move(value));
        }
        return {};
    }
    static void write(Emitter& e, const Map& m) {
        e.begin_object();
        for (const auto& [key, item] : m) {
            e.key(key);
            Codec<T>::write(e, item);
        }
        e.end_object();
    }
    static Value to_value(const Map& m) {
        Object out;
        out.reserve(m.size());
        // Keys in either map type are already unique, so they can be added one after the other in
        // the map's own order.
        for (const auto& [key, item] : m) out.push_back_unique(key, Codec<T>::to_value(item));
        return Value(std::move(out));
    }
};

// Written out in the order in which keys were first inserted, so reading an object and writing it
// again keeps its member order.
template <class T>
struct Codec<OrderedMap<T>> : MapCodec<OrderedMap<T>, T> {};
// Written out in byte order, whatever the input order was. Only maps with the std::less<>
// comparator match; a std::map with the default comparator is another type and has no codec here.
template <class T>
struct Codec<SortedMap<T>> : MapCodec<SortedMap<T>, T> {};

// ---- enumerations ----
template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E> && detail::HasEnumTexts<E>>> {
    static constexpr std::string_view expected() { return "variant identifier"; }
    // Common to the string form and the object form, for text and Value alike. out is set only
    // when the text is known; otherwise the error is built from the full list of texts.
    static Result<void> from_text(std::string_view text, E& out) {
        if (auto e = enum_from_text<E>(text)) {
            out = *e;
            return {};
        }
        const auto& texts = EnumTexts<E>::texts;
        return std::unexpected(Error{unknown_variant(text, texts.data(), texts.size()), 0, 0});
    }
    static Result<void> read(TextReader& r, E& out) {
        int c = r.peek_ws();
        if (c == '"') {
            r.eat();
            auto s = r.parse_string();
            if (!s) return std::unexpected(s.error());
            auto ok = from_text(*s, out);
            if (!ok) return detail::positioned(r, ok.error());
            return {};
        }
        if (c == '{') {
            // The one-key object form {"text": null}.
            if (!r.enter()) return std::unexpected(r.peek_error("recursion limit exceeded"));
            r.eat();
            int k = r.peek_ws();
            if (k != '"') {
                if (k < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
                return std::unexpected(r.invalid_type("variant identifier"));
            }
            r.eat();
            auto s = r.parse_string();
            if (!s) return std::unexpected(s.error());
            // out is set here, before the colon, the null and the closing brace have been checked.
            // With {"text": 1} the call fails although out has already changed, so out counts only
            // after success.
            auto ok = from_text(*s, out);
            if (!ok) return detail::positioned(r, ok.error());
            if (auto colon = r.expect_colon(); !colon) return colon;
            int v = r.peek_ws();
            if (v == 'n') {
                r.eat();
                if (auto id = r.parse_ident("ull"); !id) return id;
            } else if (v < 0) {
                return std::unexpected(r.peek_error("EOF while parsing a value"));
            } else {
                return std::unexpected(r.invalid_type("unit"));
            }
            r.leave();
            // Exactly one member is allowed, so a comma here is an error just like any other
            // character that is not the closing brace.
            int close = r.peek_ws();
            if (close == '}') {
                r.eat();
                return {};
            }
            if (close < 0) return std::unexpected(r.error("EOF while parsing an object"));
            return std::unexpected(r.error("expected value"));
        }
        if (c < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
        // From text, a number or an array gives the bare "expected value"; the same input as a
        // Value gives "invalid type: ..., expected string or map".
        return std::unexpected(r.peek_error("expected value"));
    }
    static Result<void> read(const Value& v, Source src, E& out) {
        if (v.is_string()) return from_text(v.as_string(), out);
        if (v.is_object()) {
            const Object& o = v.as_object();
            // Must come before members()[0] is used, since an empty object has no first member.
            if (o.size() != 1)
                return std::unexpected(Error{"invalid value: map, expected map with a single key", 0, 0});
            auto ok = from_text(o.members()[0].first, out);
            if (!ok) return ok;
            if (!o.members()[0].second.is_null()) return detail::invalid_type(o.members()[0].second, src, "unit");
            return {};
        }
        return detail::invalid_type(v, src, "string or map");
    }
    // Always the plain string form; the object form is accepted when reading but never produced.
    static void write(Emitter& e, E v) { e.string(enum_text(v)); }
    static Value to_value(E v) { return Value(enum_text(v)); }
};

} // namespace brindle::json
