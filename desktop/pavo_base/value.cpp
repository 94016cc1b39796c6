#include "pavo_base/value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "pavo_base/errors.h"

namespace pavo_base {

// ---- List ------------------------------------------------------------------

struct List::Impl {
    Items items;
    // Counts the calls that may change the items (every non-const access).
    std::uint64_t version = 0;
    // The last frozen copy of this list (frozen_copy()), the version it saw and
    // whether it holds scalars only (then an unchanged version says it all).
    std::shared_ptr<Impl> frozen;
    std::uint64_t frozen_version = 0;
    bool frozen_scalars_only = false;
};

List::List() : p_(std::make_shared<Impl>()) {}
List::List(std::initializer_list<Value> items) : p_(std::make_shared<Impl>()) {
    // The items were made for this list from the caller's values: their containers are shared as given.
    p_->items.reserve(items.size());
    for (const Value& item : items) p_->items.push_back(Value::alias(item));
}
List::List(Items items) : p_(std::make_shared<Impl>(Impl{.items = std::move(items)})) {}
struct List::Copies {
    std::shared_ptr<Impl> own; // the copy's container, once one of its handles changed it
};

namespace {
// A copy no other handle shares yet: a marker without an owner, copied at no cost.
template <class Copies>
std::shared_ptr<Copies> lone_copy() {
    // Never read nor written: only its address tells a lone copy.
    static const Copies marker;
    return std::shared_ptr<Copies>(std::shared_ptr<Copies>(), const_cast<Copies*>(&marker));
}
template <class Copies>
bool is_lone(const std::shared_ptr<Copies>& copy) {
    return copy && copy.use_count() == 0;
}
// The handles of one copy, made when a second handle is taken from a lone one.
template <class Copies>
const std::shared_ptr<Copies>& copies_of(std::shared_ptr<Copies>& copy) {
    if (is_lone(copy)) copy = std::make_shared<Copies>();
    return copy;
}
// The container a handle reads: its own, or the one its copy took.
template <class Impl, class Copies>
const std::shared_ptr<Impl>& held_by(const std::shared_ptr<Impl>& p, const std::shared_ptr<Copies>& copy) {
    if (copy && !is_lone(copy) && copy->own) return copy->own;
    return p;
}
// The handle's own container before a change: a copy still sharing one takes
// what `copied` makes of it (once for all the handles of the copy).
template <class Impl, class Copies, class Copy>
Impl& owned(std::shared_ptr<Impl>& p, std::shared_ptr<Copies>& copy, Copy copied) {
    if (!copy) return *p;
    if (is_lone(copy)) {
        if (p.use_count() > 1) p = copied(*p);
    } else {
        if (!copy->own) copy->own = copied(*p);
        p = copy->own;
    }
    copy.reset();
    return *p;
}
} // namespace

const std::shared_ptr<List::Impl>& List::held() const {
    return held_by(p_, copy_);
}
List::List(List& other) : p_(other.held()), copy_(copies_of(other.copy_)) {}
List::List(const List& other) : p_(other.held()), copy_(lone_copy<Copies>()) {}
List& List::operator=(List& other) {
    if (this != &other) *this = List(other);
    return *this;
}
List& List::operator=(const List& other) {
    if (this != &other) *this = List(std::as_const(other));
    return *this;
}
bool List::same(const List& other) const {
    return held() == other.held();
}
List::Impl& List::own() {
    // The items are copied through const access: each a copy of its own.
    return owned(p_, copy_, [](const Impl& shared) { return std::make_shared<Impl>(Impl{.items = shared.items}); });
}

std::size_t List::size() const {
    return held()->items.size();
}
bool List::empty() const {
    return held()->items.empty();
}
Value& List::operator[](std::size_t index) {
    Impl& impl = own();
    ++impl.version;
    return impl.items.at(index);
}
const Value& List::operator[](std::size_t index) const {
    return held()->items.at(index);
}
Value& List::back() {
    Impl& impl = own();
    ++impl.version;
    if (impl.items.empty()) throw std::out_of_range("back() of an empty list");
    return impl.items.back();
}
void List::push_back(Value v) {
    Impl& impl = own();
    ++impl.version;
    impl.items.push_back(std::move(v));
}
void List::insert(std::size_t index, Value v) {
    Impl& impl = own();
    ++impl.version;
    impl.items.insert(impl.items.begin() + static_cast<std::ptrdiff_t>(std::min(index, impl.items.size())),
                      std::move(v));
}
void List::erase(std::size_t index) {
    Impl& impl = own();
    ++impl.version;
    if (index >= impl.items.size()) throw std::out_of_range("list index out of range");
    impl.items.erase(impl.items.begin() + static_cast<std::ptrdiff_t>(index));
}
void List::reserve(std::size_t n) {
    own().items.reserve(n);
}
List::Items::iterator List::begin() {
    Impl& impl = own();
    ++impl.version;
    return impl.items.begin();
}
List::Items::iterator List::end() {
    Impl& impl = own();
    ++impl.version;
    return impl.items.end();
}
List::Items::const_iterator List::begin() const {
    return held()->items.begin();
}
List::Items::const_iterator List::end() const {
    return held()->items.end();
}
List::Items& List::items() {
    Impl& impl = own();
    ++impl.version;
    return impl.items;
}
const List::Items& List::items() const {
    return held()->items;
}

List List::deep_copy() const {
    Items out;
    out.reserve(held()->items.size());
    for (const Value& v : held()->items) out.push_back(v.deep_copy());
    return List(std::move(out));
}

// ---- Dict ------------------------------------------------------------------

namespace {
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
// Small dicts are searched linearly; the hash index is built once they grow.
constexpr std::size_t kIndexThreshold = 12;
} // namespace

struct Dict::Impl {
    std::vector<Entry> entries;
    // Counts the calls that may change the members (every non-const access).
    std::uint64_t version = 0;
    // The last frozen copy of this dict (frozen_copy()), the version it saw and
    // whether it holds scalars only (then an unchanged version says it all).
    std::shared_ptr<Impl> frozen;
    std::uint64_t frozen_version = 0;
    bool frozen_scalars_only = false;
    mutable std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> index;

