// Typed handles on the live application state.
//
// The window keeps the state it draws as records (records.h): the account's
// state, its conversations, their messages and what those carry. Its
// components, the turn road and the saves all reach them through handles: a
// `Ref<R>` shares one record, so a change made through one handle is seen by
// every other, a `RefList<S>` shares one list of records and a `RefMap<S>` one
// keyed collection of them (the agents' session records). They are read
// and changed through the fields of the record type, never through a key
// written by hand:
//
//     if (message.get(&Message::_running).value_or(false)) draw_spinner();
//     message.set(&Message::content, text);
//     for (ActivityRowRef row : message.rows(&Message::codex_events)) ...
//
// The field's stored key comes from the one key table (schema.h), so a
// search for `Message::content` finds the record, its key and every reader.
// A read is of the field's type: `get` gives the field (`std::optional<
// std::string>`, the `Number` that keeps 1 and 1.0 apart, ...), `rows` a
// list's records; a value of another kind that a document stored under the
// field's key is none of them and stays as it is (kept beside the record)
// until the field is set. The forgiving forms the program always drew with
// stay beside them (`text` is the value as shown, `flag` its truth). A write
// takes a value of the field's kind only: storing a text in a number field
// does not compile. The stored value as it is (`raw`) is there for the fields
// whose content is open (metadata, media context, an agent's payloads, the
// parsed content of a document).
//
// A handle made from a tree (`Ref(tree)`, `Ref::of`, `RefList(list)`, `RefMap(map)`) is a
// record of its own, read from that tree; `tree()` writes a record out as a
// tree of its own. Every change through a handle stamps its record (or
// list), which is how a save knows which messages to write anew.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/codec.h"
#include "pavo_state/records.h"
#include "pavo_state/schema.h"

