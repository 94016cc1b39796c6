// Compiles a small source with the flags the build gives one of the
// program's own files (its command in compile_commands.json), to show what a
// module's include path lets it read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

struct ProbeResult {
    bool compiled = false;
    std::string diagnostics; // what the compiler said
};

// `#include "<include>"` compiled (syntax only) as if it were `source`;
// nullopt when the build has no command for `source`.
std::optional<ProbeResult> compile_as(const std::filesystem::path& build, const std::filesystem::path& source,
                                      const std::string& include);
// `text` compiled (syntax and types only) as if it were `source`.
std::optional<ProbeResult> compile_text_as(const std::filesystem::path& build, const std::filesystem::path& source,
                                           const std::string& text);

} // namespace testing_support
