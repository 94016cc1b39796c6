#include "testing/code_tokens.h"

#include <gtest/gtest.h>

using namespace testing_support;

// Every spelling that starts a thread is found on its line, however the
// tokens are laid out; a thread's id, the core count, this_thread and what
// comments and strings only name are not.
TEST(CodeTokens, ThreadStartsAreFoundHoweverTheyAreSpelled) {
    const struct {
        const char* source;
        std::vector<int> lines;
    } cases[] = {
        {"std::thread([] {}).detach();", {1}},
        {"std:: thread t(run);", {1}},
        {"std ::thread t(run);", {1}},
        {"auto t = std::\n    thread(run);", {1}},
        {"std::jthread worker([] {});", {1}},
        {"auto f = std::async(std::launch::async, [] {});", {1}},
        {"pthread_t t;\npthread_create(&t, nullptr, run, nullptr);", {2}},
        {"::pthread_create(&t, nullptr, run, nullptr);", {1}},
        {"thrd_create(&t, run, nullptr);", {1}},
        {"std::vector<std::thread> threads_;", {1}},
        {"const std::thread::id me = std::this_thread::get_id();", {}},
        {"auto n = std::thread::hardware_concurrency();", {}},
        {"std :: thread :: id none;", {}},
        {"go(); // not std::async here", {}},
        {"/* std::thread t; */ int x = 1'000;", {}},
        {"auto s = \"std::thread\"; auto r = R\"x(pthread_create()x\";", {}},
        {"#define START std::thread\nint y;", {1}},
        {"#include <thread>", {}},
        {"int my_pthread_create_count = 0;", {}},
        // The same names however a file reaches them.
        {"using namespace std;\nvoid go() {\n  thread t(run);\n}", {3}},
        {"using namespace ::std;\nauto w = jthread(run);\nauto f = async(run);", {2, 3}},
        {"using namespace std;\nauto me = this_thread::get_id();\nthread::id none;", {}},
        {"using namespace std;\nauto f = launch::async;", {}},
        {"namespace s = std;\ns::thread t(run);", {2}},
        {"namespace s = ::std;\nauto n = s::thread::hardware_concurrency();\ns::jthread w(run);", {3}},
        {"namespace b = boost;\nb::thread t(run);", {2}},
        {"boost::asio::thread_pool pool(4);", {1}},
        {"namespace asio = boost::asio;\nasio::thread_pool pool{2};", {2}},
        {"boost::thread_group group;", {1}},
        {"std::for_each(std::execution::par, v.begin(), v.end(), f);", {1}},
        {"GThread* t = g_thread_new(\"w\", run, nullptr);", {1}},
        {"g_task_run_in_thread(task, run);", {1}},
        {"Tcl_CreateThread(&id, run, nullptr, TCL_THREAD_STACK_DEFAULT, TCL_THREAD_JOINABLE);", {1}},
        {"sigevent ev{};\nev.sigev_notify = SIGEV_THREAD;\ntimer_create(CLOCK_MONOTONIC, &ev, &timer);", {2}},
        {"clone(run, stack, CLONE_VM | CLONE_THREAD | CLONE_SIGHAND, nullptr);", {1}},
        {"#pragma omp parallel for\nfor (int i = 0; i < n; ++i) f(i);", {1}},
        {"#define SPAWN pthread_create\nint y;\nSPAWN(&t, nullptr, run, nullptr);", {1}},
        {"auto start = dlsym(RTLD_DEFAULT, \"pthread_create\");", {1}},
        {"#define START(t, f) pthread_ ## create(t, nullptr, f, nullptr)\nint y;", {1}},
        {"#define C_CALL(name) pthread_##name\nC_CALL(create)(&t, nullptr, run, nullptr);", {1}},
        {"#define JOIN(a, b) a##b\nint JOIN(my_, count) = 0;", {}},
        // Names that only resemble them.
        {"ev.sigev_notify = SIGEV_SIGNAL;\nint thread = 0;\nuse(thread);", {}},
        {"pavo_jobs::Thread thread = pavo_jobs::start_thread(run);\nthread.join();", {}},
        {"auto id = std::this_thread::get_id(); obj.async(x); p->thread(y);", {}},
        {"log(\"pthread_create failed\");", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(thread_starts(c.source), c.lines) << c.source;
}

// An include line is read past the blanks and block comments the
// preprocessor allows around its '#', whichever way the '#' and the
// directive are spelled; other lines name no path.
TEST(CodeTokens, IncludeLinesAreReadPastBlanksAndComments) {
    const struct {
        const char* line;
        const char* path;
        bool quoted;
    } cases[] = {
        {"#include \"a/b.h\"", "a/b.h", true},
        {"/**/#include \"tui/app.h\"", "tui/app.h", true},
        {"  /* why */ # /* x */ include \"c.h\"", "c.h", true},
        {"#  include <vector>", "vector", false},
        {"// #include \"a.h\"", "", false},
        {"#define include \"a.h\"", "", false},
        {"int include = 1;", "", false},
        // The digraph of '#' and the directives that read a file as #include does.
        {"%:include \"a/d.h\"", "a/d.h", true},
        {"  %: /* x */ include <map>", "map", false},
        {"#include_next \"a/n.h\"", "a/n.h", true},
        {"# import \"a/i.h\"", "a/i.h", true},
        {"#includes \"a.h\"", "", false},
        {"%include \"a.h\"", "", false},
    };
    for (const auto& c : cases) {
        const Included got = included(c.line);
        EXPECT_EQ(got.path, c.path) << c.line;
        EXPECT_EQ(got.quoted, c.quoted) << c.line;
    }
}

// A file's includes as the preprocessor reads its lines: joined over a
// backslash, through a macro defined before (a chain of them, a function-like
// one) and not taken out again, each numbered by its first line; what is no include stays out.
TEST(CodeTokens, IncludesAreReadAsThePreprocessorJoinsAndExpandsThem) {
    const struct {
        const char* text;
        std::vector<std::pair<int, std::string>> found; // line, path
    } cases[] = {
        {"#include \"a/b.h\"\n#include <map>\n", {{1, "a/b.h"}, {2, "map"}}},
        {"#include \\\n    \"a/split.h\"\n#include \"a/c.h\"\n", {{1, "a/split.h"}, {3, "a/c.h"}}},
        {"# \\\ninclude \"a/split.h\"\n", {{1, "a/split.h"}}},
        {"#define PART \"a/part.inc\"\n#include PART\n", {{2, "a/part.inc"}}},
        {"#define PATH <a/p.h>\n#define PART PATH // the part\n%:include PART\n", {{3, "a/p.h"}}},
        {"#define PART \\\n  \"a/long.h\"\n#include PART\n", {{3, "a/long.h"}}},
        {"#include PART\n#define PART \"a/late.h\"\n", {}},
        {"#define NAME(x) #x\n#include NAME(a/s.h)\nconst char* p = \"#include \\\"a/t.h\\\"\";\n", {{2, "a/s.h"}}},
        {"#define SYSTEM(x) <x>\n#define AT(m) SYSTEM(m/part.h)\n#include AT(a)\n", {{3, "a/part.h"}}},
        {"#define PART \"a/gone.h\"\n#undef PART\n#include PART\n", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<int, std::string>> found;
        for (const auto& include : includes_of(c.text)) found.emplace_back(include.line, include.include.path);
        EXPECT_EQ(found, c.found) << c.text;
    }
}
