// Small scripted programs that stand in for the outside tools of a Hermes
// install (the stage interpreter, uv, Python) in tests, and a job that keeps
// what it reported.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "testing/temp_env.h"
#include "tests/support/runtime_failure.h"

namespace installs_test {

// Writes an executable "#!/bin/sh" script with `body`.
inline std::filesystem::path write_program(const std::filesystem::path& path, const std::string& body) {
    testing_support::write_file(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

using test_support::failure_text;

// The message of the install error `f` throws ("" when it throws nothing).
inline std::string install_error_of(const std::function<void()>& f) {
    return failure_text<pavo_runtime::installs::agents::InstallError>(f);
}

struct Report {
    double fraction;
    std::string status;
    std::string detail;
};

// An install job whose progress reports are kept.
class RecordingJob {
public:
    pavo_runtime::installs::agents::InstallJob job{"hermes",
                                                   [this](double f, const std::string& s, const std::string& d) {
                                                       std::lock_guard lock(mutex_);
                                                       reports_.push_back({f, s, d});
                                                   }};
    std::vector<Report> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    std::vector<std::string> details() const {
        std::vector<std::string> out;
        for (const Report& r : reports()) out.push_back(r.detail);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

// The files of the install-log folder whose names start with `prefix`, sorted.
inline std::vector<std::filesystem::path> install_logs(const std::string& prefix) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(pavo_runtime::installs::agents::agent_install_logs_root(), ec))
        if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace installs_test
