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

#include "pavo_base/value.h"
#include "pavo_state/records.h"

namespace pavo_state {

// The document as records. The members of `document` are moved out: it is
// left in an unspecified state.
AccountState read_document(pavo_base::Dict&& document);
// The same, leaving `document` as it was (texts are copied).
AccountState read_document(const pavo_base::Dict& document);

// The document tree of the records (what `read_document` reads), moving every
// text and value out of `state`: the one conversion where the window still
// holds the tree.
pavo_base::Dict to_document(AccountState&& state);

// The tree of one conversation or one message, for code that builds them as
// records and hands them to holders of the tree.
pavo_base::Dict to_tree(Session&& session);
pavo_base::Dict to_tree(Message&& message);

// The document's text: indent 2, non-ASCII kept, keys at their places, no
// final newline; the same bytes as `pavo_base::to_json(to_document(state),
// pavo_base::kJsonIndent2)`.
std::string write_text(const AccountState& state);

// The texts of the messages that the last save of a writer wrote, by the
// snapshot parts they were written from. The window's snapshots share every
// part that did not change since the previous one (pavo_base's frozen
// copies), so a save copies an unchanged message's text from the last one
// instead of writing it again. Holds the last save's text and the parts it
// was written from, until the next save; one per writer thread.
class SaveTexts {
public:
    SaveTexts();
    ~SaveTexts();
    SaveTexts(const SaveTexts&) = delete;
    SaveTexts& operator=(const SaveTexts&) = delete;
    struct Impl;

private:
    friend const std::string& write_text(const pavo_base::Dict& snapshot, SaveTexts& texts);
    std::unique_ptr<Impl> impl_;
};

// The text of a save's snapshot (a frozen copy nobody changes), read through
// the records: the same bytes as write_text(read_document(snapshot)). The
// text is kept by `texts` (the next save copies its unchanged messages from
// it) and stays valid until the next save with them.
const std::string& write_text(const pavo_base::Dict& snapshot, SaveTexts& texts);

// Parses the text of a state file; nothing when it is not JSON or not an object.
std::optional<AccountState> read_text(std::string_view text);

// The same, calling `each` on every conversation of "sessions" as soon as it
// is read, before the next one is: a loader that repairs a conversation and
// hands it over (`hand_over`) holds the records of one conversation at a time
// instead of those of the whole history.
std::optional<AccountState> read_text(std::string_view text, const std::function<void(Session&)>& each);

// Turns the conversation into its tree in place: what `to_document` and
// `write_text` then give for it, with no record of its messages left.
void hand_over(Session& session);

} // namespace pavo_state
