// Self-update of the console program: finds the target release on the release
// host, compares versions, downloads the platform archive, proves it authentic
// (minisign signature with the configured updater key, and SHA-256 checksum),
// extracts the executable and swaps it in for the installed one atomically.
//
// Nothing prints here: the command layer turns the returned values and the
// `UpdateOutput` lines into coloured console output. Every failure is a
// CoreError value whose text is the user-facing message.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace brindle::self_update {

namespace fs = std::filesystem;

template <class T>
using Result = std::expected<T, core::CoreError>;
using Status = std::expected<void, core::CoreError>;

// ---- settings -------------------------------------------------------------

inline constexpr const char* kCurrentVersion = "5.8.4";
inline constexpr const char* kDefaultRepositoryUrl = "https://github.com/brindle-cli/brindle-cli";
inline constexpr const char* kDefaultWebHost = "github.com";
inline constexpr const char* kDefaultApiHost = "api.github.com";
// Public half of the release signing key; releases are signed with its secret key.
inline constexpr const char* kDefaultUpdaterPublicKey = "untrusted comment: brindle-cli updater public key\r\n"
                                                        "RWR2GObg/VFhgJszJ5JvKxh6Da6hRoAyaY9g4NQv8IofwPp02HxkGYp8";
// Manifest platform key and release asset of this build (64-bit Linux).
inline constexpr const char* kPlatformKey = "linux-x86_64";
inline constexpr const char* kExecutableName = "brindle";
inline constexpr std::uint64_t kMaxAssetBytes = 104'857'600; // 100 MiB

// Everything the self-update reads from outside the code. Defaults are the
// official release host; settings.json may override the repository URL and key.
struct UpdateSettings {
    std::string repository_url = kDefaultRepositoryUrl;
    std::string web_host = kDefaultWebHost; // the public host whose API lives on `api_host`
    std::string api_host = kDefaultApiHost;
    std::string public_key = kDefaultUpdaterPublicKey; // minisign key file text or bare key line
    std::string current_version = kCurrentVersion;
    long timeout_seconds = 30;
    // The installed executable to replace; empty means the running program's own file.
    fs::path executable;
};

// Reads the optional keys "updateRepositoryUrl" and "updatePublicKey" from the
// given settings.json; a missing file or key keeps the default. A file that is
// not JSON is an error (the user's override must not be silently ignored).
Result<UpdateSettings> load_update_settings(const fs::path& settings_json);

// ---- records ----------------------------------------------------------------

struct ReleaseAsset {
    std::string name;
    std::string browser_download_url;
    std::optional<std::string> digest;
};

struct ReleaseInfo {
    std::string tag_name;
    std::vector<ReleaseAsset> assets;
};

struct UpdatePlatformVariant {
    std::string url;
    std::string signature;
};

struct UpdatePlatformEntry {
    std::string url;
    std::string signature;
    std::map<std::string, UpdatePlatformVariant> variants;
};

struct UpdateManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, UpdatePlatformEntry> platforms;
};

struct ManifestTarget {
    std::string tag;
    UpdateManifest manifest;
};

// The release to install or report: from the REST API or from latest.json.
using ReleaseTarget = std::variant<ReleaseInfo, ManifestTarget>;
std::string target_tag(const ReleaseTarget& target);

struct UpdateCheckReport {
    std::string current_version;
    std::string target_tag;
    bool is_already_latest = false;
    bool is_downgrade = false;
    bool is_homebrew_managed = false;
    // Installed by the system's package manager (dpkg lists the program):
    // only it updates the program. Not part of the JSON report.
    bool is_package_managed = false;
};

enum class LinuxLibcPreference { Auto, Musl, Glibc };

struct AssetCandidate {
    std::string url;
    std::string signature;
    friend bool operator==(const AssetCandidate&, const AssetCandidate&) = default;
};

// Called with the bytes received so far and the announced total, if any.
using UpdateProgressCallback = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

// ---- HTTP client --------------------------------------------------------------

