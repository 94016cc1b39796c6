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
//     if (message.flag(&Message::_running)) draw_spinner();
//     message.set(&Message::content, text);
//     for (ActivityRowRef row : message.rows(&Message::codex_events)) ...
//
// The field's stored key comes from the one key table (schema.h), so a
// search for `Message::content` finds the record, its key and every reader.
// A value of another kind than the field's stays as it is until it is set
// (the readers see it through the same forgiving forms the program always
// used: `text` is the value as shown, `flag` its truth). Like the tree, a
// Ref is guarded by the application-state lock.
#pragma once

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
    // The list itself, for the code that reorders or trims it.
    pavo_base::List& list() { return list_; }
    const pavo_base::List& list() const { return list_; }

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
    // The record's tree, for the edges that take the tree as it is (the web
    // page's bridge, the agents' JSON, the state writer).
    const pavo_base::Dict& tree() const { return dict_; }
    pavo_base::Dict& tree() { return dict_; }
    pavo_base::Value value() const { return present_ ? pavo_base::Value(dict_) : pavo_base::Value(); }

    // ---- reading ---------------------------------------------------------

    template <class T>
    bool has(std::optional<T> R::*field) const {
        return present_ && dict_.contains(key_of(field));
    }
    // The stored value as it is (a copy sharing its containers); null when missing.
    template <class T>
    pavo_base::Value raw(std::optional<T> R::*field) const {
        return present_ ? dict_.get(key_of(field)) : pavo_base::Value();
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
    // The records of a list-of-records field.
    template <class S>
    RefList<S> rows(std::optional<std::vector<S>> R::*field) const {
        const pavo_base::Value* v = find(field);
        const pavo_base::List* l = v ? v->if_list() : nullptr;
        return l ? RefList<S>(*l) : RefList<S>();
    }

    // ---- changing --------------------------------------------------------

    // Sets a field to a value of its kind; an existing key keeps its place.
    template <class T, class V>
    void set(std::optional<T> R::*field, V&& value) {
        static_assert(fits<T, std::decay_t<V>>(), "the value is not of the field's kind");
        if (present_) dict_.set(key_of(field), pavo_base::Value(std::forward<V>(value)));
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
    // The field's open map, made empty when it is missing or no map.
    pavo_base::Dict ensure_open(std::optional<pavo_base::Dict> R::*field) {
        if (!present_) return {};
        pavo_base::Value& v = dict_[key_of(field)];
        if (!v.is_dict()) v = pavo_base::Dict();
        return v.as_dict();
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
    template <class T, class V>
    static constexpr bool fits() {
        using pavo_base::Value;
        if constexpr (std::is_same_v<V, Value>) return true; // a value taken from the tree as it is
        else if constexpr (std::is_same_v<T, std::string>) return std::is_convertible_v<V, std::string_view>;
        else if constexpr (std::is_same_v<T, bool>) return std::is_same_v<V, bool>;
        else if constexpr (std::is_same_v<T, Number>)
            return std::is_arithmetic_v<V> && !std::is_same_v<V, bool> && !std::is_same_v<V, char>;
        else if constexpr (std::is_same_v<T, pavo_base::Dict>) return std::is_same_v<V, pavo_base::Dict>;
        else if constexpr (std::is_same_v<T, TokenCount>)
            return std::is_same_v<V, pavo_base::Dict> || (std::is_arithmetic_v<V> && !std::is_same_v<V, bool>);
        else if constexpr (std::is_same_v<T, pavo_base::Value>) return std::is_constructible_v<Value, V>;
        else return std::is_same_v<V, pavo_base::List>; // the lists
    }

    pavo_base::Dict dict_;
    bool present_ = false;
};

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
    list_.push_back(record.value());
    return record;
}

using StateRef = Ref<AccountState>;
using SessionRef = Ref<Session>;
using MessageRef = Ref<Message>;
using AttachmentRef = Ref<Attachment>;
using MediaItemRef = Ref<MediaItem>;
using ActivityRowRef = Ref<ActivityRow>;
using RuntimeLogRef = Ref<RuntimeLogEntry>;

} // namespace pavo_state