namespace pavo_state {

template <class R>
class Ref;
template <class S>
class RefList;
template <class S>
class RefMap;

namespace refs_detail {

template <class T>
struct is_record_list : std::false_type {};
template <class S>
struct is_record_list<Rows<S>> : std::true_type {};
// Whether V is the handle on the record a field of type T holds.
template <class T, class V>
struct is_record_handle : std::false_type {};
template <class S>
struct is_record_handle<Nested<S>, Ref<S>> : std::true_type {};

// The handle on an entry of a keyed collection: a record's `Ref`, or for a
// group of records by key, a `RefMap` of its own.
template <class S>
struct entry_handle {
    using type = Ref<S>;
};
template <class S>
struct entry_handle<KeyedGroup<S>> {
    using type = RefMap<S>;
};

// A field whose content is open: its stored value is handed out as it is.
template <class T>
constexpr bool is_open = std::is_same_v<T, pavo_base::Value> || std::is_same_v<T, pavo_base::Dict> ||
                         std::is_same_v<T, std::vector<pavo_base::Dict>>;

template <class V>
constexpr bool is_plain_number = std::is_arithmetic_v<V> && !std::is_same_v<V, bool> && !std::is_same_v<V, char>;

// Whether a value of type V may be stored in a field of type T.
template <class T, class V>
constexpr bool fits() {
    using pavo_base::Dict;
    if constexpr (std::is_same_v<T, pavo_base::Value>) return std::is_constructible_v<pavo_base::Value, V>;
    else if constexpr (std::is_same_v<T, std::string>) return std::is_convertible_v<V, std::string_view>;
    else if constexpr (std::is_same_v<T, TextOrNull>)
        return std::is_convertible_v<V, std::string_view> || std::is_same_v<V, TextOrNull> ||
               std::is_same_v<V, std::nullopt_t>;
    else if constexpr (std::is_same_v<T, bool>) return std::is_same_v<V, bool>;
    else if constexpr (std::is_same_v<T, Number>) return is_plain_number<V> || std::is_same_v<V, Number>;
    else if constexpr (std::is_same_v<T, Dict>) return std::is_same_v<V, Dict>;
    else if constexpr (std::is_same_v<T, TokenCount>)
        return std::is_same_v<V, Dict> || std::is_same_v<V, TokenCount> || std::is_same_v<V, Number> ||
               is_plain_number<V> || std::is_convertible_v<V, std::string_view>;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return std::is_same_v<V, std::vector<std::string>>;
    else if constexpr (std::is_same_v<T, std::vector<Dict>>) return std::is_same_v<V, std::vector<Dict>>;
    else if constexpr (is_record_list<T>::value)
        return std::is_same_v<V, RefList<std::remove_cvref_t<decltype(*std::declval<T>().begin())>>>;
    else if constexpr (is_keyed<T>::value) return std::is_same_v<V, RefMap<typename T::record_type>>;
    else if constexpr (is_nested<T>::value)
        return std::is_same_v<V, typename T::record_type> || std::is_same_v<V, Ref<typename T::record_type>>;
    else return false;
}

template <class V>
Number number_from(const V& v) {
    if constexpr (std::is_same_v<V, Number>) return v;
    else if constexpr (std::is_integral_v<V>) return Number(static_cast<std::int64_t>(v));
    else return Number(static_cast<double>(v));
}

// A value of type V as the field type T holds it.
template <class T, class V>
T field_value(V&& v) {
    using D = std::decay_t<V>;
    if constexpr (std::is_same_v<T, std::string>) return std::string(std::string_view(v));
    else if constexpr (std::is_same_v<T, TextOrNull>) {
        if constexpr (std::is_same_v<D, TextOrNull>) return v;
        else if constexpr (std::is_same_v<D, std::nullopt_t>) return T();
        else return T(std::string(std::string_view(v)));
    } else if constexpr (std::is_same_v<T, Number>) return number_from(v);
    else if constexpr (std::is_same_v<T, pavo_base::Value>) return pavo_base::Value(std::forward<V>(v));
    else if constexpr (std::is_same_v<T, TokenCount>) {
        if constexpr (std::is_same_v<D, TokenCount>) return v;
        else if constexpr (std::is_same_v<D, pavo_base::Dict>) return TokenCount(v);
        else if constexpr (std::is_same_v<D, Number> || is_plain_number<D>) return TokenCount(number_from(v));
        else return TokenCount(std::string(std::string_view(v)));
    } else if constexpr (is_record_list<T>::value) return v.rows();
    else if constexpr (is_keyed<T>::value) return v.keyed();
    else if constexpr (is_nested<T>::value) return T(typename T::record_type(std::forward<V>(v)));
    else return T(std::forward<V>(v));
}

inline pavo_base::Value stored(const Number& n) {
    return n.is_integer() ? pavo_base::Value(std::get<std::int64_t>(n.value))
                          : pavo_base::Value(std::get<double>(n.value));
}
inline pavo_base::Value stored(const TokenCount& count) {
    if (const Number* n = std::get_if<Number>(&count)) return stored(*n);
    if (const std::string* s = std::get_if<std::string>(&count)) return pavo_base::Value(*s);
    return pavo_base::Value(std::get<pavo_base::Dict>(count));
}
inline pavo_base::Value stored(const TextOrNull& text) {
    return text ? pavo_base::Value(*text) : pavo_base::Value();
}
template <class S>
pavo_base::Value stored(const Nested<S>& nested) {
    return pavo_base::Value(to_tree(*nested));
}
inline pavo_base::Value stored(const std::vector<std::string>& texts) {
    pavo_base::List list;
    for (const std::string& t : texts) list.push_back(pavo_base::Value(t));
    return pavo_base::Value(std::move(list));
}
inline pavo_base::Value stored(const std::vector<pavo_base::Dict>& maps) {
    pavo_base::List list;
    for (const pavo_base::Dict& d : maps) list.push_back(pavo_base::Value(d));
    return pavo_base::Value(std::move(list));
}
template <class S>
pavo_base::Value stored(const Rows<S>& rows) {
    pavo_base::List list;
    for (const S& r : rows) list.push_back(r.kept.not_a_record ? *r.kept.not_a_record : pavo_base::Value(to_tree(r)));
    return pavo_base::Value(std::move(list));
}
template <class S>
pavo_base::Value stored(const Keyed<S>& keyed) {
    return pavo_base::Value(keyed_tree(keyed));
}
template <class S>
pavo_base::Value stored(const RefList<S>& records) {
    return pavo_base::Value(records.list());
}
template <class V>
requires std::is_constructible_v<pavo_base::Value, V> pavo_base::Value stored(V&& value) {
    return pavo_base::Value(std::forward<V>(value));
}

// The kind a field's value is stored as.
template <class T>
pavo_base::Value::Type kind_of(const T& v) {
    using Type = pavo_base::Value::Type;
    if constexpr (std::is_same_v<T, std::string>) return Type::String;
    else if constexpr (std::is_same_v<T, TextOrNull>) return v ? Type::String : Type::Null;
    else if constexpr (is_nested<T>::value) return Type::Dict;
    else if constexpr (std::is_same_v<T, bool>) return Type::Bool;
    else if constexpr (std::is_same_v<T, Number>) return v.is_integer() ? Type::Int : Type::Double;
    else if constexpr (std::is_same_v<T, pavo_base::Dict> || is_keyed<T>::value) return Type::Dict;
    else if constexpr (std::is_same_v<T, pavo_base::Value>) return v.type();
    else if constexpr (std::is_same_v<T, TokenCount>) return stored(v).type();
    else return Type::List;
}

// The value's truth as the tree's readers took it.
template <class T>
bool truth_of(const T& v) {
    if constexpr (std::is_same_v<T, std::string>) return !v.empty();
    else if constexpr (std::is_same_v<T, TextOrNull>) return v && !v->empty();
    else if constexpr (is_nested<T>::value) return !to_tree(*v).empty();
    else if constexpr (std::is_same_v<T, bool>) return v;
    else if constexpr (std::is_same_v<T, Number>) return v.as_double() != 0;
    else if constexpr (std::is_same_v<T, pavo_base::Dict>) return !v.empty();
    else if constexpr (std::is_same_v<T, pavo_base::Value>) return pavo_base::truthy(v);
    else if constexpr (std::is_same_v<T, TokenCount>) return pavo_base::truthy(stored(v));
    else return !v.empty();
}

// An open value handed out: a copy, so that changing it changes no record.
template <class T>
T handed_out(const T& v) {
    if constexpr (std::is_same_v<T, pavo_base::Dict> || std::is_same_v<T, pavo_base::Value>) return v.deep_copy();
    else if constexpr (std::is_same_v<T, TokenCount>) {
        if (const pavo_base::Dict* d = std::get_if<pavo_base::Dict>(&v)) return TokenCount(d->deep_copy());
        return v;
    } else if constexpr (std::is_same_v<T, std::vector<pavo_base::Dict>>) {
        std::vector<pavo_base::Dict> out;
        out.reserve(v.size());
        for (const pavo_base::Dict& d : v) out.push_back(d.deep_copy());
        return out;
    } else if constexpr (is_keyed<T>::value) return deep_copy_keyed(v);
    else if constexpr (is_nested<T>::value) return T(deep_copy(*v));
    else return v;
}

// The stored value as a T when it is of that kind (the codec's rule), else nullopt.
template <class T>
std::optional<T> read_as(const pavo_base::Value& v) {
    using pavo_base::Dict;
    if constexpr (std::is_same_v<T, std::string>) {
        if (const std::string* s = v.if_string()) return *s;
    } else if constexpr (std::is_same_v<T, TextOrNull>) {
        if (v.is_null()) return T();
        if (const std::string* s = v.if_string()) return T(*s);
    } else if constexpr (is_nested<T>::value) {
        if (const Dict* d = v.if_dict()) return T(from_tree<typename T::record_type>(d->deep_copy()));
    } else if constexpr (std::is_same_v<T, bool>) {
        if (v.is_bool()) return v.as_bool();
    } else if constexpr (std::is_same_v<T, Number>) {
        if (v.is_int()) return Number(v.as_int());
        if (v.is_double()) return Number(v.as_double());
    } else if constexpr (std::is_same_v<T, Dict>) {
        if (const Dict* d = v.if_dict()) return *d;
    } else if constexpr (std::is_same_v<T, pavo_base::Value>) {
        return v;
    } else if constexpr (std::is_same_v<T, TokenCount>) {
        if (v.is_int()) return TokenCount(Number(v.as_int()));
        if (v.is_double()) return TokenCount(Number(v.as_double()));
        if (const std::string* s = v.if_string()) return TokenCount(*s);
        if (const Dict* d = v.if_dict()) return TokenCount(*d);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        const pavo_base::List* list = v.if_list();
        if (!list) return std::nullopt;
        std::vector<std::string> out;
        out.reserve(list->size());
        for (const pavo_base::Value& e : *list) {
            const std::string* s = e.if_string();
            if (!s) return std::nullopt;
            out.push_back(*s);
        }
        return out;
    } else if constexpr (std::is_same_v<T, std::vector<Dict>>) {
        const pavo_base::List* list = v.if_list();
        if (!list) return std::nullopt;
        std::vector<Dict> out;
        out.reserve(list->size());
        for (const pavo_base::Value& e : *list) {
            const Dict* d = e.if_dict();
            if (!d) return std::nullopt;
            out.push_back(*d);
        }
        return out;
    }
    return std::nullopt;
}

// Whether `key` is the stored key of a field of R.
template <class R>
constexpr bool names_field(std::string_view key) {
    return std::apply([&](const auto&... field) { return ((field.key == key) || ...); }, schema::Of<R>::fields);
}

// The number of a record field in the key table.
template <class R, class T>
constexpr int index_of(std::optional<T> R::*member) {
    int found = -1, i = 0;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    if constexpr (std::is_same_v<decltype(field.member), std::optional<T> R::*>)
                        if (found < 0 && field.member == member) found = i;
                    ++i;
                }(),
                ...);
        },
        schema::Of<R>::fields);
    return found;
}

