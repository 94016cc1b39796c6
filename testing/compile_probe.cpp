/*
 * Turns one of the build's commands into a syntax-only compile of a small text and returns what
 * the compiler said. compile_as wraps an include line and hands it to compile_text_as, which finds
 * the source's command, puts a temporary probe in the source's place and runs the result in a
 * shell. include_case_faults does this once for each case and lists the outcomes that differ from
 * those asked for.
 */
#include "testing/compile_probe.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "testing/temp_env.h"

namespace testing_support {

namespace fs = std::filesystem;

std::optional<ProbeResult> compile_as(const fs::path& build, const fs::path& source, const std::string& include) {
    return compile_text_as(build, source, "#include \"" + include + "\"\n");
}

std::optional<ProbeResult> compile_text_as(const fs::path& build, const fs::path& source, const std::string& text) {
    std::ifstream in(build / "compile_commands.json");
    if (!in) return std::nullopt;
    const nlohmann::json commands = nlohmann::json::parse(in);
    const std::string wanted = source.lexically_normal().string();
    std::string command;
    for (const auto& entry : commands)
        if (entry.value("file", "") == wanted) command = entry.value("command", "");
    // A source the build does not list leaves `command` empty, so both searches fail and the
    // answer is nullopt, not a failed compile.
    const size_t at = command.find(wanted);
    const size_t out = command.find(" -o ");
    if (at == std::string::npos || out == std::string::npos) return std::nullopt;
    TempDir work;
    const fs::path probe = work.path() / "probe.cpp";
    std::ofstream(probe) << text;
    command.replace(at, wanted.size(), probe.string());
    // Searched for again because the probe's path may differ in length from the source's, which
    // moves everything after it, so `out` may no longer hold.
    const size_t object = command.find(" -o ") + 4;
    command.replace(object, command.find(' ', object) - object, (work.path() / "probe.o").string());
    const fs::path said = work.path() / "said";
    // A quoted include is looked up first beside the file that writes it:
    // the probe stands in the temporary folder, so that folder is the
    // source's own again (a spelling relative to it is one the source could write).
    const std::string beside = " -iquote '" + source.parent_path().lexically_normal().string() + "'";
    const std::string line =
        "cd '" + build.string() + "' && " + command + beside + " -fsyntax-only >/dev/null 2>'" + said.string() + "'";
    ProbeResult result;
    result.compiled = std::system(line.c_str()) == 0;
    std::ifstream diagnostics(said);
    result.diagnostics.assign(std::istreambuf_iterator<char>(diagnostics), {});
    return result;
}

std::vector<std::string> include_case_faults(const fs::path& build, const std::vector<IncludeCase>& cases) {
    std::vector<std::string> faults;
    for (const IncludeCase& c : cases) {
        const std::string named = c.what + " (" + c.source.filename().string() + " reading " + c.include + "): ";
        // A refusal counts as the expected one only when the diagnostics name the include; a
        // compile that broke for another cause is a fault too.
        const auto probe = compile_as(build, c.source, c.include);
        if (!probe) faults.push_back(named + "the build has no compile command for " + c.source.string());
        else if (c.compiles && !probe->compiled) faults.push_back(named + "refused: " + probe->diagnostics);
        else if (!c.compiles && probe->compiled) faults.push_back(named + "compiled");
        else if (!c.compiles && probe->diagnostics.find(c.include) == std::string::npos)
            faults.push_back(named + "refused for another reason: " + probe->diagnostics);
    }
    return faults;
}

} // namespace testing_support
