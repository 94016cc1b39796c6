// The explicit-selection rule: a user file is read only when the user selected
// it, and only when it is a regular file.
#pragma once

#include <filesystem>
#include <vector>

namespace pavo_documents {

// Resolves `candidate` ("~" expanded, absolute, links followed) and checks it
// against the resolved `selected` paths. Throws filesystem_error for a path that
// does not exist and DocumentPermissionError when the candidate was not selected
// or is not a regular file. Returns the resolved candidate.
std::filesystem::path require_explicit_selection(const std::filesystem::path& candidate,
                                                 const std::vector<std::filesystem::path>& selected);

} // namespace pavo_documents
