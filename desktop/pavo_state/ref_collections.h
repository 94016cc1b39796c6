// The handles on collections of records (refs.h): `RefList<S>` shares one list
// of records, `RefMap<S>` one keyed collection of them. Their elements are
// reached as `Ref`s (ref.h), whose definitions the members below need where
// they are used; refs.h brings both together.
#pragma once

#include "pavo_state/owner.h"
#include "pavo_state/ref_fields.h"

namespace pavo_state {

// The record elements of a list field, as Refs (an element that is no map
// is skipped, as every reader of the tree did).
template <class S>
class RefList {
public:
    RefList() = default;
    // Copies of a handle are handles on the same list.
    RefList(const RefList& other) : rows_(other.rows_.shared()), present_(other.present_), owner_(other.owner_) {}
    RefList& operator=(const RefList& other) {
        if (this != &other) {
            rows_ = other.rows_.shared();
            present_ = other.present_;
            owner_ = other.owner_;
        }
        return *this;
    }
    RefList(RefList&&) noexcept = default;
    RefList& operator=(RefList&&) noexcept = default;
    ~RefList() = default;
    // A list of records of its own, read from the tree `list`.
    explicit RefList(const pavo_base::List& list) : present_(true), owner_(OwnerThread::here()) {
        rows_.reserve(list.size());
        for (const pavo_base::Value& v : list) {
            if (const pavo_base::Dict* d = v.if_dict()) {
                rows_.push_back(from_tree<S>(pavo_base::Dict(*d)));
            } else {
                S odd;
                odd.kept.not_a_record = v;
                rows_.push_back(std::move(odd));
            }
        }
    }

    class iterator {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = Ref<S>;
        iterator() = default;
        iterator(const typename Rows<S>::Items* items, std::size_t at, OwnerThread owner)
            : items_(items), at_(at), owner_(owner) {
            skip();
        }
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
        OwnerThread owner_;
    };

    iterator begin() const { return present_ ? iterator(&mine().shared_items(), 0, owner_) : iterator(); }
    iterator end() const { return present_ ? iterator(&rows_.shared_items(), rows_.size(), owner_) : iterator(); }
    // False when the field is missing or no list.
    bool present() const { return present_; }
    // The number of elements, records or not (what the tree's readers counted).
    std::size_t size() const { return present_ ? mine().size() : 0; }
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
    const void* identity() const { return present_ ? rows_.identity() : nullptr; }
    // The thread the handle belongs to (owner.h).
    OwnerThread owner() const { return owner_; }

private:
    template <class R>
    friend class Ref;
    // The handle on a list of records itself, the calling thread's: only for a
    // list no other handle reaches (a new one). A list of a record is reached
    // only through the record's own handle, whose owner the list's handle
    // takes: wrapping a record's list in a handle of another thread's would
    // let that thread change the record's rows.
    explicit RefList(Rows<S> rows) : RefList(std::move(rows), OwnerThread::here()) {}
    // The handle on a list reached through a handle of `owner`'s.
    RefList(Rows<S> rows, OwnerThread owner) : rows_(std::move(rows)), present_(true), owner_(owner) {}

    void touch() const { mine().stamp(next_stamp()); }
    // The list itself, shared, for storing it in a record's field.
    Rows<S> shared_body() const { return mine().shared(); }
    // The list, to the thread that owns it.
    const Rows<S>& mine() const {
        owner_.check();
        return rows_;
    }
    Rows<S>& mine() {
        owner_.check();
        return rows_;
    }
    Rows<S> rows_;
    bool present_ = false;
    OwnerThread owner_;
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
    // Copies of a handle are handles on the same collection.
    RefMap(const RefMap& other) : keyed_(other.keyed_.shared()), present_(other.present_), owner_(other.owner_) {}
    RefMap& operator=(const RefMap& other) {
        if (this != &other) {
            keyed_ = other.keyed_.shared();
            present_ = other.present_;
            owner_ = other.owner_;
        }
        return *this;
    }
    RefMap(RefMap&&) noexcept = default;
    RefMap& operator=(RefMap&&) noexcept = default;
    ~RefMap() = default;
    // A collection of its own, read from the tree `map`.
    explicit RefMap(const pavo_base::Dict& map) : RefMap(keyed_from_tree<S>(map)) {}
    // The handle on a keyed collection itself, the calling thread's.
    explicit RefMap(Keyed<S> keyed) : RefMap(std::move(keyed), OwnerThread::here()) {}
    // The handle on a collection reached through a handle of `owner`'s.
    RefMap(Keyed<S> keyed, OwnerThread owner) : keyed_(std::move(keyed)), present_(true), owner_(owner) {}
    // A new empty collection, no record's field yet (`Ref::set` stores it).
    static RefMap make() { return RefMap(Keyed<S>()); }

    // False when the field is missing or no map.
    bool present() const { return present_; }
    explicit operator bool() const { return present_; }
    // The number of keys, records or not.
    std::size_t size() const { return present_ ? mine().size() : 0; }
    bool empty() const { return size() == 0; }
    // Whether a value is stored under `key`, a record or not.
    bool contains(std::string_view key) const { return present_ && mine().find(key); }
    // The keys in their order.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        if (present_)
            for (const auto& e : mine()) out.push_back(e.key);
        return out;
    }
    // The record under `key`; an empty handle when there is none or the value is no map.
    Handle find(std::string_view key) const {
        if (!present_) return Handle();
        for (const auto& e : mine().shared_items())
            if (e.key == key) return handle(e.record);
        return Handle();
    }
    // The record under `key`, made when there is none (its key goes last) or
    // the value there is no map (the record takes its place).
    Handle ensure(std::string_view key) {
        if (!present_) return {};
        if (auto* e = mine().find(key)) {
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
        if (!present_ || !mine().erase(key)) return false;
        touch();
        return true;
    }
    // Calls `each(key, handle)` on every record, in order.
    template <class F>
    void for_each(F&& each) const {
        if (!present_) return;
        for (const auto& e : mine().shared_items())
            if (!e.record->kept.not_a_record) each(std::string_view(e.key), handle(e.record));
    }
    // True when both are handles on the same collection.
    bool same(const RefMap& other) const {
        return present_ && other.present_ && keyed_.identity() == other.keyed_.identity();
    }
    // The collection written out as a tree of its own: a copy.
    pavo_base::Dict tree() const { return present_ ? keyed_tree(mine()) : pavo_base::Dict(); }
    // An independent copy: a change to either is not seen by the other.
    RefMap copy() const { return present_ ? RefMap(copy_apart(mine())) : RefMap(); }
    // The collection itself, to read it whole (`copy_apart` copies it apart).
    const Keyed<S>& keyed() const { return mine(); }
    // The thread the handle belongs to (owner.h).
    OwnerThread owner() const { return owner_; }

private:
    template <class R>
    friend class Ref;
    Handle handle(const std::shared_ptr<S>& record) const;
    void touch() const { mine().stamp(next_stamp()); }
    // The collection itself, shared, for storing it in a record's field.
    Keyed<S> shared_body() const { return mine().shared(); }
    // The collection, to the thread that owns it.
    const Keyed<S>& mine() const {
        owner_.check();
        return keyed_;
    }
    Keyed<S>& mine() {
        owner_.check();
        return keyed_;
    }
    Keyed<S> keyed_;
    bool present_ = false;
    OwnerThread owner_;
};

} // namespace pavo_state
