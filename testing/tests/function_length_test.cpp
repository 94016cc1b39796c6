#include "testing/function_length.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_env.h"

using namespace testing_support;

namespace {

// `lines` lines of statements.
std::string statements(int lines) {
    std::string out;
    for (int i = 0; i < lines; ++i) out += "    step(" + std::to_string(i) + ");\n";
    return out;
}

// A function `name` of exactly `lines` lines, its name on the first.
std::string function(const std::string& name, int lines) {
    return "void " + name + "() {\n" + statements(lines - 2) + "}\n";
}

struct Found {
    std::string name;
    int line;
    int lines;
    bool operator==(const Found&) const = default;
};

void PrintTo(const Found& f, std::ostream* out) {
    *out << f.name << "@" << f.line << ":" << f.lines;
}

std::vector<Found> found_in(const std::string& source) {
    std::vector<Found> out;
    for (const FunctionBody& f : function_bodies(source)) out.push_back({f.name, f.line, f.lines});
    return out;
}

} // namespace

// Each function body is found at its name's line and measured to its closing
// brace, however it is defined; class bodies, namespaces, data and what
// comments, literals and preprocessor lines hold are not function bodies.
TEST(FunctionLength, FunctionBodiesAreMeasuredFromTheirNameToTheirClosingBrace) {
    const struct {
        std::string source;
        std::vector<Found> found;
    } cases[] = {
        {function("at_the_limit", 100), {{"at_the_limit", 1, 100}}},
        {function("one_over", 101), {{"one_over", 1, 101}}},
        // Braces that are not code.
        {"void f() {\n  auto s = \"}}}\";\n  auto r = R\"x({{)}\")x\";\n  char c = '}';\n  // }\n  /* { */\n}\n"
         "void g() {\n}\n",
         {{"f", 1, 7}, {"g", 8, 2}}},
        {"#define OPEN {\n#define CLOSE \\\n  }\nvoid f() {\n}\n", {{"f", 4, 2}}},
        {"#if WITH_ARGS\nvoid f(int a) {\n#else\nvoid f() {\n#endif\n  go();\n}\n", {{"f", 2, 6}, {"f", 4, 4}}},
        {"#ifdef TESTS\nvoid aid() {\n}\n#else\nvoid " + function("shipped", 101).substr(5) + "#endif\n",
         {{"aid", 2, 2}, {"shipped", 5, 101}}},
        {"void f() <%\n  go();\n%>\nvoid g() {\n}\n", {{"f", 1, 3}, {"g", 4, 2}}},
        // Every branch of an #if: each #elif, an #else inside another's first
        // branch, the "%:" spelling; a function at its longest reading.
        {"#if A\nvoid a() {\n}\n#elif B\n" + function("hidden", 101) + "#else\nvoid c() {\n}\n#endif\n",
         {{"a", 2, 2}, {"hidden", 5, 101}, {"c", 107, 2}}},
        {"void run() {\n#if defined(FAST)\n    fast();\n}\n#elif defined(SLOW)\n" + statements(97) + "}\n#endif\n",
         {{"run", 1, 103}}},
        {"#ifdef A\nvoid f(int) {\n#elif B\nvoid f(long) {\n#else\nvoid f() {\n#endif\n  go();\n}\n",
         {{"f", 2, 8}, {"f", 4, 6}, {"f", 6, 4}}},
        {"#ifdef A\nvoid nested() {\n#ifndef B\n}\n#else\n" + statements(97) +
             "}\n#endif\n#else\nvoid other() {\n}\n#endif\n",
         {{"nested", 2, 102}, {"other", 106, 2}}},
        {"%:if A\nvoid a() {\n}\n%:elif B\n" + function("hidden", 101) + "%:endif\n",
         {{"a", 2, 2}, {"hidden", 5, 101}}},
        // Data, namespaces and classes without bodies of their own.
        {"namespace {\nconst Row rows[] = {\n" + std::string(300, '\n') + "  {\"a\", 1},\n};\n}\n", {}},
        {"static const std::map<std::string, int> names{\n  {\"a\", 1},\n  {\"b\", 2},\n};\n"
         "std::function<void(int)> cb{nullptr};\nint table[2]{1, 2};\nenum class E : int {\n  a,\n};\n",
         {}},
        {"DECLARE_ENTRIES(COPY)\n\nnamespace {\nint next() {\n  return 1;\n}\n}\n", {{"next", 4, 3}}},
        {"extern \"C\" {\nint f(void) {\n  return 0;\n}\n}\n", {{"f", 2, 3}}},
        {"namespace a::b {\nstruct Outer {\n  struct Inner {\n    void f() {\n    }\n  };\n};\n}\n",
         {{"Outer::Inner::f", 4, 2}}},
        // Constructors with their initialiser lists, destructors, members.
        {"Widget::Widget(int a)\n    : a_(a),\n      b_{a},\n      c_(std::move(c)) {\n  go();\n}\n",
         {{"Widget::Widget", 1, 6}}},
        {"App::App()\n    : close_([this] {\n        destroy();\n      }),\n      open_{[] { go(); }} {\n}\n",
         {{"App::App", 1, 6}}},
        {"class Box : public Base {\npublic:\n  Box() : x_{1}, y_{} {}\n  void draw() const {\n  }\n"
         "private:\n  void f(Opts o = {}) noexcept {\n  }\n  int x_ = 0;\n};\nBox::~Box() {\n}\n",
         {{"Box::Box", 3, 1}, {"Box::draw", 4, 2}, {"Box::f", 7, 2}, {"Box::~Box", 11, 2}}},
        {"template <typename T>\nauto Box<T>::size() const noexcept -> std::size_t {\n  return 0;\n}\n",
         {{"Box<T>::size", 2, 3}}},
        {"X::X() try : a_(1) {\n} catch (...) {\n  throw;\n}\n", {{"X::X", 1, 4}}},
        {"decltype(auto) f() {\n  return g();\n}\n", {{"f", 1, 3}}},
        {"template <typename T = int>\nvoid f() {\n}\nstd::enable_if_t<N == 3, int> g() {\n  return 0;\n}\n",
         {{"f", 2, 2}, {"g", 4, 3}}},
        {"template <>\nvoid show<int>(int x) {\n}\nstruct tm to_tm(long t) {\n  if (t) {\n  }\n}\n",
         {{"show<int>", 2, 2}, {"to_tm", 4, 4}}},
        // Operator functions.
        {"bool operator==(const A& a, const A& b) {\n  return true;\n}\nA& A::operator=(const A&) = default;\n"
         "int A::operator()(int x) const {\n  return x;\n}\n",
         {{"operator==", 1, 3}, {"A::operator()", 5, 3}}},
        {"struct S {\n  explicit operator bool() const {\n    return true;\n  }\n  int operator[](int i) {\n"
         "    return i;\n  }\n};\n",
         {{"S::operator bool", 2, 3}, {"S::operator[]", 5, 3}}},
        // Lambdas count within their function; outside one they are functions.
        {"void f() {\n  auto a = [] {\n  };\n  run([&](int x) mutable -> int {\n    return x;\n  });\n}\n",
         {{"f", 1, 7}}},
        {"const auto handler = [](int x) {\n  return x;\n};\n", {{"handler", 1, 3}}},
        {"const std::map<std::string, std::function<void()>> actions = {\n  {\"a\", [] {\n    go();\n  }},\n};\n",
         {{"lambda in actions", 2, 3}}},
        {"struct S {\n  std::function<void()> cb_ = [this] {\n    go();\n  };\n};\n", {{"S::cb_", 2, 3}}},
    };
    for (const auto& c : cases) EXPECT_EQ(found_in(c.source), c.found) << c.source;
}

