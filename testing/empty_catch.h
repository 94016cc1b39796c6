// Catch blocks that swallow an error unseen: a handler whose body holds no
// statement. Such a body is only right when the handler names the one error
// it expects (not `...`, not a broad base such as std::exception) and a
// comment in it says why ignoring that error is right; every other empty
// handler is a finding. Both programs' layers tests run this over their own
// product sources.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct EmptyCatch {
    int line = 0;
    std::string caught; // the handler's declaration, blanks folded: "...", "const std::exception&"
};

// The empty handlers of one source text that the rule above rejects.
std::vector<EmptyCatch> empty_catches(std::string_view source);

// "path:line: catch (decl) swallows what it catches" for every C++ source
// under `root` (relative paths), skipping the folders of `skipped` (relative to
// `root`).
std::vector<std::string> empty_catches_under(const std::filesystem::path& root,
                                             const std::vector<std::filesystem::path>& skipped);

// Handlers of everything (`...` or a broad base) that go on without doing one
// of three things with what they caught: rethrow it (or throw another error,
// or keep it to be rethrown: hand it to a call, return it, assign it to what
// outlives the handler), log a line that says something through a named
// logger (pavo_base::log_dropped, runtime_log_failure, spdlog's levels) or on
// standard error, or hand it to the named drop (`drop_error(caught, "why")`,
// a reason that holds a word). What only looks like one of these (a cast to
// void, a macro, a branch that never runs, a flush, a throw in a lambda that
// may never be called...) is none. Such a handler hides which error it met.
std::vector<EmptyCatch> silent_catches(std::string_view source);
// What a program names as the ends of a handler of everything: its
// reporters (the calls that show or log what was caught: "report_error",
// "log_dropped") and its drops ("drop_error"), by their last names, and the
// files (relative to the program's root) that alone may declare them.
struct HandlerEnds {
    std::vector<std::string> reporters;
    std::vector<std::string> drops;
    std::vector<std::string> homes;
    std::vector<std::string> noreturn = {}; // found in the unit: a call of one ends as a throw does
    // spdlog's levels that the program's default level leaves unwritten
    // ("trace", "debug", "info", "warn"): a line at one of them acts unseen,
    // as if the handler were silent.
    std::vector<std::string> unseen_levels = {};
    // Set by the rule, not its caller: the text the handlers stand in, where
    // the handler being read starts in it, and what the compiler made of a
    // call at a place of that text: for a call of `callee` on that line of
    // the source, the value it gives the call's argument `argument` as a
    // level's name ("" when it gives none, or when `argument` is npos),
    // nullopt when it calls no `callee` there.
    std::string_view unit = {};
    size_t body = 0;
    std::function<std::optional<std::string>(size_t at, std::string_view callee, size_t argument)> level_at = {};
};

// The unit's dump of its functions with the place of each statement
// (gimple_of with places), asked for only when a handler's line of spdlog's
// gives its level as a value: the level is what the compiler made of it.
using DumpOf = std::function<std::optional<std::string>()>;

// The strict rule over a unit's preprocessed text (its command with -E),
// where every macro is expanded and the helpers of the headers it read stand
// beside the handler: each handler of everything (`...` or a broad base) in a
// file below `root` ends, on every way through its own block, in a throw, a
// call of a reporter or drop of `ends` (a reporter given the error, and a
// sink, when it takes one, that shows what it is given; the drop given the
// error and a reason), a line of spdlog's or on standard error that says
// something, or the error handed back as a value (returned, assigned to what
// is no new local, given to a promise or a list); a plain exit (a fallback
// returned, a break) may follow. A line of spdlog's is one of its free calls
// or of a logger's methods (`logger->log(...)`, `SPDLOG_ERROR(...)`), told
// by the function the compiler calls there (`dump`), at a level the
// program's default lets through: the method's own, or the value the dump
// gives the level argument (a constant, a number, a sum folded); a level the
// dump does not give as a value (a parameter, a call's result) is none, and
// so is any line when no dump is given. Handing the error to any other call is
// none, whatever that call does; a throw under a condition, past a goto or
// in a lambda is none. "file:line: catch (decl) ..." for each one refused,
// and "file: declares <name>" for each reporter's or drop's name that a file
// other than their homes declares (a call of the name would reach it).
std::vector<std::string> silent_catches_preprocessed(std::string_view preprocessed, const std::filesystem::path& root,
                                                     const HandlerEnds& ends, const DumpOf& dump = {});
std::vector<std::string> silent_catches_under(const std::filesystem::path& root,
                                              const std::vector<std::filesystem::path>& skipped);

} // namespace testing_support
