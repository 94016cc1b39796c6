#include "testing/empty_catch.h"

#include <gtest/gtest.h>

#include "testing/temp_env.h"

using namespace testing_support;

namespace {

struct Case {
    const char* source;
    std::vector<int> lines; // the lines of the handlers that are findings
};

// Each case's findings are on the lines it names, and only there.
void expect_findings(std::vector<EmptyCatch> (*find)(std::string_view), const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::vector<int> lines;
        for (const EmptyCatch& found : find(c.source)) lines.push_back(found.line);
        EXPECT_EQ(lines, c.lines) << c.source;
    }
}

} // namespace

// A handler without a statement is a finding unless it names the one error it
// expects and says why in a comment; code, string contents and comments that
// only look like handlers are not read as ones.
TEST(EmptyCatch, FindsHandlersThatSwallowUnseenAndLeavesReasonedOnes) {
    const std::vector<Case> cases = {
        {"try { f(); } catch (...) {}", {1}},
        {"try { f(); } catch (...) { }", {1}},
        {"try { f(); }\ncatch (...)\n{\n  // nothing to do\n}", {2}},
        {"try { f(); } catch (const std::exception&) {}", {1}},
        {"try { f(); } catch (const std::exception& e) { /* later */ }", {1}},
        {"try { f(); } catch (std::runtime_error&) { ; }", {1}},
        {"try { f(); } catch (const std::system_error&) {}", {1}},
        {"try { f(); } catch (const fs::filesystem_error&) {\n  // gone already: what we wanted\n}", {}},
        {"try { f(); } catch (const tk::Error&) { /* the widget is gone */ }", {}},
        {"try { f(); } catch (...) { log(\"x\"); }", {}},
        {"try { f(); } catch (const std::exception& e) { if (e.what()) {} }", {}},
        {"auto s = \"catch (...) {}\";", {}},
        {"auto s = R\"x(catch (...) {} )\" )x\"; try { f(); } catch (...) {}", {1}},
        {"// catch (...) {}\n/* catch (...) {} */ int x = 1'000;", {}},
        {"char c = '{'; try { f(); } catch (...) {}", {1}},
        {"int dispatch_catch(int) {}", {}},
        {"a();\nb();\ntry { f(); } catch (...) {\n}\n", {3}},
        // Braces spelled as their digraphs are braces.
        {"try <% f(); %> catch (...) <% %>", {1}},
        {"using Failure = std::exception;\ntry { f(); } catch (const Failure&) {\n  // why\n}", {2}},
    };
    expect_findings(empty_catches, cases);
}

// A probe file with an empty handler in a tree fails the check, named by its
// path and line; the skipped folders (the test suites) are not read.
TEST(EmptyCatch, AProbeFileInATreeIsNamedAndSkippedFoldersAreNot) {
    TempDir root;
    write_file(root.path() / "mod" / "probe.cpp", "void g() {\n  try { f(); } catch (...) {}\n}\n");
    write_file(root.path() / "mod" / "fine.h", "try { f(); } catch (const std::bad_alloc&) { /* why */ }\n");
    write_file(root.path() / "tests" / "t.cpp", "try { f(); } catch (...) {}\n");
    EXPECT_EQ(empty_catches_under(root.path(), {"tests"}),
              std::vector<std::string>{"mod/probe.cpp:2: catch (...) swallows what it catches"});
}