// The rule over a tree: a function past 100 lines is named with its file,
// line, name and length, a constructor's initialiser list, a function's
// lambdas and the branch of an #if it is read through counting with it; one of
// 100 lines, a long data table, braces in literals and comments and the
// skipped folders pass.
TEST(FunctionLength, FunctionsOverTheLimitAreNamedWithFileLineAndLength) {
    TempDir dir;
    const auto write = [&](const std::string& name, const std::string& text) {
        std::filesystem::create_directories((dir.path() / name).parent_path());
        std::ofstream(dir.path() / name) << text;
    };
    write("module/long.cpp", "#include \"module/long.h\"\n\n" + function("fits", 100) + function("too_long", 101));
    write("module/table.cpp", "const int table[] = {\n" + std::string(400, '\n') + "};\n");
    std::string initialisers;
    for (int i = 0; i < 60; ++i) initialisers += "      m" + std::to_string(i) + "_(" + std::to_string(i) + "),\n";
    write("module/widget.cpp",
          "Widget::Widget()\n    : " + initialisers + "      last_(0) {\n" + statements(39) + "}\n");
    std::string lambdas;
    for (int i = 0; i < 33; ++i) lambdas += "    run([&] {\n        step();\n    });\n";
    write("module/lambdas.cpp", "void wire() {\n" + lambdas + "}\n");
    // Were the brace in the string or the comment read, the first function
    // would run on into the second, past 100 lines.
    write("module/literals.cpp",
          "void opens() {\n    say(\"{\");\n    // {\n" + statements(50) + "}\n" + function("after", 60));
    write("tests/probe.cpp", function("test_body", 300));
    // Past the limit in an #elif, and in an #else within an #ifdef's first
    // branch; at the limit through an #elif.
    write("module/branches.cpp", "#if A\n" + function("first_branch", 100) + "#elif B\n" + function("in_elif", 101) +
                                     "#else\n" + function("in_else", 100) + "#endif\n");
    write("module/nested.cpp",
          "#ifdef A\nvoid nested() {\n#ifndef B\n}\n#else\n" + statements(96) + "}\n#endif\n#endif\n");
    write("module/through_elif.cpp",
          "void run() {\n#if defined(FAST)\n    fast();\n}\n#elif defined(SLOW)\n" + statements(94) + "}\n#endif\n");
    EXPECT_EQ(functions_longer_than(dir.path(), {"tests"}, 100),
              (std::vector<std::string>{
                  "module/branches.cpp:103: in_elif is 101 lines", "module/lambdas.cpp:1: wire is 101 lines",
                  "module/long.cpp:103: too_long is 101 lines", "module/nested.cpp:2: nested is 101 lines",
                  "module/widget.cpp:1: Widget::Widget is 102 lines"}));
}
