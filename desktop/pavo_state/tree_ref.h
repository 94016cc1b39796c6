// A typed handle on a record that lives inside an open map of the state (an
// agent's own session record for one conversation, under "agent_sessions"):
// the map is the agents' own, so the record is read and changed in place in
// it, through the fields of `R`, never by a key written by hand.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/refs.h"

namespace pavo_state {

template <class R>
class TreeRef {
public:
    // No record: every field reads as missing and a change is ignored.
    TreeRef() = default;
    // A record of its own, copied from the tree `record`: a change through
    // the handle is not seen in `record`, nor the other way round.
    explicit TreeRef(const pavo_base::Dict& record) : dict_(record.deep_copy()), present_(true) {}
    TreeRef(pavo_base::Dict record, refs_detail::Shared) : dict_(std::move(record)), present_(true) {}
    // The record a value holds, as a record of its own: empty when it is no map.
    static TreeRef of(const pavo_base::Value& value) {
        const pavo_base::Dict* d = value.if_dict();
        return d ? TreeRef(*d) : TreeRef();
    }
    // The record of a tree that nobody else holds (just parsed or built):
    // taken as it is, with no copy.
    static TreeRef adopt(pavo_base::Dict&& record) { return TreeRef(std::move(record), refs_detail::Shared{}); }
    // A new record with no field set.
    static TreeRef make() { return adopt(pavo_base::Dict()); }

    explicit operator bool() const { return present_; }
    // True when both name the same record of the tree.
    bool same(const TreeRef& other) const { return present_ && other.present_ && dict_.same(other.dict_); }
    // The record written out as a tree of its own (the web page's bridge, an
    // agent's request): a copy, changing it changes no record.
    pavo_base::Dict tree() const { return dict_.deep_copy(); }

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
    // An independent copy of the record: a change to either is not seen by the other.
    TreeRef copy() const { return present_ ? adopt(dict_.deep_copy()) : TreeRef(); }

    // ---- changing --------------------------------------------------------

    // Every field and kept member `other` stores set here to its value (a
    // key both have keeps its place here); the rest stay as they are.
    void update_from(const TreeRef& other) {
        if (present_ && other.present_ && !same(other))
            for (const auto& [key, value] : other.dict_) dict_.set(key, value.deep_copy());
    }
    // The record made to hold what `other` holds, and nothing else, while
    // staying the record every holder of it sees.
    void assign_from(const TreeRef& other) {
        if (!present_ || !other.present_ || same(other)) return;
        const pavo_base::Dict from = other.dict_.deep_copy();
        dict_.clear();
        for (const auto& [key, value] : from) dict_.set(key, value);
    }
    // Sets a field to a value of its kind; an existing key keeps its place.
    template <class T, class V>
    requires(refs_detail::fits<T, std::decay_t<V>>()) void set(std::optional<T> R::*field, V&& value) {
        if (present_) dict_.set(key_of(field), refs_detail::stored(std::forward<V>(value)));
    }
    template <class T>
    void erase(std::optional<T> R::*field) {
        if (present_) dict_.erase(key_of(field));
    }
    // The field's open map, made empty when it is missing or no map.
    pavo_base::Dict ensure_open(std::optional<pavo_base::Dict> R::*field) {
        if (!present_) return {};
        pavo_base::Value& v = dict_[key_of(field)];
        if (!v.is_dict()) v = pavo_base::Dict();
        return v.as_dict();
    }
    // The value the record keeps under a key no field of R names (a member an
    // agent gave an activity row, say); null when missing, and for a field's key.
    pavo_base::Value kept(std::string_view key) const {
        return present_ && !refs_detail::names_field<R>(key) ? dict_.get(key) : pavo_base::Value();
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

using AgentSessionRef = TreeRef<AgentSession>;

} // namespace pavo_state