// Calls `each(member)` with the field stored under `key`; false when none is.
template <class R, class Each>
bool with_field(std::string_view key, Each&& each) {
    bool found = false;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    if (!found && field.key == key) {
                        found = true;
                        each(field.member);
                    }
                }(),
                ...);
        },
        schema::Of<R>::fields);
    return found;
}

// The places of a record's keys as a handle changes them, as a tree keeps
// its keys: a key set afresh goes last, a key set again keeps its place, a
// key erased and set again goes last.
struct Places {
    Kept& kept;
    std::size_t field_count;

    // Whether the field has a place: read there, set since, or a value of
    // another kind kept under its key.
    bool has(int field) const {
        if (kept.order.empty()) return kept.read.test(static_cast<std::size_t>(field));
        for (std::uint16_t slot : kept.order) {
            if (slot == field) return true;
            // A value of another kind stood there: the field is written at its place.
            if (slot >= Kept::kMember && kept.members[slot - Kept::kMember].field == field) return true;
        }
        return false;
    }
    // The field gets the last place when it has none.
    void give(int field) {
        if (has(field)) return;
        spell_out();
        kept.order.push_back(static_cast<std::uint16_t>(field));
    }
    // The field and a value of another kind under its key lose their places.
    void take(int field) {
        if (kept.order.empty()) {
            kept.read.reset(static_cast<std::size_t>(field));
            return;
        }
        std::erase_if(kept.order, [&](std::uint16_t slot) {
            return slot == field || (slot >= Kept::kMember && kept.members[slot - Kept::kMember].field == field);
        });
    }
    // A kept member (a key no field names, or a value of another kind under
    // a field's key) added last.
    void add(std::string key, pavo_base::Value value, int field) {
        spell_out();
        kept.order.push_back(static_cast<std::uint16_t>(Kept::kMember + kept.members.size()));
        kept.members.push_back({std::move(key), std::move(value), field, false});
    }

private:
    // The keys read in declaration order, spelled out as an order of their own.
    void spell_out() {
        if (!kept.order.empty()) return;
        for (std::size_t i = 0; i < field_count; ++i)
            if (kept.read.test(i)) kept.order.push_back(static_cast<std::uint16_t>(i));
        kept.read.reset();
    }
};

} // namespace refs_detail

// The number an open value holds (an integer stays an integer), else nullopt.
inline std::optional<Number> number_of(const pavo_base::Value& v) {
    return refs_detail::read_as<Number>(v);
}
// The flag an open value holds, else nullopt.
inline std::optional<bool> flag_of(const pavo_base::Value& v) {
    return refs_detail::read_as<bool>(v);
}

// A number as the tree stores it (an integer stays an integer).
inline pavo_base::Value value_of(const Number& n) {
    return refs_detail::stored(n);
}

// The stored key of a record field.
template <class R, class T>
constexpr std::string_view key_of(std::optional<T> R::*member) {
    std::string_view found;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    if constexpr (std::is_same_v<decltype(field.member), std::optional<T> R::*>)
                        if (found.empty() && field.member == member) found = field.key;
                }(),
                ...);
        },
        schema::Of<R>::fields);
    return found;
}

// The record elements of a list field, as Refs (an element that is no map
// is skipped, as every reader of the tree did).
template <class S>
class RefList {
public:
    RefList() = default;
    // A list of records of its own, read from the tree `list`.
    explicit RefList(const pavo_base::List& list) : present_(true) {
        rows_.reserve(list.size());
        for (const pavo_base::Value& v : list) {
            if (const pavo_base::Dict* d = v.if_dict()) {
                rows_.push_back(from_tree<S>(d->deep_copy()));
            } else {
                S odd;
                odd.kept.not_a_record = v.deep_copy();
                rows_.push_back(std::move(odd));
            }
        }
    }
    // The handle on a list of records itself.
    explicit RefList(Rows<S> rows) : rows_(std::move(rows)), present_(true) {}

    class iterator {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = Ref<S>;
        iterator() = default;
        iterator(const typename Rows<S>::Items* items, std::size_t at) : items_(items), at_(at) { skip(); }
        Ref<S> operator*() const;
        iterator& operator++() {
            ++at_;
            skip();
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }

