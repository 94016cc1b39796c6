// Typed handles on the live application state.
//
// The window keeps the state it draws as one shared tree (pavo_base::Dict):
// its components, the turn road and the state writer all hold parts of it,
// and a change made through one handle is seen by every other. A `Ref<R>` is
// such a handle on one record of that tree — a conversation, a message, an
// activity row — read and changed through the fields of the record type `R`
// (records.h), never through a key written by hand:
//
//     const MessageRef message = MessageRef::of(value);
//     if (message.get(&Message::_running).value_or(false)) draw_spinner();
//     message.set(&Message::content, text);
//     for (ActivityRowRef row : message.rows(&Message::codex_events)) ...
//
// The field's stored key comes from the one key table (schema.h), so a
// search for `Message::content` finds the record, its key and every reader.
// A read is of the field's type: `get` gives the stored value when it is of
// the field's kind (`std::optional<std::string>`, the `Number` that keeps 1
// and 1.0 apart, ...), `rows` a list's records; a value of another kind is
// none of them and stays as it is until it is set. The forgiving forms the
// program always drew with stay beside them (`text` is the value as shown,
// `flag` its truth). A write takes a value of the field's kind only: storing
// a text in a number field does not compile. The stored value as it is
// (`raw`) is there for the fields whose content is open (metadata, media
// context, an agent's payloads, the parsed content of a document).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/records.h"
#include "pavo_state/schema.h"

