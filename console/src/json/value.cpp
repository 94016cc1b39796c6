/*
 * Implements a JSON value as a type tag plus a union, with strings, arrays and objects held
 * through owned heap pointers, and the ordered member list behind objects. The tag decides which
 * union member may be read or freed, so tag and pointer must change together. Object keeps its
 * members in a vector and, from kIndexThreshold members up, finds keys through index_, which is
 * built on demand from that vector. A removal shifts positions and must therefore clear the index.
 */
#include "json/value.h"

#include <cmath>
#include <functional>

namespace brindle::json {

// 5 becomes UInt and -5 becomes Int. The tag matters because operator== treats values of different
// types as unequal.
Value::Value(long long v) noexcept {
    if (v < 0) {
        type_ = Type::Int;
        u_.i = v;
    } else {
        type_ = Type::UInt;
        u_.u = static_cast<unsigned long long>(v);
    }
}

// Keeps the Int tag even for 0 or above, so from_i64_raw(5) does not equal Value(5LL).
Value Value::from_i64_raw(long long v) noexcept {
    Value out;
    out.type_ = Type::Int;
    out.u_.i = v;
    return out;
}

Value::Value(const char* s) : type_(Type::String) {
    u_.s = new std::string(s);
}
Value::Value(std::string_view s) : type_(Type::String) {
    u_.s = new std::string(s);
}
Value::Value(std::string s) : type_(Type::String) {
    u_.s = new std::string(std::move(s));
}
Value::Value(Array a) : type_(Type::Array) {
    u_.a = new Array(std::move(a));
}
Value::Value(Object o) : type_(Type::Object) {
    u_.o = new Object(std::move(o));
}

Value Value::array(std::initializer_list<Value> items) {
    return Value(Array(items));
}
Value Value::object(std::initializer_list<Member> members) {
    return Value(Object(members));
}

Value::Value(const Value& other) : type_(Type::Null) {
    copy_from(other);
}

// The copy is finished before the old content goes, so a failed allocation leaves this value as it
// was, and assigning from a value nested in this one works.
Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);
        swap(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        destroy();
        type_ = other.type_;
        u_ = other.u_;
        // Resetting the tag leaves a single owner for the pointer; otherwise both values would
        // free it.
        other.type_ = Type::Null;
        other.u_.u = 0;
    }
    return *this;
}

// Expects this value to own nothing, since the old pointer is overwritten. The tag is set last: if
// new throws, the type is still the Null set by the constructor.
void Value::copy_from(const Value& other) {
    switch (other.type_) {
        case Type::String: u_.s = new std::string(*other.u_.s); break;
        case Type::Array: u_.a = new Array(*other.u_.a); break;
        case Type::Object: u_.o = new Object(*other.u_.o); break;
        default: u_ = other.u_; break;
    }
    type_ = other.type_;
}

void Value::destroy() noexcept {
    switch (type_) {
        case Type::String: delete u_.s; break;
        case Type::Array: delete u_.a; break;
        case Type::Object: delete u_.o; break;
        default: break;
    }
    type_ = Type::Null;
}

bool Value::is_i64() const noexcept {
    return type_ == Type::Int || (type_ == Type::UInt && u_.u <= static_cast<unsigned long long>(INT64_MAX));
}

double Value::as_f64() const noexcept {
    switch (type_) {
        case Type::UInt: return static_cast<double>(u_.u);
        case Type::Int: return static_cast<double>(u_.i);
        case Type::Float: return u_.d;
        default: return 0.0;
    }
}

const Value* Value::find(std::string_view key) const noexcept {
    return type_ == Type::Object ? u_.o->find(key) : nullptr;
}

Value* Value::find(std::string_view key) noexcept {
    return type_ == Type::Object ? u_.o->find(key) : nullptr;
}

// A value of another type is thrown away and replaced by an empty object; a missing key is added
// as Null.
Value& Value::operator[](std::string_view key) {
    if (type_ != Type::Object) *this = Value(Object{});
    return (*u_.o)[key];
}

const Value* Value::at(std::size_t index) const noexcept {
    if (type_ != Type::Array || index >= u_.a->size()) return nullptr;
    return &(*u_.a)[index];
}