    private:
        void skip() {
            while (items_ && at_ < items_->size() && (*items_)[at_]->kept.not_a_record) ++at_;
        }
        const typename Rows<S>::Items* items_ = nullptr;
        std::size_t at_ = 0;
    };

    iterator begin() const { return present_ ? iterator(&rows_.items(), 0) : iterator(); }
    iterator end() const { return present_ ? iterator(&rows_.items(), rows_.size()) : iterator(); }
    // False when the field is missing or no list.
    bool present() const { return present_; }
    // The number of elements, records or not (what the tree's readers counted).
    std::size_t size() const { return present_ ? rows_.size() : 0; }
    bool empty() const { return size() == 0; }
    // The element at `index` when it is a record, else an empty Ref.
    Ref<S> at(std::size_t index) const;
    // The last record element, else an empty Ref.
    Ref<S> last() const;
    // The first record whose text field shows `value` (`Ref::text`), else an empty Ref.
    Ref<S> find(std::optional<std::string> S::*field, std::string_view value) const;
    // Appends a record and returns its handle.
    Ref<S> append(Ref<S> record);
    // Puts a record at `index` (past the end: appended) and returns its handle.
    Ref<S> insert(std::size_t index, Ref<S> record);
    // Takes out the element at `index`, record or not.
    void erase(std::size_t index);
    // Takes out every record for which `drop(record)` holds (an element that
    // is no record stays); the number taken out.
    template <class P>
    std::size_t erase_if(P drop);
    // Keeps the last `count` elements.
    void keep_last(std::size_t count);
    // Every record element, in order.
    std::vector<Ref<S>> records() const;
    // The newest record for which `holds(record)` is true, looked for from the
    // end (a long conversation is not walked when its last messages answer);
    // an empty Ref when none.
    template <class P>
    Ref<S> last_where(P holds) const;
    // The list written out as a tree of its own (the web page, an agent's
    // request): a copy, changing it changes no record.
    pavo_base::List list() const;
    // A new list of this one's elements but the records for which
    // `drop(record)` holds (an element that is no record stays); the records
    // are shared with this list, not copied, and this list is left as it is.
    template <class P>
    RefList without(P drop) const;
    // The element at `index` in the text it shows (a record's or not); "" past the end.
    std::string text_at(std::size_t index) const;
    // A new empty list of records, no record's field yet (`Ref::set` stores it).
    static RefList make() { return RefList(Rows<S>()); }
    // An address naming the list itself while it lives (every handle on one
    // list gives the same; null for no list): the key of a side index kept
    // beside a list, never a way into it.
    const void* identity() const { return present_ ? static_cast<const void*>(rows_.body().get()) : nullptr; }
    // The list itself, for storing it in a record's field.
    const Rows<S>& rows() const { return rows_; }

private:
    void touch() const { rows_.body()->changed = next_stamp(); }
    Rows<S> rows_;
    bool present_ = false;
};

// The records of a keyed collection field (records.h `Keyed`), by key, in
// the order stored: a record's handle is a `Ref`, a group's (the records of
// one conversation, by agent) a `RefMap` of its own. A value under a key that
// is no map is none of them and stays as it is, until a record is made there.
template <class S>
class RefMap {
public:
    using Handle = typename refs_detail::entry_handle<S>::type;

    RefMap() = default;
    // A collection of its own, read from the tree `map`.
    explicit RefMap(const pavo_base::Dict& map) : keyed_(keyed_from_tree<S>(map)), present_(true) {}
    // The handle on a keyed collection itself.
    explicit RefMap(Keyed<S> keyed) : keyed_(std::move(keyed)), present_(true) {}
    // A new empty collection, no record's field yet (`Ref::set` stores it).
    static RefMap make() { return RefMap(Keyed<S>()); }

    // False when the field is missing or no map.
    bool present() const { return present_; }
    explicit operator bool() const { return present_; }
    // The number of keys, records or not.
    std::size_t size() const { return present_ ? keyed_.size() : 0; }
    bool empty() const { return size() == 0; }
    // Whether a value is stored under `key`, a record or not.
    bool contains(std::string_view key) const { return present_ && keyed_.find(key); }
    // The keys in their order.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        if (present_)
            for (const auto& e : keyed_) out.push_back(e.key);
        return out;
    }
    // The record under `key`; an empty handle when there is none or the value is no map.
    Handle find(std::string_view key) const {
        const auto* e = present_ ? keyed_.find(key) : nullptr;
        return e ? handle(e->record) : Handle();
    }
    // The record under `key`, made when there is none (its key goes last) or
    // the value there is no map (the record takes its place).
    Handle ensure(std::string_view key) {
        if (!present_) return {};
        if (auto* e = keyed_.find(key)) {
            if (e->record->kept.not_a_record) {
                e->record = std::make_shared<S>();
                touch();
            }
            return handle(e->record);
        }
        keyed_.emplace_back(std::string(key));
        touch();
        return handle(keyed_.items().back().record);
    }
    // Takes out the value under `key`, record or not; false when there is none.
    bool erase(std::string_view key) {
        if (!present_ || !keyed_.erase(key)) return false;
        touch();
        return true;
    }
    // Calls `each(key, handle)` on every record, in order.
    template <class F>
    void for_each(F&& each) const {
        if (!present_) return;
        for (const auto& e : keyed_)
            if (!e.record->kept.not_a_record) each(std::string_view(e.key), handle(e.record));
    }
    // True when both are handles on the same collection.
    bool same(const RefMap& other) const { return present_ && other.present_ && keyed_.body() == other.keyed_.body(); }
    // The collection written out as a tree of its own: a copy.
    pavo_base::Dict tree() const { return present_ ? keyed_tree(keyed_) : pavo_base::Dict(); }
    // An independent copy: a change to either is not seen by the other.
    RefMap copy() const { return present_ ? RefMap(deep_copy_keyed(keyed_)) : RefMap(); }
    // The collection itself, for storing it in a record's field.
    const Keyed<S>& keyed() const { return keyed_; }

