// The first steps of a Hermes install: the community installer script
// fetched through the download gateway (with its diagnostic log), and the
// Hermes source of the pinned commit put into its version folder.
//
// Neither file has a published digest: the script's form is checked by the
// gateway and its pinned values by the release readers; the source archive
// must come for the pinned 40-digit commit (a single top folder has to name
// it). The SHA-256 of both goes into the records.
#pragma once

#include <filesystem>
#include <string>

#include "pavo_base/value.h"

namespace pavo_runtime::installs::agents {
class InstallJob;
}

namespace pavo_runtime::installs::agents::hermes {

// The script's address list of one (the installer setting) to `target`; fills
// `diagnostic` with the limits, then the gateway's record and the outcome.
std::filesystem::path download_hermes_installer_payload(InstallJob& job, const std::filesystem::path& target,
                                                        pavo_base::Dict& diagnostic, double connect_timeout = 30.0,
                                                        double read_timeout = 90.0);

struct HermesInstaller {
    std::string mirror_version;
    std::string commit;
    std::filesystem::path script; // <downloads>/hermes/<release>-<commit 12>/install.cn.ps1
};
// Downloads and saves the script; a failure (not a cancel) is written to a
// "hermes-download-*.json" log that the error text names.
HermesInstaller download_hermes_installer(InstallJob& job);

// The three archive addresses of the pinned commit, in order: the community
// mirror's, the alternate Git mirror's, upstream's.
std::vector<std::string> hermes_repository_archive_urls(const std::string& mirror_version, const std::string& commit,
                                                        const std::string& mirror_base);

// Puts the source of `commit` into `install_dir` (reused when its marker
// names the commit and the API server is there) and returns the asset record.
pavo_base::Dict install_hermes_repository_archive(InstallJob& job, const std::string& mirror_version,
                                                  const std::string& commit, const std::filesystem::path& install_dir,
                                                  const std::filesystem::path& downloads_dir,
                                                  const std::string& mirror_base);

// "<local time %Y%m%d-%H%M%S>-<8 hex>" for log file names.
std::string log_stamp();

} // namespace pavo_runtime::installs::agents::hermes
