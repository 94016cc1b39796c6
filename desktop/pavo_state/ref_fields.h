// How the typed handles (refs.h) read and write a record's fields: which
// stored values fit a field's type, how a value of another kind is kept beside
// the record, a field's stored key, and the forgiving readers of open values.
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
    } else if constexpr (is_nested<T>::value) return T(typename T::record_type(std::forward<V>(v)));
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
    if constexpr (std::is_same_v<T, pavo_base::Dict> || std::is_same_v<T, pavo_base::Value>) return v;
    else if constexpr (std::is_same_v<T, TokenCount>) {
        if (const pavo_base::Dict* d = std::get_if<pavo_base::Dict>(&v)) return TokenCount(*d);
        return v;
    } else if constexpr (std::is_same_v<T, std::vector<pavo_base::Dict>>) {
        std::vector<pavo_base::Dict> out;
        out.reserve(v.size());
        for (const pavo_base::Dict& d : v) out.push_back(d);
        return out;
    } else if constexpr (is_record_list<T>::value) {
        T out;
        out.reserve(v.size());
        for (const auto& r : v) out.push_back(copy_apart(r));
        return out;
    } else if constexpr (is_keyed<T>::value) return copy_apart(v);
    else if constexpr (is_nested<T>::value) return T(copy_apart(*v));
    else return v;
}

// A field's value for another record to hold: a list of records, a keyed
// collection or a record in a field is the same one, shared (as a tree's
// members are); any other value a copy, or moved out of `v` (`Move`).
template <bool Move = false, class T>
std::optional<T> shared_value(std::optional<T>& v) {
    if constexpr (is_record_list<T>::value || is_keyed<T>::value || is_nested<T>::value) {
        if (!v) return std::nullopt;
        return v->share();
    } else if constexpr (Move) {
        return std::move(v);
    } else {
        return v;
    }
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
        if (const Dict* d = v.if_dict()) return T(from_tree<typename T::record_type>(pavo_base::Dict(*d)));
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

// The number of a record field in the key table (its own key's entry).
template <class R, class T>
constexpr int index_of(std::optional<T> R::*member) {
    return schema::own_index(member);
}

// Calls `each(number)` for every other key the field is written under beside
// its own ("also" keys), in the key table's order.
template <class R, class T, class Each>
void for_each_also(std::optional<T> R::*member, Each&& each) {
    int i = 0;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    if constexpr (std::is_same_v<decltype(field.member), std::optional<T> R::*>)
                        if (field.member == member && field.role == schema::Role::also) each(i);
                    ++i;
                }(),
                ...);
        },
        schema::Of<R>::fields);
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

// A record made in code holds its fields in declaration order and keeps no
// order of its own. Before a handle places a key in it, the fields it holds
// take their places as if read so, and a field set afresh goes after them.
template <class R>
void adopt_made_order(R& r) {
    Kept& kept = r.kept;
    if (!kept.order.empty() || kept.read.any() || !kept.members.empty()) return;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    if ((field.role == schema::Role::own || field.role == schema::Role::also) &&
                        (r.*(field.member)).has_value())
                        kept.read.set(i);
                    ++i;
                }(),
                ...);
        },
        schema::Of<R>::fields);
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
                        if (found.empty() && field.member == member && !schema::is_alias(field.role)) found = field.key;
                }(),
                ...);
        },
        schema::Of<R>::fields);
    return found;
}

} // namespace pavo_state
