// Dynamic values with value semantics.
//
// The desktop program keeps open content (metadata, settings read from JSON,
// what an agent or a server sent) as dictionaries and lists. `Value` is that
// dynamic value: null, bool, 64-bit integer, double, UTF-8 string, `List` or
// `Dict`.
//
//  * Every copy of a Value, List or Dict is a value of its own: a change made
//    to the copy, at the top or nested, never reaches the original, nor a
//    later change of the original the copy, whichever path (const or not)
//    either was reached through. Where two owners must see one container,
//    they hold a `SharedDict`, the one handle on a dict.
//  * Copies share their containers until one of them changes (copy on
//    write): a copy costs nothing until then, and a copy may be read on
//    another thread while the original changes on its own (the count of a
//    container's holders is atomic and a shared container is never changed
//    in place). A container that handed out a member reference (`operator[]`,
//    `find`, `at`, `back`, a non-const iterator, `items()`) is copied at once
//    when it is copied, so that a write through that reference stays its own.
//  * The member accessors that change nothing (`get()` of a dict or a value)
//    give a const copy: `d.get("k").as_dict().set(...)` does not compile;
//    a member is changed in place through `operator[]`, `find`, `at`,
//    `as_dict()`/`as_list()` of a non-const value or `if_dict()`/`if_list()`.
//  * A `Dict` keeps its members in insertion order. Setting an existing key keeps
//    its place; erasing and setting again moves it to the end.
//  * A default-constructed `List()` / `Dict()` is an empty container.
//
// One value is not to be changed on one thread while it (not a copy of it) is
// read on another: a value crosses threads as a copy. A reference into a List
// (`operator[]`, `back`) stays valid only until that list changes size; a
// reference to a Dict member (`operator[]`, `at`, `find`) stays valid until
// that member is erased. A reference taken through const access of a
// container that a copy shares stays valid until the container changes.
#pragma once

#include <concepts>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace pavo_base {

class Value;

class List {
public:
    using Items = std::vector<Value>;

    List() noexcept = default; // an empty list
    List(std::initializer_list<Value> items);
    explicit List(Items items);
    List(const List& other);
    List(List&& other) noexcept;
    List& operator=(const List& other);
    List& operator=(List&& other) noexcept;
    ~List();

    std::size_t size() const;
    bool empty() const;

    // Element access; throws std::out_of_range past the end.
    Value& operator[](std::size_t index);
    const Value& operator[](std::size_t index) const;
    Value& back();

    void push_back(Value v);
    void insert(std::size_t index, Value v); // index clamped to size()
    void erase(std::size_t index);
    void reserve(std::size_t n);

    Items::iterator begin();
    Items::iterator end();
    Items::const_iterator begin() const;
    Items::const_iterator end() const;
    Items& items();
    const Items& items() const;

    // True when both still share one container (a copy neither changed since).
    bool same(const List& other) const;

private:
    struct Impl;
    const Impl& held() const;
    // The list's own container, before a change: a shared one is copied first.
    Impl& own();
    // own(), for an access that hands out a member reference.
    Impl& lend();
    Impl* p_ = nullptr; // null: empty
};

class Dict {
public:
    struct Entry {
        std::string key;
        std::unique_ptr<Value> value; // boxed: a member's address survives growth
    };

    Dict() noexcept = default; // an empty dict
    Dict(std::initializer_list<std::pair<std::string_view, Value>> members);
    Dict(const Dict& other);
    Dict(Dict&& other) noexcept;
    Dict& operator=(const Dict& other);
    Dict& operator=(Dict&& other) noexcept;
    ~Dict();

    std::size_t size() const;
    bool empty() const;
    bool contains(std::string_view key) const;

    // The member or nullptr.
    Value* find(std::string_view key);
    const Value* find(std::string_view key) const;
    // A copy of the member, or `fallback` (null when not given); const, so
    // that a change meant for the member does not compile.
    const Value get(std::string_view key) const;
    const Value get(std::string_view key, Value fallback) const;
    // The member; inserts null at the end when missing.
    Value& operator[](std::string_view key);
    // Throws NotFoundError when missing.
    Value& at(std::string_view key);
    const Value& at(std::string_view key) const;

    // Sets a member; an existing key keeps its place.
    void set(std::string_view key, Value v);
    // The existing member, or `v` inserted at the end and returned.
    Value& setdefault(std::string_view key, Value v);
    // Removes a member; false when it was not there.
    bool erase(std::string_view key);
    // Removes the member and returns it; nothing when it was not there.
    std::optional<Value> pop(std::string_view key);
    void clear();
    // Sets every member of `other` in its order: a key already here keeps its
    // place, a new one goes at the end.
    void update(const Dict& other);

    std::vector<std::string> keys() const;

    // Iteration in insertion order over (key, value) pairs:
    //   for (auto [key, value] : dict) ...   // value is Value&
    class iterator;
    class const_iterator;
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    // True when both still share one container (a copy neither changed since).
    bool same(const Dict& other) const;

private:
    struct Impl;
    const Impl& held() const;
    // The dict's own container, before a change: a shared one is copied first.
    Impl& own();
    // own(), for an access that hands out a member reference.
    Impl& lend();
    Value* slot(std::string_view key);
    Impl* p_ = nullptr; // null: empty
};

