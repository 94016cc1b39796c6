// The JSON value of brindle: null, boolean, three number kinds, text, array and an
// object that keeps its members in the order they were first inserted.
//
// Numbers keep the kind they were read or built with: a non-negative integer is an
// unsigned 64-bit integer, a negative integer a signed one, anything written with a
// fraction or exponent a double. So `1` and `1.0` are different values.
//
// Object order rules (the tools' files we rewrite depend on them):
//  - inserting a new key appends it;
//  - storing into an existing key replaces the value and keeps its place;
//  - `erase` moves the last member into the removed member's place (cheap, and the
//    order the on-disk files of the managed tools show after a removal);
//  - `erase_ordered` removes and shifts the following members up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle::json {

class Value;
class Object;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

// GCC 12 takes the scoped enumerator Type::Array for a shadow of the Array alias; it can only be named with Type::.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class Type : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };
#pragma GCC diagnostic pop

namespace detail {
// FNV-1a over the key bytes: short keys dominate, and it needs no allocation.
inline std::size_t key_hash(std::string_view key) noexcept {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// Open-addressing table of positions+1 (0 = empty) into a vector of keyed items;
// `key_at(i)` gives the key of item i. Used by the insertion-ordered maps once they
// grow past a dozen entries.
class PositionIndex {
public:
    bool empty() const noexcept { return slots_.empty(); }
    void clear() noexcept { slots_.clear(); }
    template <class KeyAt>
    void rebuild(std::size_t count, KeyAt key_at) {
        std::size_t cap = 32;
        while (cap < count * 2) cap <<= 1;
        slots_.assign(cap, 0);
        for (std::size_t i = 0; i < count; ++i) add(i, key_at(i));
    }
    // Adds item `pos`; rebuilds when the table gets too full.
    template <class KeyAt>
    void added(std::size_t pos, std::size_t count, KeyAt key_at) {
        if (slots_.empty()) return;
        if (count * 2 > slots_.size()) rebuild(count, key_at);
        else add(pos, key_at(pos));
    }
    template <class KeyAt>
    std::size_t find(std::string_view key, std::size_t count, KeyAt key_at) const noexcept {
        std::size_t mask = slots_.size() - 1;
        std::size_t slot = key_hash(key) & mask;
        while (slots_[slot] != 0) {
            std::size_t pos = slots_[slot] - 1;
            if (key_at(pos) == key) return pos;
            slot = (slot + 1) & mask;
        }
        return count;
    }

private:
    void add(std::size_t pos, std::string_view key) {
        std::size_t mask = slots_.size() - 1;
        std::size_t slot = key_hash(key) & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = static_cast<std::uint32_t>(pos + 1);
    }
    std::vector<std::uint32_t> slots_;
};
} // namespace detail

class Value {
public:
    Value() noexcept : type_(Type::Null) { u_.u = 0; }
    Value(std::nullptr_t) noexcept : Value() {}
    Value(bool b) noexcept : type_(Type::Bool) { u_.b = b; }
    // Integers: non-negative ones are stored unsigned, negative ones signed.
    Value(int v) noexcept : Value(static_cast<long long>(v)) {}
    Value(long v) noexcept : Value(static_cast<long long>(v)) {}
    Value(long long v) noexcept;
    Value(unsigned v) noexcept : Value(static_cast<unsigned long long>(v)) {}
    Value(unsigned long v) noexcept : Value(static_cast<unsigned long long>(v)) {}
    Value(unsigned long long v) noexcept : type_(Type::UInt) { u_.u = v; }
    Value(double d) noexcept : type_(Type::Float) { u_.d = d; }
    Value(float f) noexcept : Value(static_cast<double>(f)) {}
    Value(const char* s);
    Value(std::string_view s);
    Value(std::string s);
    Value(Array a);
    Value(Object o);

    // Builders for literals in code and tests.
    static Value array(std::initializer_list<Value> items);
    static Value object(std::initializer_list<Member> members);
    // The raw signed-integer kind, kept even when non-negative (rarely wanted).
    static Value from_i64_raw(long long v) noexcept;

    Value(const Value& other);
    Value(Value&& other) noexcept : type_(other.type_), u_(other.u_) {
        other.type_ = Type::Null;
        other.u_.u = 0;
    }
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() { destroy(); }

    Type type() const noexcept { return type_; }
    bool is_null() const noexcept { return type_ == Type::Null; }
    bool is_bool() const noexcept { return type_ == Type::Bool; }
    bool is_number() const noexcept { return type_ == Type::UInt || type_ == Type::Int || type_ == Type::Float; }
    bool is_integer() const noexcept { return type_ == Type::UInt || type_ == Type::Int; }
    bool is_u64() const noexcept { return type_ == Type::UInt; }
    // True for every integer that fits a signed 64-bit integer.
    bool is_i64() const noexcept;
    bool is_f64() const noexcept { return type_ == Type::Float; }
    bool is_string() const noexcept { return type_ == Type::String; }
    bool is_array() const noexcept { return type_ == Type::Array; }
    bool is_object() const noexcept { return type_ == Type::Object; }

