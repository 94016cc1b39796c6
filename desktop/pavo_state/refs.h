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

#include <cstddef>
#include <memory>

#include "pavo_state/ref.h"

namespace pavo_state {

template <class S>
typename RefMap<S>::Handle RefMap<S>::handle(const std::shared_ptr<S>& record) const {
    if (record->kept.not_a_record) return {};
    if constexpr (is_group<S>::value) return Handle(record->records.share(), owner_);
    else return Handle(record, owner_);
}

template <class S>
Ref<S> RefList<S>::iterator::operator*() const {
    return Ref<S>((*items_)[at_], owner_);
}

template <class S>
Ref<S> RefList<S>::at(std::size_t index) const {
    if (!present_ || index >= mine().size()) return {};
    const auto& r = mine().shared_items()[index];
    return r->kept.not_a_record ? Ref<S>() : Ref<S>(r, owner_);
}

template <class S>
Ref<S> RefList<S>::last() const {
    for (std::size_t i = size(); i > 0; --i)
        if (!mine().shared_items()[i - 1]->kept.not_a_record) return Ref<S>(mine().shared_items()[i - 1], owner_);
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
    mine().shared_items().push_back(record.rec_.shared());
    touch();
    return record;
}

template <class S>
Ref<S> RefList<S>::insert(std::size_t index, Ref<S> record) {
    if (!present_ || !record) return {};
    auto& items = mine().shared_items();
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(index, items.size())), record.rec_.shared());
    touch();
    return record;
}

template <class S>
void RefList<S>::erase(std::size_t index) {
    if (!present_ || index >= mine().size()) return;
    mine().shared_items().erase(mine().shared_items().begin() + static_cast<std::ptrdiff_t>(index));
    touch();
}

template <class S>
template <class P>
std::size_t RefList<S>::erase_if(P drop) {
    if (!present_) return 0;
    const std::size_t n = std::erase_if(mine().shared_items(), [&](const std::shared_ptr<S>& r) {
        return !r->kept.not_a_record && drop(Ref<S>(r, owner_));
    });
    if (n > 0) touch();
    return n;
}

template <class S>
void RefList<S>::keep_last(std::size_t count) {
    if (!present_ || mine().size() <= count) return;
    auto& items = mine().shared_items();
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
        const auto& r = mine().shared_items()[i - 1];
        if (!r->kept.not_a_record && holds(Ref<S>(r, owner_))) return Ref<S>(r, owner_);
    }
    return {};
}

template <class S>
pavo_base::List RefList<S>::list() const {
    pavo_base::List out;
    if (!present_) return out;
    out.reserve(mine().size());
    for (const S& r : mine()) out.push_back(r.kept.not_a_record ? *r.kept.not_a_record : pavo_base::Value(to_tree(r)));
    return out;
}

template <class S>
template <class P>
RefList<S> RefList<S>::without(P drop) const {
    if (!present_) return {};
    Rows<S> kept;
    for (const auto& r : mine().shared_items())
        if (r->kept.not_a_record || !drop(Ref<S>(r, owner_))) kept.items().push_back(r);
    return RefList(std::move(kept), owner_);
}

template <class S>
std::string RefList<S>::text_at(std::size_t index) const {
    if (!present_ || index >= mine().size()) return {};
    const S& r = rows_[index];
    return pavo_base::text_form(r.kept.not_a_record ? *r.kept.not_a_record : pavo_base::Value(to_tree(r)));
}

using StateRef = Ref<AccountState>;
using ConversationRef = Ref<Conversation>;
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
