/*
 * Runs a private runtime's version command and records the outcome in one flat result, then judges
 * collections of such results. run_environment_probe turns a missing program, a failed start and a
 * bad exit into data, so callers read "ok" instead of catching errors. unique_existing_files
 * narrows a candidate list to distinct programs, and the two readiness functions look only at
 * finished probe results, without starting a child.
 */
#include "pavo_runtime/installs/agents/hermes/hermes_probe.h"

#include <set>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/hermes/hermes_names.h"

namespace pavo_runtime::installs::agents::hermes {

namespace {

std::string lf_trimmed(const std::string& text) {
    return std::string(pavo_base::strip(pavo_base::lf_newlines(text)));
}

// A value that is not a boolean true counts as a failed probe, so a number or text under "ok" does
// not pass.
bool passed(const Dict& probe) {
    const Value ok = probe.get("ok");
    return ok.is_bool() && ok.as_bool();
}

} // namespace

Dict run_environment_probe(const std::vector<std::string>& command, const std::vector<std::string>& env,
                           double timeout) {
    List listed;
    for (const std::string& part : command) listed.push_back(part);
    std::error_code ec;
    // The empty check must come first because front() on an empty vector is undefined. The path is
    // tested as written, so a bare name such as "git" is looked up in the current directory, not
    // on PATH.
    const bool exists = !command.empty() && fs::is_regular_file(command.front(), ec);
    Dict result{{"command", listed}, {"exists", exists}, {"return_code", Value()},
                {"stdout", ""},      {"stderr", ""},     {"ok", false}};
    if (!exists) return result;
    try {
        const CapturedRun run = capture_output(command, env, timeout);
        // Set only after capture_output returns; if it throws, "return_code" stays null and "ok"
        // stays false from the initial result.
        result.set("return_code", run.exit_code);
        result.set("stdout", lf_trimmed(run.out));
        result.set("stderr", lf_trimmed(run.err));
        result.set("ok", run.exit_code == 0);
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) {
            result.set("error_type", dynamic_cast<const InstallError*>(&error) ? "InstallError" : "RuntimeError");
            result.set("error", std::string(error.what()));
        });
    }
    return result;
}

std::vector<fs::path> unique_existing_files(const std::vector<fs::path>& candidates) {
    std::vector<fs::path> out;
    std::set<std::string> taken;
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        fs::path resolved = fs::weakly_canonical(fs::absolute(candidate, ec), ec);
        // When the path cannot be resolved, its own spelling is the key, so the candidate is still
        // considered.
        const std::string key = ec ? candidate.string() : resolved.string();
        if (taken.contains(key)) continue;
        if (!fs::is_regular_file(candidate, ec)) continue;
        // The key is recorded only for a regular file, so a rejected candidate does not block a
        // later one.
        taken.insert(key);
        out.push_back(candidate);
    }
    return out;
}

bool python_311_ready(const std::vector<Dict>& probes) {
    for (const Dict& p : probes) {
        // Both streams are searched in lower case, so "Python 3.11.9" on either one matches
        // "python 3.11".
        const std::string text = pavo_base::lower(member_text(p, "stdout") + " " + member_text(p, "stderr"));
        if (passed(p) && text.find("python 3.11") != std::string::npos) return true;
    }
    return false;
}

bool git_ready(const std::vector<Dict>& git_probes, const std::vector<Dict>& bash_probes) {
    auto any = [](const std::vector<Dict>& probes) {
        for (const Dict& p : probes)
            if (passed(p)) return true;
        return false;
    };
    return any(git_probes) && any(bash_probes);
}

} // namespace pavo_runtime::installs::agents::hermes
