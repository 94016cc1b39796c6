/*
 * Builds the complete environment, as "NAME=value" entries sorted by name, that Hermes children
 * start with. The parent's variables are copied first, minus the interpreter and uv names; the
 * fixed Python settings, the PATH and the folder variables are then laid over them, and the
 * caller's additions go last. That order decides who wins, since each step overwrites the same
 * map. Git, bash and the managed Node.js are looked up again on each call, so a newly installed
 * Node.js shows up in the next environment.
 */
#include "pavo_runtime/installs/agents/hermes/hermes_environment.h"

#include <algorithm>

#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/install_layout.h"

extern char** environ;

namespace pavo_runtime::installs::agents::hermes {

namespace fs = std::filesystem;

namespace {

// Where Debian puts git and bash; the first that holds the program.
fs::path system_program(const std::string& name) {
    // A program found in none of these folders still yields its /usr/bin path, so the result is
    // never empty but need not exist.
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::error_code ec;
        if (fs::is_regular_file(fs::path(dir) / name, ec)) return fs::path(dir) / name;
    }
    return fs::path("/usr/bin") / name;
}

std::string joined(const std::vector<fs::path>& folders, const char* separator) {
    std::string out;
    for (const fs::path& f : folders) out += (out.empty() ? "" : separator) + f.string();
    return out;
}

void add_unique(std::vector<fs::path>& list, const fs::path& p) {
    if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
}

std::vector<std::string> lowered_parts(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) out.push_back(pavo_base::lower(part.string()));
    return out;
}

} // namespace

const std::vector<std::string>& install_interpreter_variables() {
    static const std::vector<std::string> names{
        "PYTHONHOME",        "PYTHONPATH",           "PYTHONUSERBASE",      "VIRTUAL_ENV",
        "CONDA_PREFIX",      "CONDA_DEFAULT_ENV",    "UV_PYTHON",           "UV_PROJECT_ENVIRONMENT",
        "UV_MANAGED_PYTHON", "UV_NO_MANAGED_PYTHON", "UV_PYTHON_DOWNLOADS", "UV_PYTHON_INSTALL_MIRROR",
        "UV_SYSTEM_CERTS",   "UV_OFFLINE",           "UV_NO_CONFIG",        "UV_CONFIG_FILE"};
    return names;
}

std::optional<fs::path> managed_hermes_node(const fs::path& hermes_home) {
    const fs::path root = hermes_home / "node";
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return std::nullopt;
    std::vector<fs::path> found;
    // Depth counts from 0 for the direct children of root: node/x/bin/node has depth 2 and passes,
    // node/bin/node has depth 1 and is passed over. An error in the walk ends the loop, and what
    // was found so far still counts.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        if (it.depth() >= 2 && pavo_base::lower(p.filename().string()) == "node" &&
            pavo_base::lower(p.parent_path().filename().string()) == "bin" && it->is_regular_file(ec))
            found.push_back(p);
    }
    if (found.empty()) return std::nullopt;
    // Paths compare component by component as lower-cased text, so v22.1/bin/node sorts before
    // v20.9/bin/node and is the one returned.
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return lowered_parts(a) > lowered_parts(b); });
    return found.front();
}

std::vector<std::string> isolated_hermes_python_env(const std::map<std::string, std::string>& extra,
                                                    const std::optional<fs::path>& hermes_home) {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = entry.substr(0, eq);
        const auto& removed = install_interpreter_variables();
        // Upper-casing the name also drops spellings such as pythonpath; a variable that is kept
        // retains its own case.
        if (std::find(removed.begin(), removed.end(), pavo_base::upper(name)) == removed.end())
            env[name] = entry.substr(eq + 1);
    }
    env["PYTHONNOUSERSITE"] = "1";
    env["PYTHONSAFEPATH"] = "1";
    env["PYTHONUTF8"] = "1";
    env["PYTHONIOENCODING"] = "utf-8";
    const fs::path home = hermes_home ? *hermes_home : agent_data_root() / "hermes";
    const fs::path git = system_program("git"), bash = system_program("bash");
    std::vector<fs::path> git_folders;
    add_unique(git_folders, git.parent_path());
    add_unique(git_folders, bash.parent_path());
    std::vector<fs::path> runtime = git_folders;
    const auto node = managed_hermes_node(home);
    if (node) runtime.push_back(node->parent_path());
    std::vector<fs::path> path = runtime;
    // With git and bash both in /usr/bin and node in /h/node/x/bin, PATH becomes
    // /usr/bin:/h/node/x/bin:/usr/local/bin:/bin. The inherited PATH is replaced, not extended.
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) add_unique(path, dir);
    env["PATH"] = joined(path, ":");
    env["PAVO_HERMES_GIT_PATH"] = git.string();
    env["PAVO_HERMES_GIT_PATHS"] = joined(git_folders, ";");
    env["PAVO_HERMES_RUNTIME_PATHS"] = joined(runtime, ";");
    if (node) env["PAVO_HERMES_NODE_PATH"] = node->string();
    env["HERMES_GIT_BASH_PATH"] = bash.string();
    // Runs after the filter above, so a caller can bring back a removed name such as
    // UV_PYTHON_INSTALL_MIRROR.
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

} // namespace pavo_runtime::installs::agents::hermes
