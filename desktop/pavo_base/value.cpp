/*
 * Implements the List and Dict containers and the Value that holds one of them or a scalar, with
 * copies that share storage until one side changes. The containers read through held() and change
 * through own(), which first takes a private copy of shared storage. Where they hand out a
 * reference or iterator that can write, they go through lend(), and from then on a copy of that
 * container gets its own storage at once. The as_ accessors of Value throw TypeError on a type
 * they do not accept, while equality compares bool, int and double by their numeric value.
 */
#include "pavo_base/value.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

#include "pavo_base/errors.h"

namespace pavo_base {

namespace {
// What every container carries: the count of the values that hold it, and
// whether it handed out a member reference. A container with more than one
// holder is never changed (the one that changes takes a copy first), and one
// that lent a reference is never shared (a copy takes its own at once), so a
// container is either written by its one holder or read by several.
struct Holders {
    Holders() = default;
    Holders(const Holders&) {} // a copy is held once and lent nothing
    Holders& operator=(const Holders&) = delete;
    std::atomic<std::size_t> count{1};
    // Set by lent() and not cleared again, since the reference may be used for as long as the
    // container lives.
    bool lent = false;
    bool alone() const {
        // Acquire: what the holders that let go read of it happened before this one writes to it.
        return count.load(std::memory_order_acquire) == 1;
    }
};

template <class Impl>
Impl* hold(Impl* p) {
    // Relaxed is enough: the caller already holds the container, so the count cannot reach zero
    // meanwhile.
    if (p) p->count.fetch_add(1, std::memory_order_relaxed);
    return p;
}
template <class Impl>
void let_go(Impl* p) {
    // fetch_sub gives the count before the drop, so 1 means this was the last holder. The
    // acquire-release order puts the other holders' accesses before the delete.
    if (p && p->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p;
}
// The container a copy of `p` holds: `p` itself, or a copy of its own when
// `p` lent a member reference.
template <class Impl>
Impl* copy_of(Impl* p) {
    if (!p) return nullptr;
    // A lent reference writes without passing through owned(), so a shared container would show
    // that write in the copy as well.
    if (p->lent) return new Impl(*p);
    return hold(p);
}
// Gives the holder `next` in place of the container it held.
template <class Impl>
void replace(Impl*& p, Impl* next) {
    // The caller has worked out `next` by now, and must have: letting go may destroy the very
    // object it came from, as when a list is assigned a list that is one of its own items.
    let_go(p);
    p = next;
}
// The container a holder reads: an empty one for none.
template <class Impl>
const Impl& read(const Impl* p) {
    // There is one empty object per Impl type, so two holders of none read the same address and
    // count as the same container.
    static const Impl empty{};
    return p ? *p : empty;
}
// The holder's own container, before a change.
template <class Impl>
Impl& owned(Impl*& p) {
    if (!p) {
        p = new Impl();
    } else if (!p->alone()) {
        // Copied before the old container is let go, so that `p` still holds the old one if the
        // copy throws.
        Impl* fresh = new Impl(*p);
        let_go(p);
        p = fresh;
    }
    return *p;
}
// owned(), for an access that hands out a member reference.
template <class Impl>
Impl& lent(Impl*& p) {
    Impl& impl = owned(p);
    // owned() has left this holder alone and copy_of() no longer shares the container, so a lent
    // container keeps a count of 1.
    impl.lent = true;
    return impl;
}
} // namespace

// ---- List ------------------------------------------------------------------

struct List::Impl : Holders {
    Items items;
};

List::List(std::initializer_list<Value> items) : List(Items(items)) {}
List::List(Items items) : p_(new Impl()) {
    p_->items = std::move(items);
}
List::List(const List& other) : p_(copy_of(other.p_)) {}
// The source is left with no container, which reads as an empty list and can be filled again.
List::List(List&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
List& List::operator=(const List& other) {
    if (this != &other) replace(p_, copy_of(other.p_));
    return *this;
}
List& List::operator=(List&& other) noexcept {
    if (this != &other) replace(p_, std::exchange(other.p_, nullptr));
    return *this;
}
List::~List() {
    let_go(p_);
}

const List::Impl& List::held() const {
    return read(p_);
}
List::Impl& List::own() {
    return owned(p_);
}
List::Impl& List::lend() {
    return lent(p_);
}
bool List::same(const List& other) const {
    return &held() == &other.held();
}

std::size_t List::size() const {
    return held().items.size();
}
bool List::empty() const {
    return held().items.empty();
}
Value& List::operator[](std::size_t index) {
    // Checked before lend(), so a bad index neither copies shared items nor marks the list as
    // lent.
    if (index >= size()) throw std::out_of_range("list index out of range");
    return lend().items[index];
}
const Value& List::operator[](std::size_t index) const {
    return held().items.at(index);
}
Value& List::back() {
    if (empty()) throw std::out_of_range("back() of an empty list");
    return lend().items.back();
}
void List::push_back(Value v) {
    own().items.push_back(std::move(v));
}
void List::insert(std::size_t index, Value v) {
    Items& items = own().items;
    // An index past the end appends: insert(10, v) into three items puts `v` at index 3.
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(index, items.size())), std::move(v));
}
void List::erase(std::size_t index) {
    if (index >= size()) throw std::out_of_range("list index out of range");
    Items& items = own().items;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
}
void List::reserve(std::size_t n) {
    own().items.reserve(n);
}
// begin() and end() both lend, but only the first call can take a copy; the second finds the
// container unshared, so both iterators belong to the same vector. A copy of the list made during
// the loop gets its own items.
List::Items::iterator List::begin() {
    return lend().items.begin();
}
List::Items::iterator List::end() {
    return lend().items.end();
}
List::Items::const_iterator List::begin() const {
    return held().items.begin();
}
List::Items::const_iterator List::end() const {
    return held().items.end();
}
List::Items& List::items() {
    return lend().items;
}
const List::Items& List::items() const {
    return held().items;
}

// ---- Dict ------------------------------------------------------------------

namespace {
// is_transparent lets the index be searched with a string_view, without building a std::string for
// each lookup.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
// Small dicts are searched linearly; a larger one keeps a hash index, always
// whole, so that readers on several threads never build it.
constexpr std::size_t kIndexThreshold = 12;
} // namespace

// The members in insertion order, plus an index from key to position that is filled only above
// kIndexThreshold entries. Each value has its own heap allocation, so a reference to it stays good
// when `entries` grows or another member is removed.
struct Dict::Impl : Holders {
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> index;