// Differs from operator== on floats: two NaNs match each other, and 0.0 does not match -0.0.
bool same_data(const Value& a, const Value& b, bool any_key_order) noexcept {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Type::Float: {
            const double x = a.as_f64(), y = b.as_f64();
            if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
            return x == y && std::signbit(x) == std::signbit(y);
        }
        case Type::Array: {
            const Array& l = a.as_array();
            const Array& r = b.as_array();
            if (l.size() != r.size()) return false;
            for (std::size_t i = 0; i < l.size(); ++i)
                if (!same_data(l[i], r[i], any_key_order)) return false;
            return true;
        }
        case Type::Object: {
            const auto& l = a.as_object().members();
            const auto& r = b.as_object();
            // With equal sizes and unique keys, finding each left key on the right is enough; no
            // second pass is needed.
            if (l.size() != r.size()) return false;
            for (std::size_t i = 0; i < l.size(); ++i) {
                const Value* other = any_key_order                        ? r.find(l[i].first)
                                     : r.members()[i].first == l[i].first ? &r.members()[i].second
                                                                          : nullptr;
                if (!other || !same_data(l[i].second, *other, any_key_order)) return false;
            }
            return true;
        }
        default: return a == b;
    }
}

bool operator==(const Value& a, const Value& b) noexcept {
    if (a.type_ != b.type_) return false;
    switch (a.type_) {
        case Type::Null: return true;
        case Type::Bool: return a.u_.b == b.u_.b;
        case Type::UInt: return a.u_.u == b.u_.u;
        case Type::Int: return a.u_.i == b.u_.i;
        case Type::Float: return a.u_.d == b.u_.d;
        case Type::String: return *a.u_.s == *b.u_.s;
        case Type::Array: return *a.u_.a == *b.u_.a;
        case Type::Object: return *a.u_.o == *b.u_.o;
    }
    return false;
}

// ---- Object ----

Object::Object(std::initializer_list<Member> members) {
    items_.reserve(members.size());
    for (const auto& m : members) insert_or_assign(m.first, m.second);
}

// Returns the member count when the key is missing, so callers compare the result with
// items_.size().
std::size_t Object::index_of(std::string_view key) const noexcept {
    const std::size_t n = items_.size();
    if (n < kIndexThreshold) {
        for (std::size_t i = 0; i < n; ++i)
            if (items_[i].first == key) return i;
        return n;
    }
    auto key_at = [this](std::size_t i) -> std::string_view { return items_[i].first; };
    // Built on the first lookup that needs it, and again after a removal has cleared it.
    if (index_.empty()) index_.rebuild(n, key_at);
    return index_.find(key, n, key_at);
}

const Value* Object::find(std::string_view key) const noexcept {
    std::size_t i = index_of(key);
    return i < items_.size() ? &items_[i].second : nullptr;
}

Value* Object::find(std::string_view key) noexcept {
    std::size_t i = index_of(key);
    return i < items_.size() ? &items_[i].second : nullptr;
}

// The caller must know that the key is absent: no lookup is made, and a duplicate would break the
// unique keys that same_data relies on.
Value& Object::push_back_unique(std::string key, Value value) {
    items_.emplace_back(std::move(key), std::move(value));
    index_.added(items_.size() - 1, items_.size(),
                 [this](std::size_t i) -> std::string_view { return items_[i].first; });
    return items_.back().second;
}

Value& Object::insert_or_assign(std::string key, Value value) {
    std::size_t i = index_of(key);
    if (i < items_.size()) {
        items_[i].second = std::move(value);
        return items_[i].second;
    }
    return push_back_unique(std::move(key), std::move(value));
}

// Returns true if the key existed, with its old value moved to previous first. For a new key
// previous is left untouched.
bool Object::set(std::string key, Value value, Value* previous) {
    std::size_t i = index_of(key);
    if (i < items_.size()) {
        if (previous) *previous = std::move(items_[i].second);
        items_[i].second = std::move(value);
        return true;
    }
    push_back_unique(std::move(key), std::move(value));
    return false;
}

Value& Object::operator[](std::string_view key) {
    std::size_t i = index_of(key);
    if (i < items_.size()) return items_[i].second;
    return push_back_unique(std::string(key), Value());
}

bool Object::erase(std::string_view key, Value* removed) {
    std::size_t i = index_of(key);
    if (i >= items_.size()) return false;
    if (removed) *removed = std::move(items_[i].second);
    // The last member fills the gap, which avoids shifting but changes the order: erasing b from
    // a, b, c, d leaves a, d, c. The test avoids moving the last member onto itself.
    if (i + 1 != items_.size()) items_[i] = std::move(items_.back());
    items_.pop_back();
    index_.clear();
    return true;
}

bool Object::erase_ordered(std::string_view key, Value* removed) {
    std::size_t i = index_of(key);
    if (i >= items_.size()) return false;
    if (removed) *removed = std::move(items_[i].second);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    // Members after i have moved down by one, so positions held in the index would be wrong.
    index_.clear();
    return true;
}

} // namespace brindle::json