// The one handle on a dict that several owners hold and change: each sees the
// others' changes. Copying the handle shares the dict; copying the dict
// (`*handle`) is a value as any other.
class SharedDict {
public:
    SharedDict() : d_(std::make_shared<Dict>()) {}
    explicit SharedDict(Dict d) : d_(std::make_shared<Dict>(std::move(d))) {}
    Dict& operator*() const { return *d_; }
    Dict* operator->() const { return d_.get(); }
    bool same(const SharedDict& other) const { return d_ == other.d_; }

private:
    std::shared_ptr<Dict> d_;
};

class Value {
public:
    enum class Type { Null, Bool, Int, Double, String, List, Dict };

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    Value(bool b) : v_(b) {}
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) Value(T i)
        : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(float d) : v_(static_cast<double>(d)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(List l) : v_(std::move(l)) {}
    Value(Dict d) : v_(std::move(d)) {}
    Value(const Value& other) = default;
    Value(Value&& other) noexcept = default;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept = default;

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_int() const { return type() == Type::Int; }
    bool is_double() const { return type() == Type::Double; }
    bool is_number() const { return is_int() || is_double(); } // bool is not a number here
    bool is_string() const { return type() == Type::String; }
    bool is_list() const { return type() == Type::List; }
    bool is_dict() const { return type() == Type::Dict; }

    // Strict accessors: throw TypeError on another kind.
    bool as_bool() const;
    std::int64_t as_int() const;
    double as_double() const; // an Int converts
    const std::string& as_string() const;
    // The container itself; of a temporary, the container taken out of it
    // (const when the temporary is, as `get()`'s are).
    List& as_list() &;
    const List& as_list() const&;
    List as_list() &&;
    const List as_list() const&&;
    Dict& as_dict() &;
    const Dict& as_dict() const&;
    Dict as_dict() &&;
    const Dict as_dict() const&&;

    // Non-throwing accessors: nullptr on another kind.
    const std::string* if_string() const { return std::get_if<std::string>(&v_); }
    std::string* if_string() { return std::get_if<std::string>(&v_); }
    const List* if_list() const { return std::get_if<List>(&v_); }
    const Dict* if_dict() const { return std::get_if<Dict>(&v_); }
    List* if_list() { return std::get_if<List>(&v_); }
    Dict* if_dict() { return std::get_if<Dict>(&v_); }

    // A copy of the member `key` of a dict; null for a missing key or a value
    // that is no dict.
    const Value get(std::string_view key) const;

    // For containers: both still share one container (see List::same); for scalars: equality.
    bool same(const Value& other) const;

    // Numbers compare by value across bool/int/double (true == 1 == 1.0), strings by
    // bytes, lists element-wise, dicts by their member set (order ignored).
    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, List, Dict> v_;
};

// Whether a value counts as set: null, false, 0, 0.0, "" and empty containers
// are false, everything else true.
bool truthy(const Value& v);

// The text form of a value: null as None, booleans as True/False, integers in
// decimal, floats in float_repr's form (1.0, 1e-05, inf), strings as
// themselves, containers in to_repr's form ({'a': [1, 'x', None]}).
std::string to_str(const Value& v);
// The text a value shows as: "" for a false value (null, false, 0, "", empty
// containers), else to_str(value).
std::string text_form(const Value& v);
// The text of a value where only null has none: "" for null, else
// to_str(value) (false as "False", 0 as "0"). A template only so that a
// same-named helper a file still declares for itself wins over it instead of
// making the call ambiguous.
template <std::same_as<Value> V>
std::string text_of(const V& v) {
    if (const auto* s = v.if_string()) return *s;
    return v.is_null() ? std::string() : to_str(v);
}
// text_form(value) without the white space (strip) at both ends.
std::string trimmed_text(const Value& v);
// Like to_str, but strings quoted and escaped: in single quotes unless the
// text holds ' and no ", with \\, the quote, \n \r \t and other unprintable
// code points as escapes ('a\n'); a list as [a, b], a dict as {'k': v}.
std::string to_repr(const Value& v);

// ---- Dict iteration ------------------------------------------------------

class Dict::iterator {
public:
    using difference_type = std::ptrdiff_t;
    using value_type = std::pair<const std::string&, Value&>;
    iterator() = default;
    explicit iterator(std::vector<Entry>::iterator it) : it_(it) {}
    value_type operator*() const { return {it_->key, *it_->value}; }
    iterator& operator++() {
        ++it_;
        return *this;
    }
    iterator operator++(int) {
        auto t = *this;
        ++it_;
        return t;
    }
    bool operator==(const iterator& o) const { return it_ == o.it_; }

private:
    std::vector<Entry>::iterator it_;
};

class Dict::const_iterator {
public:
    using difference_type = std::ptrdiff_t;
    using value_type = std::pair<const std::string&, const Value&>;
    const_iterator() = default;
    explicit const_iterator(std::vector<Entry>::const_iterator it) : it_(it) {}
    value_type operator*() const { return {it_->key, *it_->value}; }
    const_iterator& operator++() {
        ++it_;
        return *this;
    }
    const_iterator operator++(int) {
        auto t = *this;
        ++it_;
        return t;
    }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }

private:
    std::vector<Entry>::const_iterator it_;
};

} // namespace pavo_base