private:
    static Handle handle(const std::shared_ptr<S>& record);
    void touch() const { keyed_.body()->changed = next_stamp(); }
    Keyed<S> keyed_;
    bool present_ = false;
};

template <class R>
class Ref {
public:
    // No record: every field reads as missing and a change is ignored.
    Ref() = default;
    // A record of its own, read from the tree `record`: a change through the
    // handle is not seen in `record`, nor the other way round.
    explicit Ref(const pavo_base::Dict& record) : rec_(std::make_shared<R>(from_tree<R>(record.deep_copy()))) {}
    // The handle on a record itself.
    explicit Ref(std::shared_ptr<R> record) : rec_(std::move(record)) {}
    // The record a value holds, as a record of its own: empty when it is no map.
    static Ref of(const pavo_base::Value& value) {
        const pavo_base::Dict* d = value.if_dict();
        return d ? Ref(*d) : Ref();
    }
    // The record of a tree just parsed or built: the same as `Ref(tree)` (the
    // tree's parts may still be shared with others, so it is read, not taken).
    static Ref adopt(pavo_base::Dict&& record) { return Ref(record); }
    // A new record with no field set.
    static Ref make() { return Ref(std::make_shared<R>()); }

    explicit operator bool() const { return rec_ != nullptr; }
    // True when both are handles on the same record.
    bool same(const Ref& other) const { return rec_ && rec_ == other.rec_; }
    // The record written out as a tree of its own (the web page's bridge, an
    // agent's request): a copy, changing it changes no record.
    pavo_base::Dict tree() const { return rec_ ? to_tree(*rec_) : pavo_base::Dict(); }
    // The record itself, to read it whole (a save); nullptr for no record.
    const R* record() const { return rec_.get(); }

    // ---- reading ---------------------------------------------------------

    template <class T>
    bool has(std::optional<T> R::*field) const {
        return rec_ && ((*rec_).*field || other_kind(field));
    }
    // The field, when the record holds one (an open value as a copy); a
    // value of another kind under its key is none (it stays as it is).
    template <class T>
    requires(!refs_detail::is_record_list<T>::value && !is_keyed<T>::value &&
             !is_nested<T>::value) std::optional<T> get(std::optional<T> R::*field)
    const {
        if (!rec_ || !((*rec_).*field)) return std::nullopt;
        return refs_detail::handed_out(*((*rec_).*field));
    }
    // The stored value of an open field as it is (a copy); null when missing.
    template <class T>
    requires refs_detail::is_open<T> pavo_base::Value raw(std::optional<T> R::*field)
    const {
        if (!rec_) return {};
        if (const auto& v = (*rec_).*field) return refs_detail::stored(*v).deep_copy();
        const pavo_base::Value* k = other_kind(field);
        return k ? k->deep_copy() : pavo_base::Value();
    }
    // The kind of the stored value (Null when missing), for the readers that
    // take a value of another kind in a form of their own.
    template <class T>
    pavo_base::Value::Type stored_kind(std::optional<T> R::*field) const {
        if (!rec_) return pavo_base::Value::Type::Null;
        if (const auto& v = (*rec_).*field) return refs_detail::kind_of(*v);
        const pavo_base::Value* k = other_kind(field);
        return k ? k->type() : pavo_base::Value::Type::Null;
    }
    // The value as shown: "" for a missing or false value, else its text form.
    template <class T>
    std::string text(std::optional<T> R::*field) const {
        if (!rec_) return {};
        if (const auto& v = (*rec_).*field) {
            if constexpr (std::is_same_v<T, std::string>) return *v;
            else return pavo_base::text_form(refs_detail::stored(*v));
        }
        const pavo_base::Value* k = other_kind(field);
        return k ? pavo_base::text_form(*k) : std::string();
    }
    // The text when the field holds one, else nullptr.
    const std::string* string(std::optional<std::string> R::*field) const {
        if (!rec_ || !((*rec_).*field)) return nullptr;
        return &*((*rec_).*field);
    }
    // The value's truth (a missing value is false).
    template <class T>
    bool flag(std::optional<T> R::*field) const {
        if (!rec_) return false;
        if (const auto& v = (*rec_).*field) return refs_detail::truth_of(*v);
        const pavo_base::Value* k = other_kind(field);
        return k && pavo_base::truthy(*k);
    }
    // The number when the stored value is one (a bool is none).
    std::optional<double> number(std::optional<Number> R::*field) const {
        if (!rec_) return std::nullopt;
        if (const auto& v = (*rec_).*field) return v->as_double();
        const pavo_base::Value* k = other_kind(field);
        if (!k || !k->is_number()) return std::nullopt;
        return k->as_double();
    }
    // An open map field (metadata, media context...), or nullptr. The
    // changing form stamps the record: change the map before the next save.
    const pavo_base::Dict* open(std::optional<pavo_base::Dict> R::*field) const {
        if (!rec_ || !((*rec_).*field)) return nullptr;
        return &*((*rec_).*field);
    }
    pavo_base::Dict* open(std::optional<pavo_base::Dict> R::*field) {
        if (!rec_ || !((*rec_).*field)) return nullptr;
        touch();
        return &*((*rec_).*field);
    }
    // The texts of a list-of-texts field (elements that are no text skipped).
    std::vector<std::string> texts(std::optional<std::vector<std::string>> R::*field) const {
        if (!rec_) return {};
        if (const auto& v = (*rec_).*field) return *v;
        std::vector<std::string> out;
        if (const pavo_base::Value* k = other_kind(field))
            if (const pavo_base::List* l = k->if_list())
                for (const pavo_base::Value& e : *l)
                    if (const std::string* s = e.if_string()) out.push_back(*s);
        return out;
    }
    // Every element of a list-of-texts field as shown: a text as it is, another in its text form.
    std::vector<std::string> shown_texts(std::optional<std::vector<std::string>> R::*field) const {
        if (!rec_) return {};
        if (const auto& v = (*rec_).*field) return *v;
        std::vector<std::string> out;
        if (const pavo_base::Value* k = other_kind(field))
            if (const pavo_base::List* l = k->if_list())
                for (const pavo_base::Value& e : *l)
                    out.push_back(e.is_string() ? e.as_string() : pavo_base::text_form(e));
        return out;
    }
    // The records of a list-of-records field.
    template <class S>
    RefList<S> rows(std::optional<Rows<S>> R::*field) const {
        if (!rec_ || !((*rec_).*field)) return {};
        return RefList<S>(*((*rec_).*field));
    }

