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
    };
    for (const auto& c : cases) EXPECT_EQ(thread_starts(c.source), c.lines) << c.source;
}

// An include line is read past the blanks and block comments the
// preprocessor allows around its '#'; other lines name no path.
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
    };
    for (const auto& c : cases) {
        const Included got = included(c.line);
        EXPECT_EQ(got.path, c.path) << c.line;
        EXPECT_EQ(got.quoted, c.quoted) << c.line;
    }
}
