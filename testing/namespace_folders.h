// The rule both programs' layers tests hold their product sources to: a name
// in a stack trace leads to its folder. What a file of a folder declares
// stands in the namespace the folder names (its slashes read as "::") or in
// one inside it; an unnamed namespace at file scope is the file's own; a
// block of any other namespace holds forward declarations (`class X;`,
// `struct X;`) only, and a namespace alias or a using-directive declares
// nothing. File scope and a linkage block (`extern "C" { ... }`) are the
// global namespace's: what they declare is a fault too, but for a
// using-declaration, an assertion, `main` and the C library's `environ`.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// "line N: declares in X" for each namespace block of `source` outside `own`
// that holds more than forward declarations, once a block ("the global
// namespace" for file scope). Code inside classes and functions is not read.
std::vector<std::string> namespace_faults(std::string_view source, const std::string& own);

// The entry of `kept` (a folder, standing for the folders below it, or a
// file; relative paths) that the file `file` stands in, the longest; "" for
// none.
std::string kept_entry_of(const std::filesystem::path& file, const std::map<std::string, std::string>& kept);

} // namespace testing_support