// A handler of everything that goes on (returns, assigns, cleans up) without a
// word is a finding; one that logs, rethrows, reads the error it named or
// names a specific error is not.
TEST(EmptyCatch, FindsCatchAllsThatGoOnWithoutLoggingOrRethrowing) {
    const std::vector<Case> cases = {
        {"try { f(); } catch (...) { return false; }", {1}},
        {"try { f(); } catch (...) {\n  return {};\n}", {1}},
        {"try { f(); } catch (...) { ok = false; }", {1}},
        {"try { f(); } catch (...) { self->x_ = e.x; self->y_[0] = 1; }", {1}},
        {"a();\ntry { f(); } catch (const std::exception&) { return std::nullopt; }", {2}},
        {"try { f(); } catch (const std::exception& e) { return fallback(); }", {1}},
        {"try { f(); } catch (...) { return fallback(\"x\"); }", {1}},
        {"try { f(); } catch (const std::exception& e) { return e.what(); }", {}},
        {"try { f(); } catch (const std::exception& e) { log(e); return false; }", {}},
        {"try { f(); } catch (...) { log_dropped(\"x\"); return false; }", {}},
        {"try { f(); } catch (...) { error = std::current_exception(); }", {}},
        {"try { f(); } catch (...) { cleanup(); throw; }", {}},
        {"try { f(); } catch (...) { if (a) return 1; return 2; }", {1}},
        {"try { f(); } catch (...) { cleanup(); state = failed; }", {1}},
        {"try { f(); } catch (const std::exception&) {\n  stop();\n  reader.reset();\n}", {1}},
        {"try { f(); } catch (...) { std::fprintf(stderr, \"[pavo] x\\n\"); stop(); }", {}},
        {"try { f(); } catch (...) { pavo_base::log_dropped(); stop(); }", {}},
        {"try { f(); } catch (...) { throw InstallError(\"x\"); }", {}},
        {"try { f(); } catch (...) { std::throw_with_nested(Error(\"x\")); }", {}},
        {"try { f(); } catch (...) { rethrow_failure(emit, \"x\"); }", {}},
        {"try { f(); } catch (...) { rethrow_failure<Cancelled, Failed>(emit); }", {}},
        {"try { f(); } catch (...) { spdlog::warn(\"x\"); stop(); }", {}},
        // A name that only holds "log" is no logging.
        {"try { f(); } catch (...) { show_dialog(); }", {1}},
        {"try { f(); } catch (...) { do_login(); }", {1}},
        {"try { f(); } catch (...) { ui.catalog(x); }", {1}},
        {"try { f(); } catch (...) { throwaway = 1; }", {1}},
        // Only the named loggers and rethrows count: a comment, a name that
        // holds "stderr", a logarithm, an object's own log, a name holding
        // "throw" and a cast to void are none.
        {"try { f(); } catch (...) {\n  // stderr has it already\n  stop();\n}", {1}},
        {"try { f(); } catch (...) { /* log(x) */ stop(); }", {1}},
        {"try { f(); } catch (...) { use_stderr_later(); }", {1}},
        {"try { f(); } catch (...) { v = std::log(2.0); }", {1}},
        {"try { f(); } catch (...) { tracker.log(\"x\"); }", {1}},
        {"try { f(); } catch (...) { self->log(\"x\"); }", {1}},
        {"try { f(); } catch (...) { nothrow_close(fd); }", {1}},
        {"try { f(); } catch (const std::exception& e) { (void)e; return false; }", {1}},
        {"try { f(); } catch (...) { std::cerr << \"x\"; stop(); }", {}},
        {"try { f(); } catch (...) { std::rethrow_exception(std::current_exception()); }", {}},
        {"try { f(); } catch (const tk::Error&) { return false; }", {}},
        {"try { f(); } catch (const std::filesystem::filesystem_error&) { return {}; }", {}},
        {"try { f(); } catch (...) {}", {}},
        // The named drop passes with a reason, never without one.
        {"try { f(); } catch (...) { pavo_base::drop_error(std::current_exception(), \"redrawn next time\"); }", {}},
        {"try { f(); } catch (const std::exception& e) {\n  drop_error(e, \"gone\");\n  return false;\n}", {}},
        {"try { f(); } catch (...) { drop_error(std::current_exception(), \"\"); return 1; }", {1}},
        {"try { f(); } catch (...) { drop_error(std::current_exception()); return 1; }", {1}},
        {"try { f(); } catch (...) { other.drop_error(x, \"why\"); return 1; }", {1}},
        {"try { f(); } catch (...) { my_drop_error(x, \"why\"); return 1; }", {1}},
        {"try { f(); } catch (...) { /* drop_error(x, \"why\"); */ return 1; }", {1}},
    };
    expect_findings(silent_catches, cases);
}

