/*
 * Builds a folder that stands in for a download mirror, serves it to the installer through a TLS
 * front, and lets a test disturb single answers, files or steps. The constructor runs a Python
 * script to fill the folder, then hands all requests to serve(), and last points the installer's
 * environment settings at the front. Scripted answers are looked up before files, under a mutex
 * because server threads read them while the test adds more. Steps outside HTTP are steered
 * through small files in a control folder.
 */
#include "testing/hermes_mirror/hermes_mirror.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <stdexcept>

#include "testing/child_process.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// "/a%20b" becomes "/a b": the digits 20 are read as hex, giving 32. A '%' with fewer than two
// characters after it is copied as it stands; two characters that don't start a hex number make
// std::stoi throw.
std::string percent_decoded(const std::string& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

std::string source_dir() {
    const char* dir = std::getenv("PROJECT_SOURCE_DIR");
    return dir ? dir : ".";
}

} // namespace

HermesMirror::HermesMirror(const fs::path& folder, const std::string& fake_gateway)
    : site_(folder / "site"), tools_(folder / "tools") {
    const std::string here = source_dir() + "/testing/hermes_mirror";
    // The members are constructed before this body runs, so the front's base URL is already final
    // when the script receives it.
    const ProcessResult made =
        run_process({.argv = {"/usr/bin/python3", here + "/make_hermes_mirror.py", folder.string(), front_.base_url(),
                              fake_gateway, source_dir() + "/desktop/tests/pavo_runtime/hermes/golden/api_server.py"}},
                    {}, std::chrono::seconds(180));
    if (made.status.code != 0) throw std::runtime_error("make_hermes_mirror.py failed: " + made.err);
    const auto facts = nlohmann::json::parse(made.out);
    commit_ = facts.at("commit").get<std::string>();
    mirror_version_ = facts.at("mirror_version").get<std::string>();
    // One queued handler is enough, because the server keeps reusing the last one in its queue.
    server_.enqueue([this](const RecordedRequest& r) { return serve(r); });
    const std::string base = front_.base_url();
    env_.set("PAVO_HERMES_INSTALLER_URL", base + "/install.ps1");
    env_.set("PAVO_HERMES_PYTHON_MIRROR", base + "/python");
    env_.set("PAVO_NODE_MIRROR_BASE", base + "/-/binary/node");
    env_.set("PAVO_NPM_MIRROR_REGISTRY", base);
    env_.set("PAVO_HERMES_PYPI_MIRROR", base + "/pypi/simple");
    env_.set("PAVO_HERMES_NODE_OFFICIAL_BASE", base + "/official-node");
    env_.set("PAVO_INSTALLER_CA_FILE", front_.ca_file().string());
    env_.set("PAVO_HERMES_STAGE_SHELL", (tools_ / "stage-shell").string());
}

ScriptedResponse HermesMirror::serve(const RecordedRequest& request) {
    const std::string path = percent_decoded(request.path());
    {
        // The lock covers only the lookup and the copy, so reading a large file does not hold up
        // answer().
        std::lock_guard lock(mutex_);
        if (auto it = answers_.find(path); it != answers_.end()) return it->second;
    }
    std::error_code ec;
    // Leading slashes must go: joining a path with an absolute one would discard site_.
    const fs::path file =
        site_ /
        path.substr(path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
    if (path.find("..") != std::string::npos || !fs::is_regular_file(file, ec))
        return ScriptedResponse::text(404, "not on the test mirror: " + path);
    return ScriptedResponse::text(200, read_file(file), "application/octet-stream");
}

// The key is compared with the decoded path without its query, so it needs the leading slash. A
// second answer for a path replaces the first.
void HermesMirror::answer(const std::string& path, ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(path, std::move(response));
}

// Files are read anew for each request, so the change shows in the next fetch. The path has no
// leading slash here, unlike in answer().
void HermesMirror::edit(const std::string& path, const std::function<void(std::string&)>& change) {
    std::string text = read_file(site_ / path);
    change(text);
    write_file(site_ / path, text);
}

void HermesMirror::drop_runs_api() {
    const std::string zip = (site_ / ("hermes-agent-" + commit_ + ".zip")).string();
    // All entries are read into memory before the archive is opened for writing, since mode 'w'
    // empties it.
    const std::string code =
        "import sys, zipfile\n"
        "src = zipfile.ZipFile(sys.argv[1]).infolist(), zipfile.ZipFile(sys.argv[1])\n"
        "items = [(i, src[1].read(i)) for i in src[0]]\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as out:\n"
        "    for info, data in items:\n"
        "        if info.filename.endswith('api_server.py'): data = data.replace(b'run_stop', b'run_halt')\n"
        "        out.writestr(info, data)\n";
    const ProcessResult r = run_process({.argv = {"/usr/bin/python3", "-c", code, zip}});
    if (r.status.code != 0) throw std::runtime_error("could not rewrite the snapshot: " + r.err);
}

void HermesMirror::control(const std::string& step, const std::string& what) {
    write_file(tools_ / "control" / step, what);
}

// For "venv" this looks for the file control/venv.started.
bool HermesMirror::started(const std::string& step) const {
    std::error_code ec;
    return fs::exists(tools_ / "control" / (step + ".started"), ec);
}

bool HermesMirror::requested(const std::string& suffix) const {
    for (const RecordedRequest& r : server_.requests())
        if (percent_decoded(r.path()).ends_with(suffix)) return true;
    return false;
}

} // namespace testing_support