// The update requests on the program's HTTP client: total timeout per request, bounded redirects, http/https only,
// the updater User-Agent on every request.
class UpdateClient {
public:
    struct Response {
        long status = 0;
        std::string final_url;
        std::string body;
    };
    // Receives the body of a streamed request. `begin` runs once, before the first
    // body byte (or at the end for an empty body), with the status, the URL after
    // redirects and the announced length; an error from either stops the transfer.
    struct Sink {
        std::function<Status(long status, const std::string& final_url, std::optional<std::uint64_t> length)> begin;
        std::function<Status(std::string_view chunk)> chunk;
    };

    UpdateClient(std::string user_agent, long timeout_seconds);
    const std::string& user_agent() const { return user_agent_; }

    // The Accept header a GET carries: the transfer library's own, GitHub's
    // API type, or none at all (the update manifest is asked for without one).
    enum class Accept { Default, GitHub, None };
    // Transport failures come back as the transfer's error text.
    std::expected<Response, std::string> get(const std::string& url, Accept accept = Accept::Default) const;
    // Returns the transport error text in `Left`, or a sink error in `Right`.
    std::expected<void, std::variant<std::string, core::CoreError>> stream(const std::string& url, Sink& sink) const;

private:
    std::string user_agent_;
    long timeout_seconds_;
};

Result<UpdateClient> build_update_client(const UpdateSettings& settings);
// "HTTP status client error (404 Not Found) for url (...)".
std::string status_error_text(long status, std::string_view url);

// ---- release lookup and version rules ------------------------------------------

Result<std::string> release_api_url(const UpdateSettings& s, std::string_view suffix);
Result<std::string> release_web_url(std::string_view repository_url, std::string_view suffix);
Result<ReleaseInfo> parse_release_info(std::string_view body);
Result<ReleaseInfo> fetch_release_by_tag(const UpdateClient& c, const UpdateSettings& s, std::string_view tag);
Result<std::string> fetch_latest_release_tag(const UpdateClient& c, const UpdateSettings& s);
std::optional<std::string> tag_from_release_page_url(std::string_view url);
Result<ReleaseTarget> resolve_release_target(const UpdateClient& c, const UpdateSettings& s,
                                             const std::optional<std::string>& requested_version);
std::string normalize_tag(std::string_view text);
Status validate_version_tag(std::string_view tag);
bool is_downgrade(std::string_view current, std::string_view target, bool force);
std::string strip_leading_v(std::string_view tag);

// ---- manifest and check report ---------------------------------------------------

Result<std::string> manifest_url(std::string_view repository_url, const std::optional<std::string>& tag);
Result<UpdateManifest> parse_update_manifest(std::string_view body);
Result<std::optional<UpdateManifest>> fetch_update_manifest(const UpdateClient& c, const UpdateSettings& s,
                                                            const std::optional<std::string>& tag);
Result<std::string> manifest_tag(const UpdateManifest& m);
Status ensure_manifest_matches_tag(const UpdateManifest& m, std::string_view tag);
UpdateCheckReport build_check_report(std::string_view current_version, std::string_view tag, bool homebrew);
std::string check_report_json(const UpdateCheckReport& report);

// ---- asset and platform choice ------------------------------------------------------

Result<LinuxLibcPreference> linux_libc_preference();
Result<std::vector<AssetCandidate>> manifest_asset_candidates(const UpdateManifest& m, std::string_view platform_key,
                                                              LinuxLibcPreference pref);
Result<AssetCandidate> select_manifest_asset(const UpdateManifest& m);
Result<std::vector<std::string>> expected_asset_names();
std::optional<ReleaseAsset> find_release_asset(const std::vector<ReleaseAsset>& assets, std::string_view tag,
                                               const std::vector<std::string>& names);
Result<std::string> asset_file_name(std::string_view name);
Result<std::string> asset_file_name_from_url(std::string_view url);
// `Release v1 does not include any expected assets ["a", "b"] (or compatible tagged variants).`
std::string missing_assets_message(std::string_view tag, const std::vector<std::string>& names);