    // The records of a keyed collection field.
    template <class S>
    RefMap<S> map(std::optional<Keyed<S>> R::*field) const {
        if (!rec_ || !((*rec_).*field)) return {};
        return RefMap<S>(*((*rec_).*field));
    }

    // The record a record field holds, shared: a change through it is this
    // record's too (its save writes it). Empty when the field is missing or
    // its stored value is no map.
    template <class S>
    Ref<S> record(std::optional<Nested<S>> R::*field) const {
        if (!rec_ || !((*rec_).*field)) return {};
        return Ref<S>(((*rec_).*field)->shared());
    }

    // The record a list-of-records field holds in place of a list (an older
    // writer's single item), as a record of its own; else an empty Ref.
    template <class S>
    Ref<S> single(std::optional<Rows<S>> R::*field) const {
        const pavo_base::Value* k = rec_ ? other_kind(field) : nullptr;
        return k ? Ref<S>::of(*k) : Ref<S>();
    }

    // An independent copy of the record: a change to either is not seen by the other.
    Ref copy() const { return rec_ ? Ref(std::make_shared<R>(deep_copy(*rec_))) : Ref(); }

    // ---- changing --------------------------------------------------------

    // Every field and kept member `other` stores set here to its value (a
    // key both have keeps its place here); the rest stay as they are. As in
    // a tree, a list of records and an open map are then the same in both
    // (the conversations a host shares with the window, say).
    void update_from(const Ref& other) {
        if (!rec_ || !other.rec_ || same(other)) return;
        // The keys in the order `other` writes them: its fields stand there
        // empty, so that its values (a long history) are not written out.
        R keys;
        keys.kept = other.rec_->kept;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        if ((*other.rec_).*(f.member)) (keys.*(f.member)).emplace();
                    }(),
                    ...);
            },
            schema::Of<R>::fields);
        for (const auto& [key, value] : to_tree(keys)) {
            bool taken = false;
            refs_detail::with_field<R>(key, [&](auto member) {
                if (const auto& v = (*other.rec_).*member) {
                    (*rec_).*member = v;
                    placed(member);
                    taken = true;
                }
            });
            if (!taken) put_value(key, value);
        }
        touch();
    }
    // The record made to hold what `other` holds, and nothing else, while
    // staying the record every holder of it sees.
    void assign_from(const Ref& other) {
        if (!rec_ || !other.rec_ || same(other)) return;
        R fresh = deep_copy(*other.rec_);
        fresh.kept.saved.reset();
        *rec_ = std::move(fresh);
        touch();
    }
    // Appends one open map to a list-of-maps field (made a list when it is missing or none).
    void append_open(std::optional<std::vector<pavo_base::Dict>> R::*field, pavo_base::Dict entry) {
        if (!rec_) return;
        made(field)->push_back(std::move(entry));
        touch();
    }

    // Sets a field to a value of its kind; an existing key keeps its place.
    template <class T, class V>
    requires(refs_detail::fits<T, std::decay_t<V>>()) void set(std::optional<T> R::*field, V&& value) {
        if (!rec_) return;
        if constexpr (refs_detail::is_record_handle<T, std::decay_t<V>>::value) {
            // The record itself, shared with the handle.
            if (!value.rec_) return erase(field);
            (*rec_).*field = T(value.rec_);
        } else {
            (*rec_).*field = refs_detail::field_value<T>(std::forward<V>(value));
        }
        placed(field);
        touch();
    }
    // Sets a field when `value` holds one, else removes it.
    template <class T>
    void set_or_erase(std::optional<T> R::*field, const std::optional<T>& value) {
        if (value) set(field, *value);
        else erase(field);
    }
    // One field set to another's stored value, whatever its kind (missing: removed).
    template <class T>
    void copy_from(std::optional<T> R::*field, std::optional<T> R::*source) {
        if (!rec_ || field == source) return;
        copy_value(field, *rec_, source);
    }
    // The field as `from` stores it, whatever its kind (missing there: removed here).
    template <class T>
    void copy(std::optional<T> R::*field, const Ref& from) {
        if (!rec_ || same(from)) return;
        if (!from.rec_) erase(field);
        else copy_value(field, *from.rec_, field);
    }
    template <class T>
    void erase(std::optional<T> R::*field) {
        if (!rec_) return;
        ((*rec_).*field).reset();
        forget_other_kind(field);
        places().take(refs_detail::index_of(field));
        touch();
    }
    // The field's list of records, made empty when it is missing or no list.
    template <class S>
    RefList<S> ensure_rows(std::optional<Rows<S>> R::*field) {
        if (!rec_) return {};
        return RefList<S>(*made(field));
    }
    // The field's record, made empty when it is missing or no map (the record
    // takes the place of a value of another kind).
    template <class S>
    Ref<S> ensure_record(std::optional<Nested<S>> R::*field) {
        if (!rec_) return {};
        return Ref<S>(made(field)->shared());
    }
    // The field's keyed collection, made empty when it is missing or no map.
    template <class S>
    RefMap<S> ensure_map(std::optional<Keyed<S>> R::*field) {
        if (!rec_) return {};
        return RefMap<S>(*made(field));
    }
    // The field's records, read from the list of their trees.
    template <class S>
    void set_rows(std::optional<Rows<S>> R::*field, const pavo_base::List& records) {
        set(field, RefList<S>(records));
    }
    // Adds `text` to a list-of-texts field, or takes it out when it is there
    // (an element that is no text is kept in the text it shows); true when
    // the list holds it afterwards.
    bool toggle_text(std::optional<std::vector<std::string>> R::*field, const std::string& text) {
        std::vector<std::string> texts = shown_texts(field);
        const auto it = std::find(texts.begin(), texts.end(), text);
        const bool added = it == texts.end();
        if (added) texts.push_back(text);
        else texts.erase(it);
        set(field, texts);
        return added;
    }
    // The field set to an empty list of records.
    template <class S>
    RefList<S> reset_rows(std::optional<Rows<S>> R::*field) {
        if (!rec_) return {};
        ((*rec_).*field).reset(); // its place stays
        return ensure_rows(field);
    }
    // The field's open map, made empty when it is missing or no map; the map
    // is the record's own (a change to it is the record's): change it before
    // the next save.
    pavo_base::Dict ensure_open(std::optional<pavo_base::Dict> R::*field) {
        if (!rec_) return {};
        auto& v = made(field);
        touch();
        return *v;
    }
    // Grows a text field by `tail` in place (a long answer is not copied on
    // every delta); a value of another kind is first taken in its text form.
    void append_text(std::optional<std::string> R::*field, std::string_view tail) {
        if (!rec_) return;
        auto& v = (*rec_).*field;
        if (!v) {
            const pavo_base::Value* k = other_kind(field);
            v = k ? pavo_base::text_form(*k) : std::string();
            placed(field);
        }
        v->append(tail);
        touch();
    }
    // The value the record keeps under a key no field of R names (a member an
    // agent gave an activity row, say), as a copy; null when missing, and for
    // a field's key.
    pavo_base::Value kept(std::string_view key) const {
        if (!rec_ || refs_detail::names_field<R>(key)) return {};
        for (const Kept::Member& m : rec_->kept.members)
            if (!m.erased && m.field < 0 && m.key == key) return m.value.deep_copy();
        return {};
    }
    // Grows the text under `key` as the record's writer names it (an agent's
    // name for what streams: a field's key or one of its own) by `tail`, in
    // place; a value of another kind is first taken in its text form.
    void append_to(std::string_view key, std::string_view tail) {
        if (!rec_) return;
        const bool field = refs_detail::with_field<R>(key, [&](auto member) {
            using T = typename std::remove_cvref_t<decltype((*rec_).*member)>::value_type;
            if constexpr (std::is_same_v<T, std::string>) {
                append_text(member, tail);
            } else {
                // Not a text field: the grown text stays under its key as a value of another kind.
                std::string text = this->text(member);
                text.append(tail);
                ((*rec_).*member).reset();
                put_other_kind(member, pavo_base::Value(std::move(text)));
                touch();
            }
        });
        if (field) return;
        for (Kept::Member& m : rec_->kept.members) {
            if (m.erased || m.field >= 0 || m.key != key) continue;
            std::string text = m.value.is_string() ? std::move(*m.value.if_string()) : pavo_base::text_form(m.value);
            text.append(tail);
            m.value = pavo_base::Value(std::move(text));
            touch();
            return;
        }
        put_member(std::string(key), pavo_base::Value(std::string(tail)));
        touch();
    }