    std::optional<std::size_t> position(std::string_view key) const {
        if (entries.size() <= kIndexThreshold) {
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (entries[i].key == key) return i;
            return std::nullopt;
        }
        if (index.size() != entries.size()) rebuild();
        auto it = index.find(key);
        if (it == index.end()) return std::nullopt;
        return it->second;
    }
    void rebuild() const {
        index.clear();
        for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].key, i);
    }
    Value& append(std::string_view key, Value v) {
        entries.push_back(Entry{std::string(key), std::make_unique<Value>(std::move(v))});
        if (!index.empty() || entries.size() > kIndexThreshold) {
            if (index.size() + 1 == entries.size()) index.emplace(entries.back().key, entries.size() - 1);
            else rebuild();
        }
        return *entries.back().value;
    }
    void remove(std::size_t pos) {
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(pos));
        index.clear(); // rebuilt on the next lookup of a large dict
    }
};

Dict::Dict() : p_(std::make_shared<Impl>()) {}
Dict::Dict(std::initializer_list<std::pair<std::string_view, Value>> members) : Dict() {
    // The members were made for this dict from the caller's values: their containers are shared as given.
    for (const auto& [k, v] : members) set(k, Value::alias(v));
}
struct Dict::Copies {
    std::shared_ptr<Impl> own; // the copy's container, once one of its handles changed it
};

