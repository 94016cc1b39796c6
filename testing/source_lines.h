// Line rules both programs' layers tests apply to their product sources, as the
// tree's format lays them out (one declaration a line, namespace scope at the
// first column).
#pragma once

#include <string>
#include <vector>

namespace testing_support {

bool identifier_char(char c);
// `line` without the blanks around it.
std::string trimmed(const std::string& line);
// Whether `line` declares or defines a function rather than calls one: it
// begins at the first column (namespace scope) or is a static member's
// declaration.
bool declaring_line(const std::string& line);
// The names `set_<...>` followed by "(" on `line`.
std::vector<std::string> setter_names(const std::string& line);

} // namespace testing_support