// The ways a handler can look as if it said or handed on what it caught
// without doing so: a log in a handler nested in it, every cast to void and
// std::ignore, a bare std::current_exception(), a flush of standard error,
// and a throw inside a lambda that may never run.
TEST(EmptyCatch, LooksOfLoggingOrRethrowingAreNotTakenForThem) {
    const std::vector<Case> cases = {
        {"try { f(); } catch (...) {\n  try { g(); } catch (const std::exception& e) { log(e.what()); }\n}", {1}},
        {"try { f(); } catch (...) { try { g(); } catch (...) { throw; } }", {1}},
        {"try { f(); } catch (...) { try { g(); } catch (...) { log(\"g\"); } log(\"f\"); }", {}},
        {"try { f(); } catch (const std::exception& e) { static_cast<void>(e); return false; }", {1}},
        {"try { f(); } catch (const std::exception& e) { (void)(e); return false; }", {1}},
        {"try { f(); } catch (const std::exception& e) { (void) ( e ); return false; }", {1}},
        {"try { f(); } catch (const std::exception& e) { std::ignore = e; return false; }", {1}},
        {"try { f(); } catch (...) { std::current_exception(); return false; }", {1}},
        {"try { f(); } catch (...) { failed.set_exception(std::current_exception()); }", {}},
        {"try { f(); } catch (...) { std::fflush(stderr); return false; }", {1}},
        {"try { f(); } catch (...) { std::setvbuf(stderr, nullptr, _IONBF, 0); stop(); }", {1}},
        {"try { f(); } catch (...) { fmt::print(stderr, \"x\"); stop(); }", {}},
        {"try { f(); } catch (...) { std::fputs(\"x\", stderr); stop(); }", {}},
        {"try { f(); } catch (...) { auto later = [] { throw; }; stop(); }", {1}},
        {"try { f(); } catch (...) { auto later = [&](int n) mutable -> int { throw Error(n); }; stop(); }", {1}},
        // A rethrow under a condition leaves the other way unseen.
        {"try { f(); } catch (...) { if (again) { throw; } stop(); }", {1}},
        {"try { f(); } catch (...) { if (1 == 2) throw; }", {1}},
        {"try { f(); } catch (...) { goto past; throw; past:; }", {1}},
        {"try { f(); } catch (...) { if (again) goto past; log(\"x\"); past:; }", {1}},
        {"try { f(); } catch (const std::exception& e) { std::strlen(e.what()); }", {1}},
        {"try { f(); } catch (...) { std::fprintf(stderr, \"%s\", \"\"); }", {1}},
        {"try { f(); } catch (...) { std::printf(\"%d%%\\n\", 0); }", {1}},
        {"try { f(); } catch (const std::exception& e) { std::printf(\"failed: %s\\n\", e.what()); }", {}},
        {"try { f(); } catch (...) { if (again) { throw; } log(\"retried\"); }", {}},
    };
    expect_findings(silent_catches, cases);
}