private:
    template <class>
    friend class Ref;
    template <class>
    friend class RefList;

    void touch() const { rec_->kept.changed = next_stamp(); }
    // The field, made an empty value of its kind when it is missing (or held
    // a value of another kind).
    template <class T>
    std::optional<T>& made(std::optional<T> R::*field) {
        auto& v = (*rec_).*field;
        if (!v) {
            v.emplace();
            placed(field);
            touch();
        }
        return v;
    }
    refs_detail::Places places() const {
        return {rec_->kept, std::tuple_size_v<std::remove_cvref_t<decltype(schema::Of<R>::fields)>>};
    }
    // The field now holds a value of its kind: it keeps its place (a value of
    // another kind it replaces stood there) or takes the last one.
    template <class T>
    void placed(std::optional<T> R::*field) {
        const int index = refs_detail::index_of(field);
        refs_detail::Places p = places();
        const bool had = p.has(index);
        forget_other_kind(field);
        if (!had) p.give(index);
    }
    // The value of another kind a document stored under the field's key, or nullptr.
    template <class T>
    static const pavo_base::Value* other_kind_in(const R& r, std::optional<T> R::*field) {
        const int index = refs_detail::index_of(field);
        for (const Kept::Member& m : r.kept.members)
            if (!m.erased && m.field == index) return &m.value;
        return nullptr;
    }
    template <class T>
    const pavo_base::Value* other_kind(std::optional<T> R::*field) const {
        return other_kind_in(*rec_, field);
    }
    template <class T>
    void forget_other_kind(std::optional<T> R::*field) {
        const int index = refs_detail::index_of(field);
        for (Kept::Member& m : rec_->kept.members)
            if (m.field == index) m.erased = true;
    }
    template <class T>
    void put_other_kind(std::optional<T> R::*field, pavo_base::Value value) {
        const int index = refs_detail::index_of(field);
        for (Kept::Member& m : rec_->kept.members) {
            if (m.field != index) continue;
            m.value = std::move(value);
            m.erased = false;
            return;
        }
        places().add(std::string(key_of(field)), std::move(value), index);
    }
    // An unknown key set to `value` (its place kept when the record has it).
    void put_member(const std::string& key, const pavo_base::Value& value) {
        for (Kept::Member& m : rec_->kept.members) {
            if (m.field >= 0 || m.key != key) continue;
            m.value = value;
            m.erased = false;
            return;
        }
        places().add(key, value, -1);
    }
    // A key set to a value of its own (nobody else's) as a tree sets a member:
    // a field's key takes it as the field when it is of the field's kind.
    void put_value(std::string_view key, const pavo_base::Value& value) {
        const bool field = refs_detail::with_field<R>(key, [&](auto member) {
            using T = typename std::remove_cvref_t<decltype((*rec_).*member)>::value_type;
            std::optional<T> taken;
            if constexpr (refs_detail::is_record_list<T>::value) {
                using S = std::remove_cvref_t<decltype(*std::declval<T>().begin())>;
                if (const pavo_base::List* l = value.if_list()) taken = RefList<S>(*l).rows();
            } else if constexpr (is_keyed<T>::value) {
                if (const pavo_base::Dict* d = value.if_dict()) taken = RefMap<typename T::record_type>(*d).keyed();
            } else {
                taken = refs_detail::read_as<T>(value);
            }
            if (taken) {
                (*rec_).*member = std::move(taken);
                placed(member);
            } else {
                ((*rec_).*member).reset();
                put_other_kind(member, value);
            }
        });
        if (!field) put_member(std::string(key), value);
    }
    template <class T>
    void copy_value(std::optional<T> R::*field, const R& from, std::optional<T> R::*source) {
        if (const auto& v = from.*source) {
            std::optional<T> value = *v;
            if constexpr (refs_detail::is_record_list<T>::value) {
                T fresh;
                for (const auto& r : *v) fresh.push_back(deep_copy(r));
                value = std::move(fresh);
            } else {
                value = refs_detail::handed_out(*v);
            }
            (*rec_).*field = std::move(value);
            placed(field);
        } else if (const pavo_base::Value* k = other_kind_in(from, source)) {
            pavo_base::Value kind = k->deep_copy();
            ((*rec_).*field).reset();
            put_other_kind(field, std::move(kind));
        } else {
            ((*rec_).*field).reset();
            forget_other_kind(field);
            places().take(refs_detail::index_of(field));
        }
        touch();
    }

    std::shared_ptr<R> rec_;
};

