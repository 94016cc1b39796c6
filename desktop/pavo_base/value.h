// Dynamic values with reference semantics.
//
// The desktop program keeps its records (application state, messages, settings
// read from JSON) as dictionaries and lists that several owners hold and change
// in place. `Value` is that dynamic value: null, bool, 64-bit integer, double,
// UTF-8 string, `List` or `Dict`.
//
//  * Scalars are plain values.
//  * `List` and `Dict` are shared handles: copying a Value, List or Dict from a
//    handle one may change shares the same container, exactly as two names
//    bound to one object. A change made through one handle is seen through
//    every other.
//  * A copy taken through const access (a `const Dict&`, a const record's
//    field, `get()` or `as_dict()` of a const value) is a copy: it shares the
//    container only until it is first changed, then takes its own (and its
//    members, copied the same way, take theirs as they are changed), so a
//    change made through it never reaches the container it came from. It does
//    see what the original changes before that: a copy kept while the
//    original goes on changing is taken with `deep_copy()` (an independent
//    copy of the whole tree) or `frozen_copy()`. Handles taken from a copy
//    (`Dict other = copy`, `copy["k"].as_dict()`) are that copy: a change
//    through any of them is the copy's.
//  * `frozen_copy()` makes a copy for readers elsewhere (a writer thread) that
//    shares every part that is unchanged since the previous frozen copy of the
//    same containers: taking one again walks the containers, it copies none
//    that kept their contents. A frozen copy must never be changed; frozen
//    copies of one value are taken under the lock that guards it. Containers
//    count their non-const accesses, and the scalars of one not accessed so
//    since its last frozen copy are not compared: a member reference
//    (`operator[]`, `find`, a non-const iterator) is written through before
//    the next frozen copy is taken, never after it.
//  * A `Dict` keeps its members in insertion order. Setting an existing key keeps
//    its place; erasing and setting again moves it to the end.
//  * A default-constructed `List()` / `Dict()` is a new empty container.
//
// Nothing here is thread-safe by itself: values shared between threads are
// guarded by their owner's lock (the application state lock, for example).
// A reference into a List (`operator[]`, `back`) stays valid only until that list
// changes size; a reference to a Dict member (`operator[]`, `at`, `find`) stays
// valid until that member is erased.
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

    List(); // a new empty list
    // The items' containers are shared as given.
    List(std::initializer_list<Value> items);
    explicit List(Items items);
    List(List& other);       // the same list (of a copy: the same copy)
    List(const List& other); // a copy (see above)
    List(List&& other) noexcept = default;
    List& operator=(List& other);
    List& operator=(const List& other);
    List& operator=(List&& other) noexcept = default;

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

    // True when both handles name the same container (not merely equal ones).
    bool same(const List& other) const;
    List deep_copy() const;

private:
    struct Impl;
    friend class Value;
    friend class Dict;
    explicit List(std::shared_ptr<Impl> p) : p_(std::move(p)) {}
    std::shared_ptr<Impl> frozen() const;
    bool adopt(const List& copy) const;
    struct Copies;
    // The items this handle reads: its own, or those its copy still shares.
    const std::shared_ptr<Impl>& held() const;
    // The list itself, before a change: a copy takes its own first.
    Impl& own();
    std::shared_ptr<Impl> p_;
    // Set while this handle is a copy sharing p_: alone, or with the handles
    // taken from it, which all take the one container the first to change makes.
    std::shared_ptr<Copies> copy_;
};

class Dict {
public:
    struct Entry {
        std::string key;
        std::unique_ptr<Value> value; // boxed: a member's address survives growth
    };

    Dict(); // a new empty dict
    // The members' containers are shared as given.
    Dict(std::initializer_list<std::pair<std::string_view, Value>> members);
    Dict(Dict& other);       // the same dict (of a copy: the same copy)
    Dict(const Dict& other); // a copy (see above)
    Dict(Dict&& other) noexcept = default;
    Dict& operator=(Dict& other);
    Dict& operator=(const Dict& other);
    Dict& operator=(Dict&& other) noexcept = default;

    std::size_t size() const;
    bool empty() const;
    bool contains(std::string_view key) const;

    // The member or nullptr.
    Value* find(std::string_view key);
    const Value* find(std::string_view key) const;
    // The member or `fallback` (null when not given): the member itself, or
    // a copy of it from a const dict, const itself so that what is found in
    // it (`get(k).as_dict().find(...)`) is the dict's and outlives the copy.
    Value get(std::string_view key);
    Value get(std::string_view key, Value fallback);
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

    bool same(const Dict& other) const;
    Dict deep_copy() const;
    Dict frozen_copy() const;
    // Takes `copy` — made apart (parsed again from the same text, say), equal
    // to this value and from now on changed by no one — as the frozen copy of
    // every part where the two are equal: the next frozen_copy() of those parts
    // compares instead of copying. Parts that differ are copied as usual then.
    void adopt_frozen_copy(const Dict& copy) const;

private:
    struct Impl;
    friend class Value;
    friend class List;
    explicit Dict(std::shared_ptr<Impl> p) : p_(std::move(p)) {}
    std::shared_ptr<Impl> frozen() const;
    bool adopt(const Dict& copy) const;
    struct Copies;
    // The members this handle reads: its own, or those its copy still shares.
    const std::shared_ptr<Impl>& held() const;
    // The dict itself, before a change: a copy takes its own first.
    Impl& own();
    std::shared_ptr<Impl> p_;
    // Set while this handle is a copy sharing p_: alone, or with the handles
    // taken from it, which all take the one container the first to change makes.
    std::shared_ptr<Copies> copy_;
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
    Value(Value& other);       // a container shared
    Value(const Value& other); // a container copied (see above)
    Value(Value&& other) noexcept = default;
    Value& operator=(Value& other);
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
    // The container itself, or a copy of it from a const value (const, as
    // Dict::get's).
    List as_list();
    Dict as_dict();
    const List as_list() const;
    const Dict as_dict() const;

    // Non-throwing accessors: nullptr on another kind.
    const std::string* if_string() const { return std::get_if<std::string>(&v_); }
    std::string* if_string() { return std::get_if<std::string>(&v_); }
    const List* if_list() const { return std::get_if<List>(&v_); }
    const Dict* if_dict() const { return std::get_if<Dict>(&v_); }
    List* if_list() { return std::get_if<List>(&v_); }
    Dict* if_dict() { return std::get_if<Dict>(&v_); }

    // The member `key` of a dict; null for a missing key or a value that is no
    // dict. The member itself, or a copy of it from a const value.
    Value get(std::string_view key);
    const Value get(std::string_view key) const;

    // For containers: the same container (not merely an equal one); for scalars: equality.
    bool same(const Value& other) const;
    Value deep_copy() const;
    Value frozen_copy() const;

    // Numbers compare by value across bool/int/double (true == 1 == 1.0), strings by
    // bytes, lists element-wise, dicts by their member set (order ignored).
    friend bool operator==(const Value& a, const Value& b);

private:
    friend class List;
    friend class Dict;
    bool adopt(const Value& copy) const; // Dict::adopt_frozen_copy
    // A value sharing `other`'s container as `other` holds it (a copy stays one).
    static Value alias(const Value& other);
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
