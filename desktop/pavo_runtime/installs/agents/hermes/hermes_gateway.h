// The Hermes download gateway: every file the Hermes install fetches itself
// goes through a child process, the auxiliary task "hermes-download-gateway"
// of the pavo executable, started without a shell in a process group of its
// own. The job goes in as PAVO_DOWNLOAD_* variables; progress comes back as
// "PAVO_PROGRESS <received> <total> <speed>" lines (at most 10 a second) and
// "PAVO_DOWNLOAD_EVENT <json object>" lines ("phase": "failure" per failed
// source, "complete" once the file is in place, with "method", "url",
// "error"); exit code 0 only on success.
//
// The gateway tries the addresses in order, each bounded by the connect and
// read limits, all of them together by the total limit; every address and
// redirect is HTTPS. A file is kept only when it has the minimum size, the
// expected SHA-256 (when one is given) and the form its validation kind
// names ("nonempty", "powershell", "zip", "gzip", "xz", "elf", "json",
// "uv-installer-sh"); it is written to "<target>.part" and renamed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::installs::agents {
class InstallJob;
}

namespace pavo_runtime::installs::agents::hermes {

inline constexpr const char* HERMES_DOWNLOAD_GATEWAY_TASK = "hermes-download-gateway";

// One progress line of the gateway or of an installer stage.
struct DownloadSample {
    long long received = 0;
    long long total = 0; // 0 or less: unknown
    long long speed_bps = 0;
    long long eta_seconds = -1; // negative: unknown
    bool operator==(const DownloadSample&) const = default;
};
// "PAVO_PROGRESS r t s" or "PAVO_HERMES_DOWNLOAD_PROGRESS|r|t|s|eta" (stripped).
std::optional<DownloadSample> parse_hermes_download_progress(std::string_view line);
// The dialog's two-line detail of a sample.
std::string format_hermes_download_progress(const DownloadSample& sample);
pavo_base::Dict sample_dict(const DownloadSample& sample);

struct GatewayRequest {
    std::string status;
    double start = 0, end = 1;
    std::string validation = "nonempty";
    std::string expected_sha256;
    long long minimum_bytes = 1;
    double connect_timeout = 20, read_timeout = 60, total_timeout = 300;
};

// Runs the gateway for `job` and returns its record ("urls", "target",
// "return_code", "watchdog_fired", "events", "output", "final_size",
// "timeouts", then "method" and "final_url"). Progress between start and end;
// cancel kills the gateway's group ("Hermes 下载已取消。"); so does the
// deadline of total + 15 s. Failure: InstallError "Hermes 下载失败：<detail>".
pavo_base::Dict run_hermes_download_gateway(InstallJob& job, const std::vector<std::string>& urls,
                                            const std::filesystem::path& target, const GatewayRequest& request);

// The gateway task itself (argv[0] the program; nothing else is read).
int hermes_download_gateway_main(const std::vector<std::string>& argv);

} // namespace pavo_runtime::installs::agents::hermes