const std::shared_ptr<Dict::Impl>& Dict::held() const {
    return held_by(p_, copy_);
}
Dict::Dict(Dict& other) : p_(other.held()), copy_(copies_of(other.copy_)) {}
Dict::Dict(const Dict& other) : p_(other.held()), copy_(lone_copy<Copies>()) {}
Dict& Dict::operator=(Dict& other) {
    if (this != &other) *this = Dict(other);
    return *this;
}
Dict& Dict::operator=(const Dict& other) {
    if (this != &other) *this = Dict(std::as_const(other));
    return *this;
}
bool Dict::same(const Dict& other) const {
    return held() == other.held();
}
Dict::Impl& Dict::own() {
    // The members are copied through const access: each a copy of its own.
    return owned(p_, copy_, [](const Impl& shared) {
        auto fresh = std::make_shared<Impl>();
        fresh->entries.reserve(shared.entries.size());
        for (const Entry& e : shared.entries) fresh->append(e.key, std::as_const(*e.value));
        return fresh;
    });
}

std::size_t Dict::size() const {
    return held()->entries.size();
}
bool Dict::empty() const {
    return held()->entries.empty();
}
bool Dict::contains(std::string_view key) const {
    return held()->position(key).has_value();
}

Value* Dict::find(std::string_view key) {
    Impl& impl = own();
    ++impl.version;
    auto pos = impl.position(key);
    return pos ? impl.entries[*pos].value.get() : nullptr;
}
const Value* Dict::find(std::string_view key) const {
    const Impl& impl = *held();
    auto pos = impl.position(key);
    return pos ? impl.entries[*pos].value.get() : nullptr;
}
Value Dict::get(std::string_view key) {
    return get(key, Value());
}
Value Dict::get(std::string_view key, Value fallback) {
    // A copy's scalar is read where it is: only a container member needs the copy's own.
    if (copy_) {
        const Value* shared = std::as_const(*this).find(key);
        if (!shared) return fallback;
        if (!shared->is_dict() && !shared->is_list()) return *shared;
    }
    Value* v = find(key);
    return v ? *v : fallback;
}
const Value Dict::get(std::string_view key) const {
    return get(key, Value());
}
const Value Dict::get(std::string_view key, Value fallback) const {
    const Value* v = find(key);
    return v ? *v : fallback;
}
Value& Dict::operator[](std::string_view key) {
    if (Value* v = find(key)) return *v;
    return own().append(key, Value());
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
    if (Value* existing = find(key)) *existing = std::move(v);
    else own().append(key, std::move(v));
}
Value& Dict::setdefault(std::string_view key, Value v) {
    if (Value* existing = find(key)) return *existing;
    return own().append(key, std::move(v));
}
bool Dict::erase(std::string_view key) {
    Impl& impl = own();
    ++impl.version;
    auto pos = impl.position(key);
    if (!pos) return false;
    impl.remove(*pos);
    return true;
}
std::optional<Value> Dict::pop(std::string_view key) {
    Impl& impl = own();
    ++impl.version;
    auto pos = impl.position(key);
    if (!pos) return std::nullopt;
    Value v = std::move(*impl.entries[*pos].value);
    impl.remove(*pos);
    return v;
}
void Dict::clear() {
    Impl& impl = own();
    ++impl.version;
    impl.entries.clear();
    impl.index.clear();
}
void Dict::update(const Dict& other) {
    if (same(other)) return;
    for (const auto& e : other.held()->entries) set(e.key, std::as_const(*e.value));
}
std::vector<std::string> Dict::keys() const {
    std::vector<std::string> out;
    out.reserve(held()->entries.size());
    for (const auto& e : held()->entries) out.push_back(e.key);
    return out;
}
Dict::iterator Dict::begin() {
    Impl& impl = own();
    ++impl.version;
    return iterator(impl.entries.begin());
}
Dict::iterator Dict::end() {
    Impl& impl = own();
    ++impl.version;
    return iterator(impl.entries.end());
}
Dict::const_iterator Dict::begin() const {
    return const_iterator(held()->entries.cbegin());
}
Dict::const_iterator Dict::end() const {
    return const_iterator(held()->entries.cend());
}