    // Unchecked access (the caller has checked the type).
    bool as_bool() const noexcept { return u_.b; }
    unsigned long long as_u64() const noexcept { return u_.u; }
    long long as_i64() const noexcept { return type_ == Type::Int ? u_.i : static_cast<long long>(u_.u); }
    // Any number as a double.
    double as_f64() const noexcept;
    const std::string& as_string() const noexcept { return *u_.s; }
    std::string& as_string() noexcept { return *u_.s; }
    const Array& as_array() const noexcept { return *u_.a; }
    Array& as_array() noexcept { return *u_.a; }
    const Object& as_object() const noexcept { return *u_.o; }
    Object& as_object() noexcept { return *u_.o; }

    // Checked access: nullptr when the value has another type.
    const std::string* if_string() const noexcept { return type_ == Type::String ? u_.s : nullptr; }
    const Array* if_array() const noexcept { return type_ == Type::Array ? u_.a : nullptr; }
    Array* if_array() noexcept { return type_ == Type::Array ? u_.a : nullptr; }
    const Object* if_object() const noexcept { return type_ == Type::Object ? u_.o : nullptr; }
    Object* if_object() noexcept { return type_ == Type::Object ? u_.o : nullptr; }

    // Member lookup on objects; nullptr for a missing key or a non-object.
    const Value* find(std::string_view key) const noexcept;
    Value* find(std::string_view key) noexcept;
    // Object member access for building values: a value that is not an object (null
    // included) becomes an empty object first; a missing key is appended as null.
    Value& operator[](std::string_view key);
    // Element of an array; nullptr when out of range or not an array.
    const Value* at(std::size_t index) const noexcept;

    // Exactly equal: same type, same content; objects compare members in order.
    friend bool operator==(const Value& a, const Value& b) noexcept;

    void swap(Value& other) noexcept {
        std::swap(type_, other.type_);
        std::swap(u_, other.u_);
    }

private:
    void destroy() noexcept;
    void copy_from(const Value& other);

    Type type_;
    union Payload {
        bool b;
        unsigned long long u;
        long long i;
        double d;
        std::string* s;
        Array* a;
        Object* o;
    } u_;
};

// Insertion-ordered object. Lookups are linear for small objects and go through a
// hash index once the object grows.
class Object {
public:
    using iterator = std::vector<Member>::iterator;
    using const_iterator = std::vector<Member>::const_iterator;

    Object() = default;
    Object(std::initializer_list<Member> members);
    Object(const Object& other) : items_(other.items_) {}
    Object(Object&& other) noexcept = default;
    Object& operator=(const Object& other) {
        if (this != &other) {
            items_ = other.items_;
            index_.clear();
        }
        return *this;
    }
    Object& operator=(Object&& other) noexcept = default;

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    void reserve(std::size_t n) { items_.reserve(n); }
    void clear() noexcept {
        items_.clear();
        index_.clear();
    }

    // Keys must not be changed through these iterators (lookups would miss them).
    iterator begin() noexcept { return items_.begin(); }
    iterator end() noexcept { return items_.end(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    const std::vector<Member>& members() const noexcept { return items_; }

    const Value* find(std::string_view key) const noexcept;
    Value* find(std::string_view key) noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
    // Position of a key, or size() when absent.
    std::size_t index_of(std::string_view key) const noexcept;

    // Sets key to value: a new key goes last, an existing key keeps its place.
    // Returns the stored value.
    Value& insert_or_assign(std::string key, Value value);
    // Like insert_or_assign but returns the previous value (null when new) and whether
    // there was one.
    bool set(std::string key, Value value, Value* previous = nullptr);
    // Appends without looking for an existing key; the caller guarantees the key is new.
    Value& push_back_unique(std::string key, Value value);
    // Value at key, inserting null at the end when missing.
    Value& operator[](std::string_view key);

    // Removes key; the last member takes its place. Returns whether it was present and
    // stores the removed value in *removed when given.
    bool erase(std::string_view key, Value* removed = nullptr);
    // Removes key keeping the order of the other members.
    bool erase_ordered(std::string_view key, Value* removed = nullptr);

    friend bool operator==(const Object& a, const Object& b) noexcept { return a.items_ == b.items_; }

private:
    static constexpr std::size_t kIndexThreshold = 12;

    std::vector<Member> items_;
    // Built lazily once the object is big.
    mutable detail::PositionIndex index_;
};

// The same data to a reader of a file: as ==, but a NaN equals a NaN and 0.0
// differs from -0.0; objects compare members in order unless told not to.
bool same_data(const Value& a, const Value& b, bool any_key_order) noexcept;

} // namespace brindle::json
