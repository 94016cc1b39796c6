// A record that says how something ended in an outcome (a member whose type
// is an enumeration named `...Outcome`) says it there alone: no flag beside it may
// tell a second ending (`bool timed_out`, `bool cancelled`), which could then
// disagree with the outcome and leave each caller to pick one. A flag that
// tells a fact of another kind stands on the reviewed list with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_sources.h"
#include "testing/outcome_records.h"

namespace fs = std::filesystem;
using pavo_layers_test::desktop_dir;

namespace {

// "Record.member" of the flags reviewed as facts beside an outcome, not a
// second ending.
const std::map<std::string, std::string>& reviewed_flags() {
    static const std::map<std::string, std::string> flags = {
        {"TransferResult.request_sent",
         "the request's head and body went out: whether a failed paid request may have reached the service, "
         "whatever way the transfer ended"},
    };
    return flags;
}

fs::path build_dir() {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    return binary ? binary : ".";
}

} // namespace

// Over every file the compiler read for the program's units (their sources
// and what each opened, whatever its extension).
TEST(OutcomeRecords, ARecordOfAnOutcomeHoldsNoFlagThatTellsASecondEnding) {
    std::set<std::string> outcomes;
    const auto found =
        testing_support::unreviewed_outcome_flags(build_dir(), desktop_dir(), {"tests"}, reviewed_flags(), outcomes);
    EXPECT_TRUE(outcomes.contains("Outcome")) << "the transfer's outcome was not found";
    for (const std::string& line : found) ADD_FAILURE() << line;
}

TEST(OutcomeRecords, TheRuleFindsAFlagBesideAnOutcomeHoweverItIsWritten) {
    const struct {
        std::vector<std::string> sources;
        std::vector<std::string> found;
    } cases[] = {
        {{"struct R { Outcome outcome = Outcome::failed; bool timed_out = false; };"}, {"R.timed_out"}},
        {{"struct R {\n  pavo_download::Outcome outcome;\n  bool a = false, b{true};\n  bool c : 1;\n};"},
         {"R.a", "R.b", "R.c"}},
        {{"class R {\npublic:\n  bool ok() const { return outcome_ == TurnOutcome::done; }\nprivate:\n"
          "  TurnOutcome outcome_;\n  bool cancelled_ = false;\n};"},
         {"R.cancelled_"}},
        {{"struct R { Outcome outcome; mutable bool cancelled = false; };"}, {"R.cancelled"}},
        {{"struct R { Outcome outcome; std::optional<bool> timed_out; };"}, {"R.timed_out"}},
        {{"struct R { Outcome outcome; std::atomic<bool> stopped{false}; std::atomic_bool gone; };"},
         {"R.gone", "R.stopped"}},
        {{"using Flag = bool;\nstruct R { Outcome outcome; Flag cancelled; };"}, {"R.cancelled"}},
        {{"typedef bool Flag;\nstruct R { Outcome outcome; const Flag cancelled = false; };"}, {"R.cancelled"}},
        {{"struct R { Outcome outcome; };", "struct Late : public R { bool timed_out = false; };"}, {"Late.timed_out"}},
        {{"struct Base { bool cancelled = false; };", "struct R final : Base { TurnOutcome outcome; };"},
         {"Base.cancelled"}},
        {{"template <class T>\nstruct R { T value; Outcome outcome; bool retried = false; };"}, {"R.retried"}},
        {{"struct R { Outcome outcome; bool ok() const; static bool enabled; int code = 0; };"}, {}},
        {{"struct R { bool running = false; std::string text; };"}, {}},
        {{"struct R { Outcome outcome; struct Inner { bool x; }; std::vector<bool> bits; bool* seen; };"}, {}},
        {{"struct Base { bool cancelled = false; };", "struct Other : Base { int n; };"}, {}},
        {{"void f(struct tm t) { bool done = false; Outcome o; }\ntemplate <class T> struct X { Outcome o; };"}, {}},
    };
    const std::set<std::string> outcomes = {"Outcome", "TurnOutcome"};
    for (const auto& c : cases) {
        std::vector<std::string> flags;
        for (const auto& f : testing_support::flags_beside_an_outcome(c.sources, outcomes)) flags.push_back(f.flag);
        std::sort(flags.begin(), flags.end());
        EXPECT_EQ(flags, c.found) << c.sources.back();
    }
    std::set<std::string> found;
    testing_support::outcome_enums(
        "enum class Outcome { done };\nenum ReadOutcome : int { a };\nstruct TurnOutcome { bool x; };", found);
    EXPECT_EQ(found, (std::set<std::string>{"Outcome", "ReadOutcome"}));
}

// A member whose type a template's argument gives is read in the records the
// compiler laid out: the instance that makes it a truth value holds a flag.
TEST(OutcomeRecords, TheRuleReadsEachInstanceOfATemplateAsTheCompilerLaidItOut) {
    const std::string head = "#include <atomic>\n#include <optional>\nenum class Outcome { done, failed };\n";
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> found;
    } cases[] = {
        {"a flag given by the argument",
         "template <class T> struct R { T done; Outcome outcome; };\nR<bool> r;\n",
         {"R.done"}},
        {"the same template made with a number",
         "template <class T> struct R { T done; Outcome outcome; };\nR<int> r;\n",
         {}},
        {"an optional of the argument",
         "template <class T> struct R { std::optional<T> done; Outcome outcome; };\nR<bool> r;\n",
         {"R.done"}},
        {"an alias and a qualifier given as the argument",
         "using Flag = bool;\ntemplate <class F> struct R { F done; Outcome outcome; };\nR<const Flag> r{};\n",
         {"R.done"}},
        {"an atomic of the argument",
         "template <class T> struct R { std::atomic<T> stopped; Outcome outcome; };\nR<bool> r;\n",
         {"R.stopped"}},
        {"a base made from a template",
         "template <class T> struct Base { T cancelled; };\nstruct R : Base<bool> { Outcome outcome; };\nR r;\n",
         {"Base.cancelled"}},
        {"the outcome given by the argument",
         "template <class O> struct R { O outcome; bool timed_out; };\nR<Outcome> r;\n",
         {"R.timed_out"}},
        {"a pointer and a static member of the argument's type",
         "template <class T> struct R { T* seen; static T enabled; Outcome outcome; };\nR<bool> r;\n",
         {}},
        {"a flag in a record without an outcome",
         "template <class T> struct R { T running; int n; };\nR<bool> r;\n",
         {}},
    };
    for (const auto& c : cases) {
        const auto found = testing_support::laid_out_outcome_flags_of(head + c.text, {"Outcome"});
        ASSERT_TRUE(found) << c.what << " does not compile";
        EXPECT_EQ(*found, c.found) << c.what;
    }
}
