// Compiles a small source with the flags the build gives one of the
// program's own files (its command in compile_commands.json), to show what a
// module's include path lets it read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProbeResult {
    bool compiled = false;
    std::string diagnostics; // what the compiler said
};

// `#include "<include>"` compiled (syntax only) as if it were `source` (a
// quoted include found beside `source` as from `source` itself);
// nullopt when the build has no command for `source`.
std::optional<ProbeResult> compile_as(const std::filesystem::path& build, const std::filesystem::path& source,
                                      const std::string& include);
// `text` compiled (syntax and types only) as if it were `source`.
std::optional<ProbeResult> compile_text_as(const std::filesystem::path& build, const std::filesystem::path& source,
                                           const std::string& text);

// One include tried from one of the program's sources, and whether the build
// must let it through.
struct IncludeCase {
    std::string what; // the case, for the fault's text
    std::filesystem::path source;
    std::string include;
    bool compiles = false;
};

// What went otherwise than `cases` say, one text each: no compile command for
// a source, an include refused that should compile (with what the compiler
// said), one let through that should fail, or one refused for another reason
// than that include.
std::vector<std::string> include_case_faults(const std::filesystem::path& build, const std::vector<IncludeCase>& cases);

} // namespace testing_support