    Impl() = default;
    // The entries are copied in the same order, so the positions in the copied index hold for the
    // new container too.
    Impl(const Impl& other) : Holders(other), index(other.index) {
        entries.reserve(other.entries.size());
        for (const Entry& e : other.entries) entries.push_back(Entry{e.key, std::make_unique<Value>(*e.value)});
    }
    Impl& operator=(const Impl&) = delete;

    std::optional<std::size_t> position(std::string_view key) const {
        if (entries.size() <= kIndexThreshold) {
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (entries[i].key == key) return i;
            return std::nullopt;
        }
        auto it = index.find(key);
        if (it == index.end()) return std::nullopt;
        return it->second;
    }
    // Rebuilds the index from nothing; at or below the threshold it stays empty, since position()
    // does not look at it there.
    void reindex() {
        index.clear();
        if (entries.size() <= kIndexThreshold) return;
        for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].key, i);
    }
    // The key must not be present yet: nothing here checks for it, so callers look it up first.
    Value& append(std::string_view key, Value v) {
        entries.push_back(Entry{std::string(key), std::make_unique<Value>(std::move(v))});
        // The 13th entry indexes all 13 at once; from the 14th on, only the new one is added.
        if (entries.size() == kIndexThreshold + 1) reindex();
        else if (entries.size() > kIndexThreshold) index.emplace(entries.back().key, entries.size() - 1);
        return *entries.back().value;
    }
    void remove(std::size_t pos) {
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(pos));
        // The entries after `pos` have each moved down by one, so their indexed positions are out
        // of date.
        reindex();
    }
};

