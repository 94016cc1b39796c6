// A loopback Hermes community mirror for the install tests: the files that
// make_hermes_mirror.py builds (the community installer, uv's installer and
// release with its digest, a Python build wrapping Debian's python3 named in
// the uv stand-in's embedded metadata, Node.js with SHASUMS256, the source
// snapshot) served over HTTPS with a test CA, and the installer settings
// pointed at it for the object's lifetime.
//
// Requests are answered from the site folder by path (percent-escapes
// decoded); a test can replace the answer for one path (a stall, a broken
// file), edit a file before it is fetched, and switch a stand-in step to
// "fail" or "hang".
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/tls_front.h"

namespace testing_support {

class HermesMirror {
public:
    // `fake_gateway`: the executable the installed `hermes gateway run` starts.
    HermesMirror(const std::filesystem::path& folder, const std::string& fake_gateway);
    HermesMirror(const HermesMirror&) = delete;
    HermesMirror& operator=(const HermesMirror&) = delete;

    std::string base_url() const { return front_.base_url(); }
    const std::string& commit() const { return commit_; }
    const std::string& mirror_version() const { return mirror_version_; }
    const std::filesystem::path& site() const { return site_; }

    // An installer setting changed for the mirror's lifetime.
    void setting(const std::string& name, const std::string& value) { env_.set(name, value); }
    // Serves `response` for `path` from now on instead of the file.
    void answer(const std::string& path, ScriptedResponse response);
    // Rewrites the served file at `path` (relative to the site folder).
    void edit(const std::string& path, const std::function<void(std::string&)>& change);
    // "fail" or "hang" for a stand-in step: "venv", "pip-<requirement>"
    // ("pip-hermes_agent", "pip-aiohttp"), "stage-<stage>".
    void control(const std::string& step, const std::string& what);
    // The source snapshot without the Runs API's run_stop.
    void drop_runs_api();
    // True once a hanging step has started.
    bool started(const std::string& step) const;
    // True once a request for a path ending in `suffix` arrived.
    bool requested(const std::string& suffix) const;

private:
    ScriptedResponse serve(const RecordedRequest& request);

    std::filesystem::path site_, tools_;
    std::string commit_, mirror_version_;
    mutable std::mutex mutex_;
    std::map<std::string, ScriptedResponse> answers_;
    // Last, so they end first: the server's threads read the members above
    // until it has stopped.
    HttpServer server_;
    TlsFront front_{server_.port()};
    ScopedEnv env_;
};

} // namespace testing_support