Dict Dict::deep_copy() const {
    Dict out;
    out.p_->entries.reserve(held()->entries.size());
    for (const auto& e : held()->entries) out.p_->append(e.key, e.value->deep_copy());
    return out;
}

// ---- Frozen copies -----------------------------------------------------------

namespace {
// True when two members are the same for a reader of the copy: the same
// container, or equal scalars of the same kind (1 and 1.0 are written apart;
// doubles compare by their bits, so -0.0 and NaN are kept as they are).
bool unchanged(const Value& a, const Value& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Value::Type::Null: return true;
        case Value::Type::Bool: return a.as_bool() == b.as_bool();
        case Value::Type::Int: return a.as_int() == b.as_int();
        case Value::Type::Double: {
            const double x = a.as_double(), y = b.as_double();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        case Value::Type::String: return *a.if_string() == *b.if_string();
        case Value::Type::List: return a.if_list()->same(*b.if_list());
        case Value::Type::Dict: return a.if_dict()->same(*b.if_dict());
    }
    return false;
}

// PAVO_CHECK_FROZEN_COPIES=1 (the test suites set it) compares what the
// version says cannot have changed, and stops the program when it did. A
// packaged build has no such check.
bool check_untouched() {
#ifdef PAVO_COMPILED_BUILD
    return false;
#endif
    static const bool on = [] {
        const char* v = std::getenv("PAVO_CHECK_FROZEN_COPIES");
        return v && *v && std::string_view(v) != "0";
    }();
    return on;
}

bool scalars_only(const List::Items& items) {
    return std::ranges::none_of(items, [](const Value& v) { return v.is_list() || v.is_dict(); });
}
bool scalars_only(const std::vector<Dict::Entry>& entries) {
    return std::ranges::none_of(entries, [](const Dict::Entry& e) { return e.value->is_list() || e.value->is_dict(); });
}

[[noreturn]] void missed_change() {
    std::fputs("pavo_base: a member changed through a reference kept across a frozen copy\n", stderr);
    std::abort();
}

// Whether the live member can stay as `kept` in the frozen copy; when not,
// `fresh` is its frozen form. Scalars are compared in place, not copied; in a
// container that had no non-const access since its last frozen copy they
// cannot have changed and are not compared.
bool keeps(const Value& live, const Value& kept, Value& fresh, bool untouched) {
    if (live.is_list() || live.is_dict()) {
        fresh = live.frozen_copy();
        return unchanged(fresh, kept);
    }
    if (untouched) {
        if (check_untouched() && !unchanged(live, kept)) missed_change();
        return true;
    }
    if (unchanged(live, kept)) return true;
    fresh = live;
    return false;
}
} // namespace

std::shared_ptr<List::Impl> List::frozen() const {
    const std::shared_ptr<Impl>& h = held();
    const Items& live = h->items;
    const std::shared_ptr<Impl>& kept = h->frozen;
    Items out;
    std::size_t i = 0;
    if (kept && check_untouched() && h->frozen_version == h->version && kept->items.size() != live.size())
        missed_change();
    if (kept && kept->items.size() == live.size()) {
        const bool untouched = h->frozen_version == h->version;
        if (untouched && h->frozen_scalars_only && !check_untouched()) return kept;
        for (; i < live.size(); ++i) {
            Value fresh;
            if (keeps(live[i], kept->items[i], fresh, untouched)) continue;
            out.reserve(live.size());
            out.assign(kept->items.begin(), kept->items.begin() + static_cast<std::ptrdiff_t>(i));
            out.push_back(std::move(fresh));
            ++i;
            break;
        }
        if (out.empty()) {
            h->frozen_version = h->version;
            return kept;
        }
    }
    out.reserve(live.size());
    for (; i < live.size(); ++i) out.push_back(live[i].frozen_copy());
    h->frozen_scalars_only = scalars_only(out);
    h->frozen = std::make_shared<Impl>(Impl{.items = std::move(out)});
    h->frozen_version = h->version;
    return h->frozen;
}

