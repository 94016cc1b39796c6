/*
 * Finds the user's Codex on PATH and keeps a runnable native copy of it in the runtime folder.
 * codex_exe returns an existing copy at once and otherwise goes to bootstrap_runtime_codex, which
 * takes the candidates in PATH order, maps each to its native binary, copies that under a
 * temporary name, runs it once and only then renames it into place. A candidate that fails is
 * dropped and the next one is tried, so an empty path means that none worked. Nothing is
 * remembered in memory: the file on disk is the only record.
 */
#include "pavo_runtime/codex/codex_cli.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/utsname.h>
#include <unistd.h>

#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_version/pavo_version.h"
#include "pavo_base/errors.h"

namespace fs = std::filesystem;

namespace pavo_runtime::codex {
using namespace pavo_runtime::core;

namespace {

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// A file that cannot be opened or holds fewer than two bytes is not a script, and
// native_codex_binary then returns it unchanged.
bool is_script(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    char head[2] = {};
    in.read(head, 2);
    return in.gcount() == 2 && head[0] == '#' && head[1] == '!';
}

std::string target_triple() {
    // Zeroed first, so if uname fails the machine name is empty and the x86_64 triple is chosen,
    // as for every name other than the two ARM spellings.
    utsname u{};
    ::uname(&u);
    const std::string machine = u.machine;
    return (machine == "aarch64" || machine == "arm64") ? "aarch64-unknown-linux-musl" : "x86_64-unknown-linux-musl";
}

std::string platform_package() {
    return target_triple().starts_with("aarch64") ? "codex-linux-arm64" : "codex-linux-x64";
}

// Runs `binary --version`; true when it exits 0.
bool answers_version(const fs::path& binary) {
    try {
        auto child = OwnedProcess::spawn({.argv = {binary.string(), "--version"}});
        try {
            return child->wait(20.0) == 0;
        } catch (const ProcessTimeout&) {
            // The child is ended before returning, because the caller removes the file it was
            // started from.
            terminate_owned_process(child);
            return false;
        }
    } catch (const std::exception&) {
        pavo_base::drop_error(std::current_exception(), "a copy that does not run is not adopted");
        return false;
    }
}

} // namespace

fs::path runtime_codex_dir() {
    // A run from the build tree keeps its copy in the build's program folder
    // (build/bin), never in the source tree.
    return pavo_version::app_root() / "runtime" / "agents" / "codex";
}

std::vector<fs::path> official_codex_candidates() {
    std::vector<fs::path> out;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        // For "/a:/b" the first pass takes "/a" and leaves "/b"; the second finds no colon, takes
        // all of "/b" and empties rest, which ends the loop.
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / "codex";
        if (!is_regular(candidate) || ::access(candidate.c_str(), X_OK) != 0) continue;
        std::error_code ec;
        // Resolving links lets two PATH entries that lead to one file count once. It also turns a
        // link to npm's script into the script's real place, from which native_codex_binary walks
        // up to the package.
        fs::path resolved = fs::canonical(candidate, ec);
        if (ec) resolved = candidate;
        if (std::find(out.begin(), out.end(), resolved) == out.end()) out.push_back(resolved);
        // The search ends at three distinct programs, which bounds how many copies the bootstrap
        // can try.
        if (out.size() == 3) break;
    }
    return out;
}

fs::path native_codex_binary(const fs::path& candidate) {
    if (!is_script(candidate)) return candidate;
    // npm: <node_modules>/@openai/codex/bin/codex.js, with the platform package
    // beside it (or nested below it) holding vendor/<triple>/bin/codex.
    const fs::path package = candidate.parent_path().parent_path();
    const std::string triple = target_triple();
    // The first regular file wins. For /n/@openai/codex/bin/codex.js on x86_64, package is
    // /n/@openai/codex and the first folder searched is
    // /n/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl.
    for (const fs::path& vendor :
         {package.parent_path() / platform_package() / "vendor" / triple,
          package / "node_modules" / "@openai" / platform_package() / "vendor" / triple, package / "vendor" / triple}) {
        for (const fs::path& binary : {vendor / "bin" / "codex", vendor / "codex" / "codex"})
            if (is_regular(binary)) return binary;
    }
    return {};
}

fs::path bootstrap_runtime_codex(const fs::path& runtime_dir) {
    const fs::path target = runtime_dir / "codex";
    // An existing copy is returned as it is, without running it or comparing it with the user's
    // Codex.
    if (is_regular(target)) return target;
    fs::create_directories(runtime_dir);
    for (const auto& candidate : official_codex_candidates()) {
        try {
            const fs::path binary = native_codex_binary(candidate);
            if (binary.empty() || !is_regular(binary)) continue;
            std::error_code ec;
            // The error_code form makes a missing target compare as false instead of throwing, so
            // the ordinary first run goes on to copy.
            if (fs::equivalent(binary, target, ec)) continue;
            // Helpers the native binary finds beside itself (ripgrep and the like).
            const fs::path helpers = binary.parent_path().parent_path() / "codex-path";
            if (fs::is_directory(helpers, ec))
                fs::copy(helpers, runtime_dir / "codex-path",
                         fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            // Programs of one build (tests among them) may copy at the same time.
            const fs::path temp = runtime_dir / ("codex.copying." + std::to_string(::getpid()));
            fs::copy_file(binary, temp, fs::copy_options::overwrite_existing);
            // The copy keeps the source's permission bits and times.
            fs::permissions(temp, fs::status(binary).permissions());
            fs::last_write_time(temp, fs::last_write_time(binary));
            // Adopted only when the copy runs.
            if (!answers_version(temp)) {
                fs::remove(temp, ec);
                continue;
            }
            // Source and destination share a folder, so the rename replaces the name in one step:
            // another process sees either no copy or a complete one, and the last of several
            // parallel copiers wins.
            fs::rename(temp, target);
            return target;
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "this candidate is abandoned; the next one is tried");
        }
    }
    return {};
}

fs::path codex_exe(const fs::path& runtime_dir) {
    if (is_regular(runtime_dir / "codex")) return runtime_dir / "codex";
    return bootstrap_runtime_codex(runtime_dir);
}

} // namespace pavo_runtime::codex
