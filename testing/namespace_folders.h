// The rule both programs' layers tests hold their product sources to: a name
// in a stack trace leads to its folder. What a file of a folder declares
// stands in the namespace the folder names (its slashes read as "::") or in
// one inside it; an unnamed namespace at file scope is the file's own; a
// block of any other namespace holds forward declarations (`class X;`,
// `struct X;`) only, and a namespace alias or a using-directive declares
// nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// "line N: declares in X" for each namespace block of `source` outside `own`
// that holds more than forward declarations, once a block. Code outside
// every namespace and inside classes and functions is not read.
std::vector<std::string> namespace_faults(std::string_view source, const std::string& own);

} // namespace testing_support