std::shared_ptr<Dict::Impl> Dict::frozen() const {
    const std::shared_ptr<Impl>& h = held();
    const std::vector<Entry>& live = h->entries;
    const std::shared_ptr<Impl>& kept = h->frozen;
    std::shared_ptr<Impl> out; // made only when something changed
    std::size_t i = 0;
    if (kept && check_untouched() && h->frozen_version == h->version && kept->entries.size() != live.size())
        missed_change();
    if (kept && kept->entries.size() == live.size()) {
        const bool untouched = h->frozen_version == h->version;
        if (untouched && h->frozen_scalars_only && !check_untouched()) return kept;
        for (; i < live.size(); ++i) {
            const Entry& was = kept->entries[i];
            Value fresh;
            if (untouched && check_untouched() && live[i].key != was.key) missed_change();
            if ((untouched || live[i].key == was.key) && keeps(*live[i].value, *was.value, fresh, untouched)) continue;
            if (live[i].key != was.key) fresh = live[i].value->frozen_copy();
            out = std::make_shared<Impl>();
            out->entries.reserve(live.size());
            for (std::size_t j = 0; j < i; ++j) out->append(kept->entries[j].key, *kept->entries[j].value);
            out->append(live[i].key, std::move(fresh));
            ++i;
            break;
        }
        if (!out) {
            h->frozen_version = h->version;
            return kept;
        }
    }
    if (!out) {
        out = std::make_shared<Impl>();
        out->entries.reserve(live.size());
    }
    for (; i < live.size(); ++i) out->append(live[i].key, live[i].value->frozen_copy());
    // Large dicts get their lookup index now: a frozen copy is read from
    // several threads and must not build it lazily.
    if (out->entries.size() > kIndexThreshold && out->index.size() != out->entries.size()) out->rebuild();
    h->frozen_scalars_only = scalars_only(out->entries);
    h->frozen = std::move(out);
    h->frozen_version = h->version;
    return h->frozen;
}

// Links the equal parts of this value and `copy`; true when the two are equal throughout.
bool Value::adopt(const Value& copy) const {
    if (const List* l = if_list()) return copy.is_list() && l->adopt(*copy.if_list());
    if (const Dict* d = if_dict()) return copy.is_dict() && d->adopt(*copy.if_dict());
    return unchanged(*this, copy);
}

bool List::adopt(const List& copy) const {
    const std::shared_ptr<Impl>& h = held();
    const Items& live = h->items;
    const Items& other = copy.held()->items;
    if (same(copy)) return false;
    // Where one has more items, the ones both have are still linked.
    bool equal = live.size() == other.size();
    for (std::size_t i = 0; i < std::min(live.size(), other.size()); ++i) equal = live[i].adopt(other[i]) && equal;
    if (!equal) return false;
    h->frozen = copy.held();
    h->frozen_version = h->version;
    h->frozen_scalars_only = scalars_only(live);
    return true;
}

bool Dict::adopt(const Dict& copy) const {
    const std::shared_ptr<Impl>& h = held();
    const std::vector<Entry>& live = h->entries;
    const std::vector<Entry>& other = copy.held()->entries;
    if (same(copy)) return false;
    bool equal = live.size() == other.size();
    for (std::size_t i = 0; i < std::min(live.size(), other.size()); ++i)
        equal = live[i].key == other[i].key && live[i].value->adopt(*other[i].value) && equal;
    if (!equal) return false;
    // As for every frozen copy: its lookup index is there before other threads read it.
    if (other.size() > kIndexThreshold && copy.held()->index.size() != other.size()) copy.held()->rebuild();
    h->frozen = copy.held();
    h->frozen_version = h->version;
    h->frozen_scalars_only = scalars_only(live);
    return true;
}