template <class S>
typename RefMap<S>::Handle RefMap<S>::handle(const std::shared_ptr<S>& record) {
    if (record->kept.not_a_record) return {};
    if constexpr (is_group<S>::value) return Handle(record->records);
    else return Handle(record);
}

template <class S>
Ref<S> RefList<S>::iterator::operator*() const {
    return Ref<S>((*items_)[at_]);
}

template <class S>
Ref<S> RefList<S>::at(std::size_t index) const {
    if (!present_ || index >= rows_.size()) return {};
    const auto& r = rows_.items()[index];
    return r->kept.not_a_record ? Ref<S>() : Ref<S>(r);
}

template <class S>
Ref<S> RefList<S>::last() const {
    for (std::size_t i = size(); i > 0; --i)
        if (!rows_.items()[i - 1]->kept.not_a_record) return Ref<S>(rows_.items()[i - 1]);
    return {};
}

template <class S>
Ref<S> RefList<S>::find(std::optional<std::string> S::*field, std::string_view value) const {
    for (Ref<S> record : *this)
        if (record.text(field) == value) return record;
    return {};
}

template <class S>
Ref<S> RefList<S>::append(Ref<S> record) {
    if (!present_ || !record) return {};
    rows_.items().push_back(record.rec_);
    touch();
    return record;
}

template <class S>
Ref<S> RefList<S>::insert(std::size_t index, Ref<S> record) {
    if (!present_ || !record) return {};
    auto& items = rows_.items();
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(index, items.size())), record.rec_);
    touch();
    return record;
}

template <class S>
void RefList<S>::erase(std::size_t index) {
    if (!present_ || index >= rows_.size()) return;
    rows_.items().erase(rows_.items().begin() + static_cast<std::ptrdiff_t>(index));
    touch();
}

template <class S>
template <class P>
std::size_t RefList<S>::erase_if(P drop) {
    if (!present_) return 0;
    const std::size_t n = std::erase_if(
        rows_.items(), [&](const std::shared_ptr<S>& r) { return !r->kept.not_a_record && drop(Ref<S>(r)); });
    if (n > 0) touch();
    return n;
}

template <class S>
void RefList<S>::keep_last(std::size_t count) {
    if (!present_ || rows_.size() <= count) return;
    auto& items = rows_.items();
    items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(count));
    touch();
}

template <class S>
std::vector<Ref<S>> RefList<S>::records() const {
    std::vector<Ref<S>> out;
    for (Ref<S> r : *this) out.push_back(r);
    return out;
}

template <class S>
template <class P>
Ref<S> RefList<S>::last_where(P holds) const {
    for (std::size_t i = size(); i > 0; --i) {
        const auto& r = rows_.items()[i - 1];
        if (!r->kept.not_a_record && holds(Ref<S>(r))) return Ref<S>(r);
    }
    return {};
}

template <class S>
pavo_base::List RefList<S>::list() const {
    pavo_base::List out;
    if (!present_) return out;
    out.reserve(rows_.size());
    for (const S& r : rows_)
        out.push_back(r.kept.not_a_record ? r.kept.not_a_record->deep_copy() : pavo_base::Value(to_tree(r)));
    return out;
}

template <class S>
template <class P>
RefList<S> RefList<S>::without(P drop) const {
    if (!present_) return {};
    Rows<S> kept;
    for (const auto& r : rows_.items())
        if (r->kept.not_a_record || !drop(Ref<S>(r))) kept.items().push_back(r);
    return RefList(std::move(kept));
}

template <class S>
std::string RefList<S>::text_at(std::size_t index) const {
    if (!present_ || index >= rows_.size()) return {};
    const S& r = rows_[index];
    return pavo_base::text_form(r.kept.not_a_record ? *r.kept.not_a_record : pavo_base::Value(to_tree(r)));
}

using StateRef = Ref<AccountState>;
using SessionRef = Ref<Session>;
using MessageRef = Ref<Message>;
using AttachmentRef = Ref<Attachment>;
using MediaItemRef = Ref<MediaItem>;
using ActivityRowRef = Ref<ActivityRow>;
using RuntimeLogRef = Ref<RuntimeLogEntry>;
// An agent's own session record for one conversation, in the state's
// "agent_sessions" (conversation id, then agent id).
using AgentSessionRef = Ref<AgentSession>;
using AgentSessionsRef = RefMap<KeyedGroup<AgentSession>>;

} // namespace pavo_state