// Only three things pass in a handler of everything: a rethrow, a line
// through a logger (or on standard error) that says something, and the named
// drop with the caught error and a reason that holds a word. Each spelling
// below only looks like one of them, or like using the error, and is refused.
TEST(EmptyCatch, OnlyARethrowALogLineOrTheNamedDropPass) {
    const std::vector<Case> cases = {
        // Silencing the caught name in every spelling.
        {"try { f(); } catch (const std::exception& e) { std::ignore = (e); return 1; }", {1}},
        {"try { f(); } catch (const std::exception& e) { std :: ignore = e . what(); return 1; }", {1}},
        {"try { f(); } catch (const std::exception& e) { void(e); return 1; }", {1}},
        {"try { f(); } catch (const std::exception& e) { (void)e.what(); return 1; }", {1}},
        {"try { f(); } catch (const std::exception& e) { (void)&e; return 1; }", {1}},
        {"try { f(); } catch (const std::exception& e) { static_cast < void > ((e)); return 1; }", {1}},
        {"try { f(); } catch (const std::exception& e) { UNUSED(e); return 1; }", {1}},
        {"#define keep(x) (void)(x)\nvoid g() { try { f(); } catch (const std::exception& e) { keep(e); return; } }",
         {2}},
        {"template <class T> void sink(const T&) {}\n"
         "void g() { try { f(); } catch (const std::exception& e) { sink(e); return; } }",
         {2}},
        {"try { f(); } catch (const std::exception& e) { mark_unused(e); return 1; }", {1}},
        {"try { f(); } catch (const std::exception& e) { e.what(); return 1; }", {1}},
        {"try { f(); } catch (const std::exception& e) { (e); return 1; }", {1}},
        {"try { f(); } catch (const std::exception& e) { [[maybe_unused]] const auto& x = e; return 1; }", {1}},
        {"try { f(); } catch (const std::exception& e) { std::string m = e.what(); return 1; }", {1}},
        {"try { f(); } catch (const std::exception& e) { std::string m(e.what()); return 1; }", {1}},
        {"try { f(); } catch (const std::exception& e) { if (e.what()) stop(); }", {1}},
        {"try { f(); } catch (const std::exception& e) { constexpr auto n = sizeof(e); return n; }", {1}},
        {"try { f(); } catch (const std::exception& e) { using T = decltype(e); return 1; }", {1}},
        {"try { f(); } catch (const std::exception& e) { auto later = [&] { show(e.what()); }; return 1; }", {1}},
        {"try { f(); } catch (const std::exception& e) { drop_error(e, \"\"); return 1; }", {1}},
        // Writing to standard error without a word.
        {"try { f(); } catch (...) { std::cerr.flush(); stop(); }", {1}},
        {"try { f(); } catch (...) { std::cerr << std::flush; stop(); }", {1}},
        {"try { f(); } catch (...) { std::cerr << \"\" << std::endl; stop(); }", {1}},
        {"try { f(); } catch (...) { std::cerr << \"\\n\"; stop(); }", {1}},
        {"try { f(); } catch (...) { std::cerr; stop(); }", {1}},
        {"try { f(); } catch (...) { std::fprintf(stderr, \"\"); stop(); }", {1}},
        {"try { f(); } catch (...) { std::fputs(\" \", stderr); stop(); }", {1}},
        // Loggers that write nothing, or are no loggers.
        {"try { f(); } catch (...) { spdlog::flush_on(spdlog::level::err); stop(); }", {1}},
        {"try { f(); } catch (...) { spdlog::shutdown(); stop(); }", {1}},
        {"try { f(); } catch (...) { spdlog::warn(\"\"); stop(); }", {1}},
        {"try { f(); } catch (...) { log(0); stop(); }", {1}},
        {"try { f(); } catch (...) { ::log(2.0); stop(); }", {1}},
        {"try { f(); } catch (...) { auto log = [](auto&&...) {}; log(\"x\"); stop(); }", {1}},
        {"try { f(); } catch (...) { void log(const char*); stop(); }", {1}},
        {"try { f(); } catch (...) { LOG_NOTHING(\"x\"); stop(); }", {1}},
        {"#define log(x) ((void)0)\nvoid g() { try { f(); } catch (...) { log(\"x\"); stop(); } }", {2}},
        {"try { f(); } catch (...) { sizeof(log(\"x\")); stop(); }", {1}},
        // Rethrows that never run.
        {"try { f(); } catch (...) { if (false) throw; stop(); }", {1}},
        {"try { f(); } catch (...) { if constexpr (false) { throw; } stop(); }", {1}},
        {"try { f(); } catch (...) { if (0) throw; stop(); }", {1}},
        {"try { f(); } catch (...) { while (false) throw; stop(); }", {1}},
        {"try { f(); } catch (...) { if (false && again) throw; stop(); }", {1}},
        {"try { f(); } catch (...) { return 1; throw; }", {1}},
        {"try { f(); } catch (...) {\n#if 0\n  throw;\n#endif\n  stop();\n}", {1}},
        {"try { f(); } catch (...) {\n#define AGAIN throw\n  stop();\n}", {1}},
        {"try { f(); } catch (...) { struct L { void f() { throw; } }; stop(); }", {1}},
        {"try { f(); } catch (...) { try { throw; } catch (const Other&) { } stop(); }", {1}},
        {"try { f(); } catch (const std::exception& e) { std::rethrow_if_nested(e); return 1; }", {1}},
        {"try { f(); } catch (...) { noexcept(throw 1); stop(); }", {1}},
        {"try { f(); } catch (...) { for (; false;) throw; stop(); }", {1}},
        {"try { f(); } catch (...) { std::exit(0); throw; }", {1}},
        {"try { f(); } catch (...) { ::_exit(0); log(\"x\"); }", {1}},
        {"try { f(); } catch (...) { auto later = [] { log(\"x\"); }; stop(); }", {1}},
        {"try { f(); } catch (...) {\n  auto later = [] { drop_error(std::current_exception(), \"why\"); };\n}", {1}},
        // Keeping the current error in what nobody reads.
        {"try { f(); } catch (...) { std::ignore = std::current_exception(); stop(); }", {1}},
        {"try { f(); } catch (...) { (void)std::current_exception(); stop(); }", {1}},
        {"try { f(); } catch (...) { auto p = std::current_exception(); stop(); }", {1}},
        {"try { f(); } catch (...) { if (std::current_exception()) stop(); }", {1}},
        // The named drop without what was caught or without a reason.
        {"try { f(); } catch (...) { drop_error(std::current_exception(), \"\\n\"); return 1; }", {1}},
        {"try { f(); } catch (...) { drop_error(std::current_exception(), \" \"); return 1; }", {1}},
        {"try { f(); } catch (...) { drop_error(std::current_exception(), why); return 1; }", {1}},
        {"try { f(); } catch (...) { drop_error(std::make_exception_ptr(1), \"why\"); return 1; }", {1}},
        {"try { f(); } catch (...) { if (false) drop_error(std::current_exception(), \"why\"); return 1; }", {1}},
        {"try { f(); } catch (...) { DROP(drop_error(std::current_exception(), \"why\")); return 1; }", {1}},
        {"try { f(); } catch (...) <% return 1; %>", {1}},
        {"try { f(); } catch (...) {\n%:if 0\n  throw;\n%:endif\n  stop();\n}", {1}},
        // A broad base however it is named.
        {"try { f(); } catch (const ::std::exception& e) { return 1; }", {1}},
        {"namespace s = std;\nvoid g() { try { f(); } catch (const s::runtime_error&) { return; } }", {2}},
        {"using Failure = std::exception;\nvoid g() { try { f(); } catch (const Failure&) { return; } }", {2}},
        {"typedef std::logic_error Bug;\nvoid g() { try { f(); } catch (Bug&) { return; } }", {2}},

        // What passes: each of the three, as the programs write them.
        {"try { f(); } catch (...) { if (again) throw; drop_error(std::current_exception(), \"tried again\"); }", {}},
        {"try { f(); } catch (...) { cleanup(); throw; }", {}},
        {"try { f(); } catch (...) { if (failed) std::exit(1); throw; }", {}},
        {"try { f(); } catch (...) { for (int i = 0; i < 3; ++i) log(\"x\"); }", {}},
        {"using Failure = std::system_error;\nvoid g() { try { f(); } catch (const Failure&) { return; } }", {}},
        {"try { f(); } catch (const my::exception&) { return 1; }", {}},
        {"try { f(); } catch (...) { try { cleanup(); } catch (...) { log(\"c\"); } throw; }", {}},
        {"try { f(); } catch (const std::exception& e) { spdlog::warn(\"failed: {}\", e.what()); return 1; }", {}},
        {"try { f(); } catch (...) { SPDLOG_WARN(\"failed\"); stop(); }", {}},
        {"try { f(); } catch (...) { std::cerr << \"[brindle] failed\" << std::endl; stop(); }", {}},
        {"try { f(); } catch (const std::exception& e) { std::cerr << e.what() << '\\n'; stop(); }", {}},
        {"try { f(); } catch (const std::exception& e) { std::fprintf(stderr, \"%s\\n\", e.what()); stop(); }", {}},
        {"try { f(); } catch (...) { pavo_base::log_dropped(); return 1; }", {}},
        {"try { f(); } catch (const std::exception& e) { runtime_log_failure(\"x\", e); return 1; }", {}},
        {"try { f(); } catch (...) { pavo_base::drop_error(std::current_exception(), \"\u91cd\u8bd5\"); return 1; }",
         {}},
        {"try { f(); } catch (const std::exception& e) { drop_error(e, \"shown again\" \" next time\"); }", {}},
        {"try { f(); } catch (...) { stop(); pavo_base::drop_error(std::current_exception(), \"why\"); }", {}},
        // Using the error: handed to a call, returned, kept where it outlives the handler.
        {"try { f(); } catch (const std::exception& e) { show(e.what()); return 1; }", {}},
        {"try { f(); } catch (const std::exception& e) { return {false, e.what()}; }", {}},
        {"try { f(); } catch (const std::exception& e) { out.error = e.what(); return 1; }", {}},
        {"try { f(); } catch (const std::exception& e) {\n  const std::string m = e.what();\n"
         "  self->ui([self, m] { self->say(m); });\n}",
         {}},
        {"try { f(); } catch (...) { s->error = std::current_exception(); return 0; }", {}},
        {"try { f(); } catch (...) { started->set_exception(std::current_exception()); }", {}},
        {"try { f(); } catch (...) { auto p = std::current_exception(); errors.push_back(p); }", {}},
    };
    expect_findings(silent_catches, cases);
}