// ---- download and verification ---------------------------------------------------------

// A download in its own temporary folder; the folder goes when the value does.
class DownloadedAsset {
public:
    DownloadedAsset(fs::path dir, fs::path file) : dir_(std::move(dir)), file_(std::move(file)) {}
    DownloadedAsset(DownloadedAsset&& o) noexcept : dir_(std::move(o.dir_)), file_(std::move(o.file_)) {
        o.dir_.clear();
    }
    DownloadedAsset& operator=(DownloadedAsset&&) = delete;
    DownloadedAsset(const DownloadedAsset&) = delete;
    ~DownloadedAsset();
    const fs::path& dir() const { return dir_; }
    const fs::path& path() const { return file_; }

private:
    fs::path dir_;
    fs::path file_;
};

Result<DownloadedAsset> download_release_asset(const UpdateClient& c, const std::string& url, std::string_view name,
                                               const UpdateProgressCallback& progress);
Status ensure_asset_size_within_limit(std::uint64_t size, std::string_view name);
Result<std::string> sha256_file_hex(const fs::path& path);
std::optional<std::string> parse_sha256_digest(std::string_view digest);
Result<std::string> checksums_url(std::string_view repository_url, std::string_view tag);
Result<std::string> find_sha256_in_checksums(std::string_view text, std::string_view name);
Result<DownloadedAsset> download_release_asset_verified(const UpdateClient& c, const UpdateSettings& s,
                                                        std::string_view tag, const std::optional<ReleaseInfo>& release,
                                                        const UpdateProgressCallback& progress);
Status verify_updater_signature(const fs::path& file, std::string_view signature, std::string_view public_key);
Result<DownloadedAsset> download_manifest_asset(const UpdateClient& c, const UpdateSettings& s, const UpdateManifest& m,
                                                const UpdateProgressCallback& progress);

// ---- extraction and replacement ---------------------------------------------------------

Result<fs::path> extract_binary_from_zip(const fs::path& archive);
// Puts `new_file` in place of `target` with one rename; the previous file stays
// beside it as "<name>.old" until `finish_pending_update` runs in the new program.
Status replace_executable(const fs::path& new_file, const fs::path& target);
Status replace_running_executable(const fs::path& new_file, const UpdateSettings& s);
fs::path backup_path_for(const fs::path& executable);
// Called at start-up by the program: removes the kept previous executable.
Status finish_pending_update(const fs::path& executable);
Result<fs::path> installed_executable(const UpdateSettings& s);
bool is_homebrew_managed(const UpdateSettings& s);
// True when `dpkg-query --search <file>` finds a package that lists the file
// (no dpkg on the system: false).
bool dpkg_lists(const fs::path& file);
// True when a package lists the program (links resolved) among its files.
bool is_package_managed(const UpdateSettings& s, const std::function<bool(const fs::path&)>& listed = dpkg_lists);
// "Update <tag> is available (current v<current>).\nIt was installed by the system's package manager: ..."
std::string package_manager_hint(std::string_view tag, std::string_view current);

// ---- the command ---------------------------------------------------------------------------

enum class LineRole { Info, Success, Warning, Highlight };
using UpdateOutput = std::function<void(LineRole, const std::string&)>;

struct UpdateCommand {
    std::optional<std::string> version;
    bool check = false;
    bool json = false;
};

Result<UpdateCheckReport> check_for_update(const UpdateSettings& s);
// The lines `update --check` prints (JSON mode: one Info line with the JSON object).
std::vector<std::pair<LineRole, std::string>> check_report_lines(const UpdateCheckReport& r, bool json);
Status install_update(const UpdateSettings& s, const std::optional<std::string>& version,
                      const UpdateProgressCallback& progress);
// The whole `brindle update` command; lines go to `out` in order.
Status execute(const UpdateSettings& s, const UpdateCommand& cmd, const UpdateOutput& out);

} // namespace brindle::self_update
