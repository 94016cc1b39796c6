// How long each function of a C++ source is, read from its tokens
// (testing/code_tokens.h), for the rule both programs' layers tests hold their
// product sources to: a function a reader cannot take in at once is split into
// named steps, as a file past 800 lines is split by its concerns.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct FunctionBody {
    std::string name; // as the definition spells it: "run", "Widget::Widget", "operator==", "Box::draw"
    int line = 0;     // the line of its name
    int lines = 0;    // from its name's line to its closing brace's, both counted
};

// The functions `source` defines: free functions, member functions in their
// class or out of it, constructors (their initialiser lists counted with
// them), destructors and operator functions. A lambda counts within the
// function it is written in; one written outside any function (a variable's
// value, an entry of a table) is a function of its own. Class bodies,
// namespaces and initialiser data are none. Braces in comments, literals
// (raw strings too) and preprocessor lines are not code; every branch of an
// #if, #ifdef or #ifndef (each #elif, its #else, however deep it is nested,
// "%:" spelling '#') is read, one reading at a time, so each may open its own
// body, and a function at the length of its longest reading.
std::vector<FunctionBody> function_bodies(std::string_view source);

// "file:line: name is N lines" for each function longer than `max_lines` in
// the C++ sources under `root` (relative paths), skipping the folders of
// `skipped` (relative to `root`).
std::vector<std::string> functions_longer_than(const std::filesystem::path& root,
                                               const std::vector<std::filesystem::path>& skipped,
                                               std::size_t max_lines);

} // namespace testing_support
