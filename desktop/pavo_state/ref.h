// `Ref<R>`, the typed handle on one record (refs.h says how the handles are
// used): it shares the record, so a change through it is every holder's.
#pragma once

#include "pavo_state/ref_collections.h"

namespace pavo_state {

template <class R>
class Ref;

// A record on its way from one thread to another: made by the thread whose
// only handle on it that was (`std::move(ref).hand_over()`), taken by the
// thread that gets it. It moves and is never copied, so the record has one
// holder at every moment of the way.
template <class R>
class Handover {
public:
    Handover() = default;
    Handover(Handover&&) noexcept = default;
    Handover& operator=(Handover&&) noexcept = default;
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    explicit operator bool() const { return record_ != nullptr; }
    // The record, the calling thread's from now on; the token is empty after it.
    Ref<R> taken_over() && {
        if (!record_) return Ref<R>();
        return Ref<R>(std::move(record_));
    }

private:
    friend class Ref<R>;
    explicit Handover(std::shared_ptr<R> record) : record_(std::move(record)) {}
    std::shared_ptr<R> record_;
};

template <class R>
class Ref {
public:
    // No record: every field reads as missing and a change is ignored.
    Ref() = default;
    // A record of its own, read from the tree `record`: a change through the
    // handle is not seen in `record`, nor the other way round.
    explicit Ref(const pavo_base::Dict& record)
        : rec_(std::make_shared<R>(from_tree<R>(pavo_base::Dict(record))), OwnerThread::here()) {}
    // A new record of the calling thread's, made from a record value: its
    // lists and nested records are copied apart, so the record it was made
    // from (a live one read whole, say) is not reached through it.
    static Ref own(const R& record) { return Ref(std::make_shared<R>(copy_apart(record))); }
    // The record a value holds, as a record of its own: empty when it is no map.
    static Ref of(const pavo_base::Value& value) {
        const pavo_base::Dict* d = value.if_dict();
        return d ? Ref(*d) : Ref();
    }
    // The record of a tree just parsed or built: the same as `Ref(tree)` (the
    // tree's parts may still be shared with others, so it is read, not taken).
    static Ref adopt(pavo_base::Dict&& record) { return Ref(record); }
    // The record of a tree no one else holds a part of (a deep copy just
    // made): its texts are moved into the record, not copied, and the tree
    // is left with them emptied.
    static Ref take_tree(pavo_base::Dict&& record) { return Ref(std::make_shared<R>(from_tree<R>(std::move(record)))); }
    // A new record with no field set.
    static Ref make() { return Ref(std::make_shared<R>()); }

    explicit operator bool() const { return rec_ != nullptr; }
    // True when both are handles on the same record.
    bool same(const Ref& other) const { return rec_ && rec_ == other.rec_; }
    // The thread the handle belongs to (owner.h).
    OwnerThread owner() const { return rec_.owner(); }
    // Whether the calling thread may read and change the record.
    bool owned_here() const { return rec_ && rec_.owner().is_here(); }
    // The record handed whole to another thread (the state a loader read,
    // for the window): the handle's own thread gives up its only handle, and
    // the thread that gets the token takes it (Handover::taken_over).
    Handover<R> hand_over() && { return Handover<R>(std::move(rec_).given_up()); }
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
        if (const auto& v = (*rec_).*field) return refs_detail::stored(*v);
        const pavo_base::Value* k = other_kind(field);
        return k ? *k : pavo_base::Value();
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
        return RefList<S>(((*rec_).*field)->share(), owner());
    }

    // The records of a keyed collection field.
    template <class S>
    RefMap<S> map(std::optional<Keyed<S>> R::*field) const {
        if (!rec_ || !((*rec_).*field)) return {};
        return RefMap<S>(((*rec_).*field)->share(), owner());
    }

    // The record a record field holds, shared: a change through it is this
    // record's too (its save writes it). Empty when the field is missing or
    // its stored value is no map.
    template <class S>
    Ref<S> record(std::optional<Nested<S>> R::*field) const {
        if (!rec_ || !((*rec_).*field)) return {};
        return Ref<S>(((*rec_).*field)->shared(), owner());
    }

    // The record a list-of-records field holds in place of a list (an older
    // writer's single item), as a record of its own; else an empty Ref.
    template <class S>
    Ref<S> single(std::optional<Rows<S>> R::*field) const {
        const pavo_base::Value* k = rec_ ? other_kind(field) : nullptr;
        return k ? Ref<S>::of(*k) : Ref<S>();
    }

    // An independent copy of the record: a change to either is not seen by the other.
    Ref copy() const { return rec_ ? Ref(std::make_shared<R>(copy_apart(*rec_))) : Ref(); }

    // ---- changing --------------------------------------------------------