Dict::Dict(std::initializer_list<std::pair<std::string_view, Value>> members) {
    // A repeated key keeps its first position and takes its last value: a=1, b=2, a=3 gives a=3,
    // b=2.
    for (const auto& [k, v] : members) set(k, v);
}
Dict::Dict(const Dict& other) : p_(copy_of(other.p_)) {}
Dict::Dict(Dict&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
Dict& Dict::operator=(const Dict& other) {
    if (this != &other) replace(p_, copy_of(other.p_));
    return *this;
}
Dict& Dict::operator=(Dict&& other) noexcept {
    if (this != &other) replace(p_, std::exchange(other.p_, nullptr));
    return *this;
}
Dict::~Dict() {
    let_go(p_);
}

const Dict::Impl& Dict::held() const {
    return read(p_);
}
Dict::Impl& Dict::own() {
    return owned(p_);
}
Dict::Impl& Dict::lend() {
    return lent(p_);
}
bool Dict::same(const Dict& other) const {
    return &held() == &other.held();
}
// The member to change, without lending it.
Value* Dict::slot(std::string_view key) {
    const auto pos = held().position(key);
    if (!pos) return nullptr;
    // The position was found in the container as it was before own(); it still fits because a copy
    // keeps the order.
    return own().entries[*pos].value.get();
}

std::size_t Dict::size() const {
    return held().entries.size();
}
bool Dict::empty() const {
    return held().entries.empty();
}
bool Dict::contains(std::string_view key) const {
    return held().position(key).has_value();
}

Value* Dict::find(std::string_view key) {
    const auto pos = held().position(key);
    if (!pos) return nullptr;
    // Lends only once the key is found, so a miss leaves the storage shared.
    return lend().entries[*pos].value.get();
}
const Value* Dict::find(std::string_view key) const {
    const Impl& impl = held();
    auto pos = impl.position(key);
    return pos ? impl.entries[*pos].value.get() : nullptr;
}
const Value Dict::get(std::string_view key) const {
    return get(key, Value());
}
const Value Dict::get(std::string_view key, Value fallback) const {
    // The const find() does not lend, and the caller receives a copy, so changing that result does
    // not touch the dict.
    const Value* v = find(key);
    return v ? *v : fallback;
}
Value& Dict::operator[](std::string_view key) {
    if (Value* v = find(key)) return *v;
    // A missing key is added with a Null value, so even a mere read through this operator can grow
    // the dict; find() and get() do not.
    return lend().append(key, Value());
}
Value& Dict::at(std::string_view key) {
    if (Value* v = find(key)) return *v;
    throw NotFoundError(std::string(key));
}
const Value& Dict::at(std::string_view key) const {
    if (const Value* v = find(key)) return *v;
    throw NotFoundError(std::string(key));
}
void Dict::set(std::string_view key, Value v) {
    // slot() is used rather than find(), so that setting a member does not mark the dict as lent
    // and later copies can still share it.
    if (Value* existing = slot(key)) *existing = std::move(v);
    else own().append(key, std::move(v));
}
Value& Dict::setdefault(std::string_view key, Value v) {
    // The member is returned for writing, so this goes through find(), which lends. An existing
    // member wins and `v` is dropped.
    if (Value* existing = find(key)) return *existing;
    return lend().append(key, std::move(v));
}
bool Dict::erase(std::string_view key) {
    const auto pos = held().position(key);
    if (!pos) return false;
    own().remove(*pos);
    return true;
}
std::optional<Value> Dict::pop(std::string_view key) {
    const auto pos = held().position(key);
    if (!pos) return std::nullopt;
    Impl& impl = own();
    // Moving out is allowed only after own(): in a shared container it would empty the value that
    // the other holders still read.
    Value v = std::move(*impl.entries[*pos].value);
    impl.remove(*pos);
    return v;
}
void Dict::clear() {
    // Other holders keep the old container with its members; this dict just stops holding it. The
    // cast is needed because Impl cannot be deduced from a bare nullptr.
    replace(p_, static_cast<Impl*>(nullptr));
}
void Dict::update(const Dict& other) {
    if (same(other)) return;
    // `other` may be a member of this dict, which a set could replace.
    const Dict members = other; // NOLINT(performance-unnecessary-copy-initialization)
    // Keys already here keep their position and take the new value; new ones follow in the order
    // of `other`. `members` also keeps the key views valid while set() changes this dict.
    for (const auto& e : members.held().entries) set(e.key, *e.value);
}
std::vector<std::string> Dict::keys() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (const auto& e : held().entries) out.push_back(e.key);
    return out;
}
Dict::iterator Dict::begin() {
    return iterator(lend().entries.begin());
}
Dict::iterator Dict::end() {
    return iterator(lend().entries.end());
}
Dict::const_iterator Dict::begin() const {
    return const_iterator(held().entries.cbegin());
}
Dict::const_iterator Dict::end() const {
    return const_iterator(held().entries.cend());
}

