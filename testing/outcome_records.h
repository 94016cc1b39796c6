// A record that says how something ended in an outcome (a member whose type
// is an enumeration named `...Outcome`) says it there alone: no flag beside it
// may tell a second ending (`bool timed_out`, `bool cancelled`), which could
// then disagree with the outcome and leave each caller to pick one. Both
// programs hold their records to it over every file their units read.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The enumerations `source` declares whose names say an outcome ("enum class
// Outcome", "enum ReadOutcome : int").
void outcome_enums(std::string_view source, std::set<std::string>& out);

// A flag beside an outcome: the source (its index in the list given) and
// "Record.member", the record that declares the flag.
struct OutcomeFlag {
    size_t source = 0;
    std::string flag;
    bool operator==(const OutcomeFlag&) const = default;
};

// Every flag of a record that holds an outcome, over all of `sources` at
// once. A flag is a data member whose type is a truth value however it is
// written: `bool`, `mutable bool`, `std::optional<bool>`, `std::atomic<bool>`,
// `std::atomic_bool`, or an alias of one (`using Flag = bool;`). A record
// holds an outcome when it, or a record it derives from, has a member of an
// enumeration of `outcomes`; a flag in a base of such a record or in one
// derived from it is beside the outcome too. A member is a statement at the
// class body's own depth that declares no function: several in
// "bool a = false, b = false;", a bit-field's too.
std::vector<OutcomeFlag> flags_beside_an_outcome(const std::vector<std::string>& sources,
                                                 const std::set<std::string>& outcomes);

// The flags beside an outcome in the records a unit's debug information
// (debug_info_of) lays out, each "Record.member", a template's instance
// named as its template ("R" for R<bool>): a member is a flag when the type
// the compiler gave it is a truth value (bool, std::optional<bool>,
// std::atomic<bool>, through any alias or qualifier), so a member whose
// type is a template's parameter is one in the instance that makes it bool;
// a record holds an outcome as above, through its bases too.
std::vector<std::string> laid_out_outcome_flags(std::string_view debug_info, const std::set<std::string>& outcomes);

// The same for `text` compiled alone (C++23); nullopt when it does not compile.
std::optional<std::vector<std::string>> laid_out_outcome_flags_of(const std::string& text,
                                                                  const std::set<std::string>& outcomes);

// The same over every file the compiler read for the units of `build` below
// `root` (compiled_files: each unit's source and what it opened, an `.inc`
// too), the outcomes being the enumerations those files declare (put in
// `outcomes`), and over the records as the compiler laid them out for each
// unit that reads an outcome (laid_out_outcome_flags): "file: Record.member
// stands beside ..." (or "object: ...") for each flag that `reviewed`
// ("Record.member" → the fact it tells) does not name, and "Record.member
// (fact) is gone ..." for each reviewed one no longer there.
std::vector<std::string> unreviewed_outcome_flags(const std::filesystem::path& build, const std::filesystem::path& root,
                                                  const std::vector<std::filesystem::path>& skipped,
                                                  const std::map<std::string, std::string>& reviewed,
                                                  std::set<std::string>& outcomes);

} // namespace testing_support