void Dict::adopt_frozen_copy(const Dict& copy) const {
    adopt(copy);
}

Dict Dict::frozen_copy() const {
    return Dict(frozen());
}

Value Value::frozen_copy() const {
    if (auto* l = if_list()) return Value(List(l->frozen()));
    if (auto* d = if_dict()) return Value(Dict(d->frozen()));
    return *this;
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
    if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    wrong_type("float", type());
}
const std::string& Value::as_string() const {
    if (auto* s = std::get_if<std::string>(&v_)) return *s;
    wrong_type("str", type());
}
Value::Value(Value& other) {
    if (Dict* d = other.if_dict()) v_.emplace<Dict>(*d);
    else if (List* l = other.if_list()) v_.emplace<List>(*l);
    else v_ = std::as_const(other).v_;
}
Value::Value(const Value& other) : v_(other.v_) {}
Value& Value::operator=(Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
}
Value& Value::operator=(const Value& other) {
    if (this != &other) v_ = other.v_;
    return *this;
}
Value Value::alias(const Value& other) {
    Value out;
    if (const Dict* d = other.if_dict()) {
        Dict shared;
        shared.p_ = d->held();
        shared.copy_ = d->copy_;
        out.v_ = std::move(shared);
    } else if (const List* l = other.if_list()) {
        List shared;
        shared.p_ = l->held();
        shared.copy_ = l->copy_;
        out.v_ = std::move(shared);
    } else {
        out.v_ = other.v_;
    }
    return out;
}

List Value::as_list() {
    if (auto* l = std::get_if<List>(&v_)) return *l;
    wrong_type("list", type());
}
Dict Value::as_dict() {
    if (auto* d = std::get_if<Dict>(&v_)) return *d;
    wrong_type("dict", type());
}
const List Value::as_list() const {
    if (auto* l = std::get_if<List>(&v_)) return *l;
    wrong_type("list", type());
}
const Dict Value::as_dict() const {
    if (auto* d = std::get_if<Dict>(&v_)) return *d;
    wrong_type("dict", type());
}

Value Value::get(std::string_view key) {
    if (auto* d = std::get_if<Dict>(&v_)) return d->get(key);
    return Value();
}
const Value Value::get(std::string_view key) const {
    if (auto* d = std::get_if<Dict>(&v_)) return d->get(key);
    return Value();
}

bool Value::same(const Value& other) const {
    if (auto* l = if_list()) return other.if_list() && l->same(*other.if_list());
    if (auto* d = if_dict()) return other.if_dict() && d->same(*other.if_dict());
    return *this == other;
}

Value Value::deep_copy() const {
    if (auto* l = if_list()) return Value(l->deep_copy());
    if (auto* d = if_dict()) return Value(d->deep_copy());
    return *this;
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
    if (a.index() == 0 && b.index() == 0) return std::get<0>(a) == std::get<0>(b);
    if (a.index() == 1 && b.index() == 1) return std::get<1>(a) == std::get<1>(b);
    const std::int64_t i = a.index() == 0 ? std::get<0>(a) : std::get<0>(b);
    const double d = a.index() == 1 ? std::get<1>(a) : std::get<1>(b);
    // Exact comparison: a double equals an integer only when it is that integer.
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    return static_cast<std::int64_t>(d) == i;
}
} // namespace

bool operator==(const Value& a, const Value& b) {
    auto na = numeric(a), nb = numeric(b);
    if (na || nb) return na && nb && numbers_equal(*na, *nb);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Value::Type::Null: return true;
        case Value::Type::String: return a.as_string() == b.as_string();
        case Value::Type::List: {
            const List& x = *a.if_list();
            const List& y = *b.if_list();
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
            for (auto [k, v] : x) {
                const Value* w = y.find(k);
                if (!w || !(v == *w)) return false;
            }
            return true;
        }
        default: return false;
    }
}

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