// ---- Value -----------------------------------------------------------------

namespace {
const char* type_name(Value::Type t) {
    switch (t) {
        case Value::Type::Null: return "null";
        case Value::Type::Bool: return "bool";
        case Value::Type::Int: return "int";
        case Value::Type::Double: return "float";
        case Value::Type::String: return "str";
        case Value::Type::List: return "list";
        case Value::Type::Dict: return "dict";
    }
    return "?";
}
[[noreturn]] void wrong_type(const char* wanted, Value::Type got) {
    throw TypeError(fmt::format("expected {}, got {}", wanted, type_name(got)));
}
} // namespace

bool Value::as_bool() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    wrong_type("bool", type());
}
std::int64_t Value::as_int() const {
    if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    wrong_type("int", type());
}
double Value::as_double() const {
    if (auto* d = std::get_if<double>(&v_)) return *d;
    // An int is accepted as a double, though beyond 2^53 it may be rounded. The other way is
    // closed: as_int() throws on a double, even 1.0, and on a bool.
    if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    wrong_type("float", type());
}
const std::string& Value::as_string() const {
    if (auto* s = std::get_if<std::string>(&v_)) return *s;
    wrong_type("str", type());
}
Value& Value::operator=(const Value& other) {
    // Copied first: `other` may be a member of this value.
    if (this != &other) *this = Value(other);
    return *this;
}

namespace {
// The container a value holds (`C` const for a const value), or TypeError.
template <class C, class Variant>
C& held_as(Variant& v, const char* wanted, Value::Type got) {
    // The variant stores the plain type, so const is taken off for the lookup; a const variant
    // still gives a const pointer.
    if (auto* c = std::get_if<std::remove_const_t<C>>(&v)) return *c;
    wrong_type(wanted, got);
}
} // namespace

List& Value::as_list() & {
    return held_as<List>(v_, "list", type());
}
const List& Value::as_list() const& {
    return held_as<const List>(v_, "list", type());
}
List Value::as_list() && {
    // Inside this call *this is an lvalue, so the & overload is chosen. The list is moved out by
    // value and so outlives the temporary it came from.
    return std::move(as_list());
}
// A const temporary, such as the result of get(), cannot be moved from, so the list is copied,
// which shares its storage unless it was lent.
const List Value::as_list() const&& {
    return as_list();
}
Dict& Value::as_dict() & {
    return held_as<Dict>(v_, "dict", type());
}
const Dict& Value::as_dict() const& {
    return held_as<const Dict>(v_, "dict", type());
}
Dict Value::as_dict() && {
    return std::move(as_dict());
}
const Dict Value::as_dict() const&& {
    return as_dict();
}

