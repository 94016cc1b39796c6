// Catch blocks that swallow an error unseen: a handler whose body holds no
// statement. Such a body is only right when the handler names the one error
// it expects (not `...`, not a broad base such as std::exception) and a
// comment in it says why ignoring that error is right; every other empty
// handler is a finding. Both programs' layers tests run this over their own
// product sources.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct EmptyCatch {
    int line = 0;
    std::string caught; // the handler's declaration, blanks folded: "...", "const std::exception&"
};

// The empty handlers of one source text that the rule above rejects.
std::vector<EmptyCatch> empty_catches(std::string_view source);

// "path:line: catch (decl) swallows what it catches" for every C++ source
// under `root` (relative paths), skipping the folders of `skipped` (relative to
// `root`).
std::vector<std::string> empty_catches_under(const std::filesystem::path& root,
                                             const std::vector<std::filesystem::path>& skipped);

// Handlers of everything (`...` or a broad base, its name unused) that go on
// without saying what they met: the body neither logs it (a call of a logging
// function such as pavo_base::log_dropped, or a line on standard error) nor
// rethrows or keeps it, nor hands it to the named drop (`drop_error(caught,
// "why")`, a non-empty reason). Such a handler hides which error it met; it
// names the error it expects, logs what it drops, or says why it drops it.
std::vector<EmptyCatch> silent_catches(std::string_view source);
std::vector<std::string> silent_catches_under(const std::filesystem::path& root,
                                              const std::vector<std::filesystem::path>& skipped);

} // namespace testing_support
