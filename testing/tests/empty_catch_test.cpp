#include "testing/empty_catch.h"

#include <gtest/gtest.h>

#include "testing/temp_env.h"

using namespace testing_support;

namespace {

struct Case {
    const char* source;
    std::vector<int> lines; // the lines of the handlers that are findings
};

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
    };
    for (const Case& c : cases) {
        std::vector<int> lines;
        for (const EmptyCatch& found : empty_catches(c.source)) lines.push_back(found.line);
        EXPECT_EQ(lines, c.lines) << c.source;
    }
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
    for (const Case& c : cases) {
        std::vector<int> lines;
        for (const EmptyCatch& found : silent_catches(c.source)) lines.push_back(found.line);
        EXPECT_EQ(lines, c.lines) << c.source;
    }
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
        {"try { f(); } catch (...) { if (again) { throw; } stop(); }", {}},
    };
    for (const Case& c : cases) {
        std::vector<int> lines;
        for (const EmptyCatch& found : silent_catches(c.source)) lines.push_back(found.line);
        EXPECT_EQ(lines, c.lines) << c.source;
    }
}