namespace pavo_state {

template <class R>
class Ref;
template <class S>
class RefList;

namespace refs_detail {

template <class T>
struct is_record_list : std::false_type {};
template <class S>
struct is_record_list<std::vector<S>>
    : std::bool_constant<!std::is_same_v<S, std::string> && !std::is_same_v<S, pavo_base::Dict>> {};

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
    else if constexpr (std::is_same_v<T, bool>) return std::is_same_v<V, bool>;
    else if constexpr (std::is_same_v<T, Number>) return is_plain_number<V> || std::is_same_v<V, Number>;
    else if constexpr (std::is_same_v<T, Dict>) return std::is_same_v<V, Dict>;
    else if constexpr (std::is_same_v<T, TokenCount>)
        return std::is_same_v<V, Dict> || std::is_same_v<V, TokenCount> || std::is_same_v<V, Number> ||
               is_plain_number<V> || std::is_convertible_v<V, std::string_view>;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return std::is_same_v<V, std::vector<std::string>>;
    else if constexpr (std::is_same_v<T, std::vector<Dict>>) return std::is_same_v<V, std::vector<Dict>>;
    else if constexpr (is_record_list<T>::value) return std::is_same_v<V, RefList<typename T::value_type>>;
    else return false;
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
inline pavo_base::Value stored(const std::vector<std::string>& texts) {
    pavo_base::List list;
    for (const std::string& t : texts) list.push_back(pavo_base::Value(t));
    return pavo_base::Value(std::move(list));
}
template <class S>
pavo_base::Value stored(const RefList<S>& records) {
    return pavo_base::Value(records.list());
}
inline pavo_base::Value stored(const std::vector<pavo_base::Dict>& maps) {
    pavo_base::List list;
    for (const pavo_base::Dict& d : maps) list.push_back(pavo_base::Value(d));
    return pavo_base::Value(std::move(list));
}
template <class V>
requires std::is_constructible_v<pavo_base::Value, V> pavo_base::Value stored(V&& value) {
    return pavo_base::Value(std::forward<V>(value));
}

// The stored value as a T when it is of that kind (the codec's rule), else nullopt.
template <class T>
std::optional<T> read_as(const pavo_base::Value& v) {
    using pavo_base::Dict;
    if constexpr (std::is_same_v<T, std::string>) {
        if (const std::string* s = v.if_string()) return *s;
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

// The record elements of a list field: each element that is a map, as a Ref
// (an element of another kind is skipped, as every reader of the tree did).
template <class S>
class RefList {
public:
    RefList() = default;
    explicit RefList(pavo_base::List list) : list_(std::move(list)), present_(true) {}

    class iterator {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = Ref<S>;
        iterator() = default;
        iterator(const pavo_base::List* list, std::size_t at) : list_(list), at_(at) { skip(); }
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
            while (list_ && at_ < list_->size() && !(*list_)[at_].is_dict()) ++at_;
        }
        const pavo_base::List* list_ = nullptr;
        std::size_t at_ = 0;
    };

    iterator begin() const { return present_ ? iterator(&list_, 0) : iterator(); }
    iterator end() const { return present_ ? iterator(&list_, list_.size()) : iterator(); }
    // False when the field is missing or no list.
    bool present() const { return present_; }
    // The number of elements, records or not (what the tree's readers counted).
    std::size_t size() const { return present_ ? list_.size() : 0; }
    bool empty() const { return size() == 0; }
    // The element at `index` when it is a record, else an empty Ref.
    Ref<S> at(std::size_t index) const;
    // The last record element, else an empty Ref.
    Ref<S> last() const;
    // The first record whose text field shows `value` (`Ref::text`), else an empty Ref.
    Ref<S> find(std::optional<std::string> S::*field, std::string_view value) const;
    // Appends a record (its tree) and returns its handle.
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
    // The list as the tree holds it, to write it out (the web page, an
    // agent's request); it is changed only through the operations above.
    const pavo_base::List& list() const { return list_; }
    // A new list of this one's elements but the records for which
    // `drop(record)` holds (an element that is no record stays); the records
    // are shared with this list, not copied, and this list is left as it is.
    template <class P>
    RefList without(P drop) const;
    // The element at `index` in the text it shows (a record's or not); "" past the end.
    std::string text_at(std::size_t index) const {
        return present_ && index < list_.size() ? pavo_base::text_form(list_[index]) : std::string();
    }
    // A new empty list of records, no record's field yet (`Ref::set` stores it).
    static RefList make() { return RefList(pavo_base::List()); }
    // An address naming the list itself while it lives (every handle on one
    // list gives the same; null for no list): the key of a side index kept
    // beside a list, never a way into it.
    const void* identity() const { return present_ ? static_cast<const void*>(&list_.items()) : nullptr; }

private:
    pavo_base::List list_;
    bool present_ = false;
};

template <class R>
class Ref {
public:
    // No record: every field reads as missing and a change is ignored.
    Ref() = default;
    explicit Ref(pavo_base::Dict record) : dict_(std::move(record)), present_(true) {}
    // The record a value holds: empty when it is no map.
    static Ref of(const pavo_base::Value& value) {
        const pavo_base::Dict* d = value.if_dict();
        return d ? Ref(*d) : Ref();
    }
    // A new record with no field set.
    static Ref make() { return Ref(pavo_base::Dict()); }

    explicit operator bool() const { return present_; }
    // True when both name the same record of the tree.
    bool same(const Ref& other) const { return present_ && other.present_ && dict_.same(other.dict_); }
    // The record's tree, to write it out as it is (the web page's bridge, an
    // agent's request, the state writer); it is changed only through the
    // handle.
    const pavo_base::Dict& tree() const { return dict_; }
    // The tree for change: the tests seed and read documents by key with it;
    // the program changes a record only through the handle (the layers tests
    // hold it to that).
    pavo_base::Dict& edit_tree() { return dict_; }

    // ---- reading ---------------------------------------------------------

    template <class T>
    bool has(std::optional<T> R::*field) const {
        return present_ && dict_.contains(key_of(field));
    }
    // The stored value when it is of the field's kind, else nullopt (a
    // missing field, or a value of another kind, which stays as it is).
    template <class T>
    requires(!refs_detail::is_record_list<T>::value) std::optional<T> get(std::optional<T> R::*field)
    const {
        const pavo_base::Value* v = find(field);
        return v ? refs_detail::read_as<T>(*v) : std::nullopt;
    }
    // The stored value of an open field as it is (a copy sharing its
    // containers); null when missing.
    template <class T>
    requires refs_detail::is_open<T> pavo_base::Value raw(std::optional<T> R::*field)
    const { return present_ ? dict_.get(key_of(field)) : pavo_base::Value(); }
    // The kind of the stored value (Null when missing), for the readers that
    // take a value of another kind in a form of their own.
    template <class T>
    pavo_base::Value::Type stored_kind(std::optional<T> R::*field) const {
        const pavo_base::Value* v = find(field);
        return v ? v->type() : pavo_base::Value::Type::Null;
    }
    // The value as shown: "" for a missing or false value, else its text form.
    template <class T>
    std::string text(std::optional<T> R::*field) const {
        const pavo_base::Value* v = find(field);
        return v ? pavo_base::text_form(*v) : std::string();
    }
    // The text when the stored value is one, else nullptr.
    const std::string* string(std::optional<std::string> R::*field) const {
        const pavo_base::Value* v = find(field);
        return v ? v->if_string() : nullptr;
    }
    // The value's truth (a missing value is false).
    template <class T>
    bool flag(std::optional<T> R::*field) const {
        const pavo_base::Value* v = find(field);
        return v && pavo_base::truthy(*v);
    }
    // The number when the stored value is one (a bool is none).
    std::optional<double> number(std::optional<Number> R::*field) const {
        const pavo_base::Value* v = find(field);
        if (!v || !v->is_number()) return std::nullopt;
        return v->as_double();
    }
    // An open map field (metadata, an Office route...), or nullptr.
    const pavo_base::Dict* open(std::optional<pavo_base::Dict> R::*field) const {
        const pavo_base::Value* v = find(field);
        return v ? v->if_dict() : nullptr;
    }
    pavo_base::Dict* open(std::optional<pavo_base::Dict> R::*field) {
        pavo_base::Value* v = find(field);
        return v ? v->if_dict() : nullptr;
    }
    // The texts of a list-of-texts field (elements that are no text skipped).
    std::vector<std::string> texts(std::optional<std::vector<std::string>> R::*field) const {
        std::vector<std::string> out;
        const pavo_base::Value* v = find(field);
        if (const pavo_base::List* l = v ? v->if_list() : nullptr)
            for (const pavo_base::Value& e : *l)
                if (const std::string* s = e.if_string()) out.push_back(*s);
        return out;
    }
    // Every element of a list-of-texts field as shown: a text as it is, another in its text form.
    std::vector<std::string> shown_texts(std::optional<std::vector<std::string>> R::*field) const {
        std::vector<std::string> out;
        const pavo_base::Value* v = find(field);
        if (const pavo_base::List* l = v ? v->if_list() : nullptr)
            for (const pavo_base::Value& e : *l) out.push_back(e.is_string() ? e.as_string() : pavo_base::text_form(e));
        return out;
    }
    // The records of a list-of-records field.
    template <class S>
    RefList<S> rows(std::optional<std::vector<S>> R::*field) const {
        const pavo_base::Value* v = find(field);
        const pavo_base::List* l = v ? v->if_list() : nullptr;
        return l ? RefList<S>(*l) : RefList<S>();
    }

    // The record a list-of-records field holds in place of a list (an older
    // writer's single item), else an empty Ref.
    template <class S>
    Ref<S> single(std::optional<std::vector<S>> R::*field) const {
        const pavo_base::Value* v = find(field);
        return v ? Ref<S>::of(*v) : Ref<S>();
    }

    // An independent copy of the record: a change to either is not seen by the other.
    Ref copy() const { return present_ ? Ref(dict_.deep_copy()) : Ref(); }

    // ---- changing --------------------------------------------------------

    // Every field and kept member `other` stores set here to its value (a
    // key both have keeps its place here); the rest stay as they are.
    void update_from(const Ref& other) {
        if (present_ && other.present_ && !same(other))
            for (const auto& [key, value] : other.dict_) dict_.set(key, value);
    }
    // The record made to hold what `other` holds, and nothing else, while
    // staying the record every holder of it sees.
    void assign_from(const Ref& other) {
        if (!present_ || !other.present_ || same(other)) return;
        const pavo_base::Dict from = other.dict_;
        dict_.clear();
        for (const auto& [key, value] : from) dict_.set(key, value);
    }
    // Appends one open map to a list-of-maps field (made a list when it is missing or none).
    void append_open(std::optional<std::vector<pavo_base::Dict>> R::*field, pavo_base::Dict entry) {
        if (!present_) return;
        pavo_base::Value& v = dict_[key_of(field)];
        if (!v.is_list()) v = pavo_base::List();
        v.as_list().push_back(pavo_base::Value(std::move(entry)));
    }

    // Sets a field to a value of its kind; an existing key keeps its place.
    template <class T, class V>
    requires(refs_detail::fits<T, std::decay_t<V>>()) void set(std::optional<T> R::*field, V&& value) {
        if (present_) dict_.set(key_of(field), refs_detail::stored(std::forward<V>(value)));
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
        if (!present_) return;
        if (const pavo_base::Value* v = find(source)) {
            const pavo_base::Value value = *v;
            dict_.set(key_of(field), value);
        } else {
            dict_.erase(key_of(field));
        }
    }
    // The field as `from` stores it, whatever its kind (missing there: removed here).
    template <class T>
    void copy(std::optional<T> R::*field, const Ref& from) {
        if (!present_) return;
        if (const pavo_base::Value* v = from.find(field)) dict_.set(key_of(field), *v);
        else dict_.erase(key_of(field));
    }
    template <class T>
    void erase(std::optional<T> R::*field) {
        if (present_) dict_.erase(key_of(field));
    }
    // The field's list of records, made empty when it is missing or no list.
    template <class S>
    RefList<S> ensure_rows(std::optional<std::vector<S>> R::*field) {
        if (!present_) return {};
        pavo_base::Value& v = dict_[key_of(field)];
        if (!v.is_list()) v = pavo_base::List();
        return RefList<S>(v.as_list());
    }
    // The field's records, given as the list of their trees.
    template <class S>
    void set_rows(std::optional<std::vector<S>> R::*field, pavo_base::List records) {
        if (present_) dict_.set(key_of(field), pavo_base::Value(std::move(records)));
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
    RefList<S> reset_rows(std::optional<std::vector<S>> R::*field) {
        if (!present_) return {};
        pavo_base::Value& v = dict_[key_of(field)];
        v = pavo_base::List();
        return RefList<S>(v.as_list());
    }
    // The field's open map, made empty when it is missing or no map.
    pavo_base::Dict ensure_open(std::optional<pavo_base::Dict> R::*field) {
        if (!present_) return {};
        pavo_base::Value& v = dict_[key_of(field)];
        if (!v.is_dict()) v = pavo_base::Dict();
        return v.as_dict();
    }
    // Grows a text field by `tail` in place (a long answer is not copied on
    // every delta); a value of another kind is first taken in its text form.
    void append_text(std::optional<std::string> R::*field, std::string_view tail) { append_to(key_of(field), tail); }
    // The value the record keeps under a key no field of R names (a member an
    // agent gave an activity row, say); null when missing, and for a field's key.
    pavo_base::Value kept(std::string_view key) const {
        return present_ && !refs_detail::names_field<R>(key) ? dict_.get(key) : pavo_base::Value();
    }
    // Grows the text under `key` as the record's writer names it (an agent's
    // name for what streams: a field's key or one of its own) by `tail`, in
    // place; a value of another kind is first taken in its text form.
    void append_to(std::string_view key, std::string_view tail) {
        if (!present_) return;
        pavo_base::Value& slot = dict_[key];
        std::string text = slot.is_string() ? std::move(*slot.if_string()) : pavo_base::text_form(slot);
        text.append(tail);
        slot = pavo_base::Value(std::move(text));
    }

private:
    template <class T>
    const pavo_base::Value* find(std::optional<T> R::*field) const {
        return present_ ? dict_.find(key_of(field)) : nullptr;
    }
    template <class T>
    pavo_base::Value* find(std::optional<T> R::*field) {
        return present_ ? dict_.find(key_of(field)) : nullptr;
    }
    pavo_base::Dict dict_;
    bool present_ = false;
};

template <class S>
Ref<S> RefList<S>::insert(std::size_t index, Ref<S> record) {
    if (!present_ || !record) return {};
    list_.insert(index, pavo_base::Value(record.tree()));
    return record;
}

template <class S>
void RefList<S>::erase(std::size_t index) {
    if (present_ && index < list_.size()) list_.erase(index);
}

template <class S>
template <class P>
std::size_t RefList<S>::erase_if(P drop) {
    if (!present_) return 0;
    return std::erase_if(list_.items(), [&](const pavo_base::Value& v) {
        const pavo_base::Dict* d = v.if_dict();
        return d && drop(Ref<S>(*d));
    });
}

template <class S>
void RefList<S>::keep_last(std::size_t count) {
    if (!present_ || list_.size() <= count) return;
    auto& items = list_.items();
    items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(count));
}

template <class S>
template <class P>
Ref<S> RefList<S>::last_where(P holds) const {
    for (std::size_t i = size(); i > 0; --i)
        if (const pavo_base::Dict* d = list_[i - 1].if_dict(); d && holds(Ref<S>(*d))) return Ref<S>(*d);
    return {};
}

template <class S>
std::vector<Ref<S>> RefList<S>::records() const {
    std::vector<Ref<S>> out;
    for (Ref<S> r : *this) out.push_back(r);
    return out;
}

template <class S>
Ref<S> RefList<S>::iterator::operator*() const {
    return Ref<S>((*list_)[at_].as_dict());
}

template <class S>
Ref<S> RefList<S>::at(std::size_t index) const {
    return present_ && index < list_.size() ? Ref<S>::of(list_[index]) : Ref<S>();
}

template <class S>
Ref<S> RefList<S>::last() const {
    for (std::size_t i = size(); i > 0; --i)
        if (list_[i - 1].is_dict()) return Ref<S>(list_[i - 1].as_dict());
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
    list_.push_back(pavo_base::Value(record.tree()));
    return record;
}

template <class S>
template <class P>
RefList<S> RefList<S>::without(P drop) const {
    if (!present_) return {};
    pavo_base::List kept;
    for (const pavo_base::Value& v : list_) {
        const pavo_base::Dict* d = v.if_dict();
        if (!(d && drop(Ref<S>(*d)))) kept.push_back(v);
    }
    return RefList(std::move(kept));
}

using StateRef = Ref<AccountState>;
using SessionRef = Ref<Session>;
using MessageRef = Ref<Message>;
using AttachmentRef = Ref<Attachment>;
using MediaItemRef = Ref<MediaItem>;
using ActivityRowRef = Ref<ActivityRow>;
using RuntimeLogRef = Ref<RuntimeLogEntry>;
using AgentSessionRef = Ref<AgentSession>;

} // namespace pavo_state
