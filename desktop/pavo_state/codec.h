// The one codec of the application state document: the parsed document (or
// its text) to `AccountState` and back.
//
// What it guarantees, for every document it is given:
//   * every key a record does not know is kept with its value and written back
//     at its place among the known keys;
//   * a known key whose value is of another kind than its field's (a "ts" that
//     is a text, a "messages" that is a map) is kept exactly as read, never
//     converted and never lost; so is an element of a list of records that is
//     not a map;
//   * numbers keep their kind (1 stays 1, 1.0 stays 1.0), texts their bytes,
//     and the text written is what `pavo_base::to_json` with an indent of 2
//     writes for the same tree: a document read and written back without a
//     change is the same bytes.
// Reading shares the open values (the `Dict` and `Value` fields and the kept
// members) with the document read: read a private tree (a fresh parse, a
// snapshot that nobody changes) or copy the record's open values before
// changing them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_state/records.h"

namespace pavo_state {

// The document as records. The members of `document` are moved out: it is
// left in an unspecified state.
AccountState read_document(pavo_base::Dict&& document);
// The same, leaving `document` as it was (texts are copied).
AccountState read_document(const pavo_base::Dict& document);

// The document tree of the records (what `read_document` reads): a copy,
// changing it changes no record.
pavo_base::Dict to_document(const AccountState& state);

// One record from its tree (the members of `tree` are moved out), and one
// record's tree (a copy): for the handles, the web page and agents' requests.
template <class R>
R from_tree(pavo_base::Dict&& tree);
template <class R>
pavo_base::Dict to_tree(const R& record);
// A record of its own with the same content: its lists and open values are
// copied, not shared. The one way a record is copied (records do not copy
// with `=`); the handles' copies (`Ref::own`, `Ref::copy`) go through it.
template <class R>
R copy_apart(const R& record);

// A keyed collection of records (records.h `Keyed`) from a map's tree, and
// its tree: each of its own, nothing shared. A copy apart with the same
// content (`copy_apart` again): its records copied, not shared. For
// `AgentSession` and `KeyedGroup<AgentSession>`.
template <class S>
Keyed<S> keyed_from_tree(const pavo_base::Dict& tree);
template <class S>
pavo_base::Dict keyed_tree(const Keyed<S>& keyed);
template <class S>
Keyed<S> copy_apart(const Keyed<S>& keyed);

// The document's text: indent 2, non-ASCII kept, keys at their places, no
// final newline; the same bytes as `pavo_base::to_json(to_document(state),
// pavo_base::kJsonIndent2)`.
std::string write_text(const AccountState& state);

// A state file's text as a save gathers it: parts of shared texts, in order.
// It never changes, so the writer's thread reads it while the window goes on.
struct StateText {
    struct Piece {
        std::shared_ptr<const std::string> buffer;
        std::size_t offset = 0, length = 0;
    };
    std::vector<Piece> pieces;
    std::size_t size() const;
    std::string joined() const;
};

// The text of `state` (what write_text gives) for a save, on the thread that
// owns the records: a message unchanged since its last save is its saved text
// again, shared; any other is written and its text kept for the next save.
StateText save_text(const AccountState& state);

// Parses the text of a state file; nothing when it is not JSON or not an object.
std::optional<AccountState> read_text(std::string_view text);

// The same, calling `each` on every conversation of "sessions" as soon as it
// is read, before the next one is (a loader repairs what it must there).
std::optional<AccountState> read_text(std::string_view text, const std::function<void(Conversation&)>& each);

// The same for the text of the state file read at start, which it keeps: each
// message read keeps its part of it as the text it was last saved as, so the
// first save writes no unchanged message anew. A message changed afterwards
// without a handle (a loader's repair) forgets it (`Kept::forget_saved`).
std::optional<AccountState> read_saved_text(std::shared_ptr<const std::string> text,
                                            const std::function<void(Conversation&)>& each);
// A saved text kept from a file stays only where it is what a save writes
// for the message (another writer's spacing or number forms do not stay):
// checks the messages [from, to) of one conversation. Readers on other
// threads may check apart ranges of one list at once.
void check_saved_texts(const Rows<Message>& messages, std::size_t from, std::size_t to);

} // namespace pavo_state