    // Every field and kept member `other` stores set here to its value (a
    // key both have keeps its place here); the rest stay as they are. As in
    // a tree, a list of records and an open map are then the same in both
    // (the conversations a host shares with the window, say).
    void update_from(const Ref& other) { merge_from<false>(other); }
    // The same from a record no one reads after (one just made from an
    // agent's item): its texts are moved here, not copied, so a long answer
    // is held once. `other` is left with its texts emptied.
    void take_from(Ref&& other) { merge_from<true>(other); }
    // The record made to hold what `other` holds, and nothing else, while
    // staying the record every holder of it sees.
    void assign_from(const Ref& other) {
        if (!rec_ || !other.rec_ || same(other)) return;
        R fresh = copy_apart(*other.rec_);
        fresh.kept.forget_saved();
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
            (*rec_).*field = T(value.rec_.shared());
        } else if constexpr (refs_detail::is_record_list<T>::value || is_keyed<T>::value) {
            // The handle's list or collection itself, shared with it.
            (*rec_).*field = value.shared_body();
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
        refs_detail::for_each_also(field, [&](int also) { places().take(also); });
        touch();
    }
    // The field's list of records, made empty when it is missing or no list.
    template <class S>
    RefList<S> ensure_rows(std::optional<Rows<S>> R::*field) {
        if (!rec_) return {};
        return RefList<S>(made(field)->share(), owner());
    }
    // The field's record, made empty when it is missing or no map (the record
    // takes the place of a value of another kind).
    template <class S>
    Ref<S> ensure_record(std::optional<Nested<S>> R::*field) {
        if (!rec_) return {};
        return Ref<S>(made(field)->shared(), owner());
    }
    // The field's keyed collection, made empty when it is missing or no map.
    template <class S>
    RefMap<S> ensure_map(std::optional<Keyed<S>> R::*field) {
        if (!rec_) return {};
        return RefMap<S>(made(field)->share(), owner());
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
    // the next save. Of a handle on no record, a map whose changes go nowhere.
    pavo_base::Dict& ensure_open(std::optional<pavo_base::Dict> R::*field) {
        if (!rec_) {
            thread_local pavo_base::Dict nowhere;
            nowhere.clear();
            return nowhere;
        }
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
            if (!m.erased && m.field < 0 && m.key == key) return m.value;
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
    template <class>
    friend class Handover;
    template <class>
    friend class RefMap;

    // The handle on a record itself, the calling thread's: only for a record
    // no other handle reaches (a new one, or one handed over whole).
    explicit Ref(std::shared_ptr<R> record) : rec_(std::move(record), OwnerThread::here()) {}
    // The handle on a record reached through a handle of `owner`'s.
    Ref(std::shared_ptr<R> record, OwnerThread owner) : rec_(std::move(record), owner) {}

    void touch() const { rec_->kept.changed = next_stamp(); }

    // update_from and take_from: `Move` moves the values of `other` that are
    // no shared list or record.
    template <bool Move>
    void merge_from(const Ref& other) {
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
        // The run's live state is written in no tree: taken as it is.
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        if (schema::is_live(f.role) && (*other.rec_).*(f.member)) {
                            (*rec_).*(f.member) = refs_detail::shared_value<Move>((*other.rec_).*(f.member));
                            placed(f.member);
                        }
                    }(),
                    ...);
            },
            schema::Of<R>::fields);
        for (const auto& [key, value] : to_tree(keys)) {
            bool taken = false;
            refs_detail::with_field<R>(key, [&](auto member) {
                if (auto& v = (*other.rec_).*member) {
                    (*rec_).*member = refs_detail::shared_value<Move>(v);
                    placed(member);
                    taken = true;
                }
            });
            if (!taken) put_value(key, value);
        }
        touch();
    }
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
        refs_detail::adopt_made_order(*rec_);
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
        // The keys it is also written under stand beside it, on the side the
        // key table puts them: an older name listed before the field's own
        // key is written before it.
        if (!had) {
            refs_detail::for_each_also(field, [&](int also) {
                if (also < index) p.give(also);
            });
            p.give(index);
        }
        refs_detail::for_each_also(field, [&](int also) { p.give(also); });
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
                if (const pavo_base::List* l = value.if_list()) taken = RefList<S>(*l).shared_body();
            } else if constexpr (is_keyed<T>::value) {
                if (const pavo_base::Dict* d = value.if_dict())
                    taken = RefMap<typename T::record_type>(*d).shared_body();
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
            (*rec_).*field = refs_detail::handed_out(*v);
            placed(field);
        } else if (const pavo_base::Value* k = other_kind_in(from, source)) {
            pavo_base::Value kind = *k;
            ((*rec_).*field).reset();
            put_other_kind(field, std::move(kind));
        } else {
            ((*rec_).*field).reset();
            forget_other_kind(field);
            places().take(refs_detail::index_of(field));
        }
        touch();
    }

    Held<R> rec_;
};

} // namespace pavo_state