const Value Value::get(std::string_view key) const {
    if (const auto* d = std::get_if<Dict>(&v_)) return d->get(key);
    // Anything but a dict gives Null instead of TypeError, so a chain such as get("a").get("b")
    // ends in Null when a step is absent.
    return Value();
}

// Containers are the same only when they share storage, so two separate lists with equal items are
// not. Other values go by ==, which makes 1 and true the same.
bool Value::same(const Value& other) const {
    if (auto* l = if_list()) return other.if_list() && l->same(*other.if_list());
    if (auto* d = if_dict()) return other.if_dict() && d->same(*other.if_dict());
    return *this == other;
}

namespace {
// bool/int/double as a number so that true, 1 and 1.0 compare equal.
std::optional<std::variant<std::int64_t, double>> numeric(const Value& v) {
    switch (v.type()) {
        case Value::Type::Bool: return std::int64_t{v.as_bool() ? 1 : 0};
        case Value::Type::Int: return v.as_int();
        case Value::Type::Double: return v.as_double();
        default: return std::nullopt;
    }
}
bool numbers_equal(std::variant<std::int64_t, double> a, std::variant<std::int64_t, double> b) {
    // Index 0 is the integer and 1 the double. Past these two lines exactly one of each is left,
    // in either order.
    if (a.index() == 0 && b.index() == 0) return std::get<0>(a) == std::get<0>(b);
    if (a.index() == 1 && b.index() == 1) return std::get<1>(a) == std::get<1>(b);
    const std::int64_t i = a.index() == 0 ? std::get<0>(a) : std::get<0>(b);
    const double d = a.index() == 1 ? std::get<1>(a) : std::get<1>(b);
    // Exact comparison: a double equals an integer only when it is that integer.
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    // The cast below is defined only within the int64 range. -2^63 fits and 2^63 does not, hence <
    // on one side and >= on the other. Comparing as integers keeps 9007199254740993 apart from
    // 9007199254740992.0, which a conversion to double would make equal.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    return static_cast<std::int64_t>(d) == i;
}
} // namespace

bool operator==(const Value& a, const Value& b) {
    auto na = numeric(a), nb = numeric(b);
    // A number never equals a non-number, so 0 differs from Null and from an empty string.
    if (na || nb) return na && nb && numbers_equal(*na, *nb);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Value::Type::Null: return true;
        case Value::Type::String: return a.as_string() == b.as_string();
        case Value::Type::List: {
            const List& x = *a.if_list();
            const List& y = *b.if_list();
            // Shared storage settles it without a walk through the items.
            if (x.same(y)) return true;
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!(x[i] == y[i])) return false;
            return true;
        }
        case Value::Type::Dict: {
            const Dict& x = *a.if_dict();
            const Dict& y = *b.if_dict();
            if (x.same(y)) return true;
            if (x.size() != y.size()) return false;
            // Order does not matter: keys are unique, so with equal sizes it is enough that each
            // key of `x` is in `y` with an equal value. Both are const, so neither the loop nor
            // find() lends.
            for (auto [k, v] : x) {
                const Value* w = y.find(k);
                if (!w || !(v == *w)) return false;
            }
            return true;
        }
        default: return false;
    }
}

// Null, false, zero and empty strings or containers are false. The text "0" is true because only
// its length counts, and so is NaN, which differs from 0.0.
bool truthy(const Value& v) {
    switch (v.type()) {
        case Value::Type::Null: return false;
        case Value::Type::Bool: return v.as_bool();
        case Value::Type::Int: return v.as_int() != 0;
        case Value::Type::Double: return v.as_double() != 0.0;
        case Value::Type::String: return !v.as_string().empty();
        case Value::Type::List: return !v.if_list()->empty();
        case Value::Type::Dict: return !v.if_dict()->empty();
    }
    return false;
}

} // namespace pavo_base
