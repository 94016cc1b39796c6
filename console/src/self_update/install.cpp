// Extraction of the new executable, the atomic swap, and the update command itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <cerrno>
#include <fstream>

#include <fmt/format.h>

#include "process/capture.h"
#include "self_update/detail.h"
#include "self_update/update.h"
#include "text/text.h"
#include "language/language.h"

namespace brindle::self_update {
namespace {

using detail::msg;
// Reads errno at the moment of the call, so it has to run before a cleanup call such as close or
// remove can overwrite the value. Code below that cleans up after a failed system call stores this
// result first.
std::error_code last_errno() {
    return std::error_code(errno, std::generic_category());
}

// Flushes a file or directory to disk through a short-lived descriptor. The flags come from the
// caller because a directory has to be opened differently from a file; O_CLOEXEC keeps the
// descriptor out of child processes.
Status fsync_path(const fs::path& p, int flags) {
    int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return std::unexpected(core::CoreError::io(p.string(), last_errno()));
    int rc = ::fsync(fd);
    // Taken before close, which may set errno itself. The value has meaning only when rc is not
    // zero, which is checked after the descriptor is released.
    auto ec = last_errno();
    ::close(fd);
    if (rc != 0) return std::unexpected(core::CoreError::io(p.string(), ec));
    return {};
}

// Gives both failure paths of replace_running_executable the same prefix, whether the target could
// not be found or the swap itself failed.
std::string replace_error(const core::CoreError& e) {
    return "Failed to replace running executable: " + e.to_string();
}

} // namespace

// Unpacks the one entry named kExecutableName into a folder "extracted" beside the archive and
// returns the path of the result. For /tmp/u/a.zip the file lands in /tmp/u/extracted. On an error
// after the output was opened, a partial file can remain there, so a caller may use the path only
// on success.
Result<fs::path> extract_binary_from_zip(const fs::path& archive) {
    fs::path parent = archive.parent_path();
    // A bare name such as a.zip has an empty parent path and is refused, so the output folder is
    // not created in the current directory by accident.
    if (parent.empty()) return std::unexpected(msg(language::text("Invalid archive path", "无效的压缩包路径")));
    fs::path dir = parent / "extracted";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(core::CoreError::io(dir.string(), ec));
    {
        // Opening the archive once as a plain file turns a missing or unreadable file into an I/O
        // error with its path and errno, instead of a libzip message.
        std::ifstream probe(archive, std::ios::binary);
        if (!probe) return std::unexpected(core::CoreError::io(archive.string(), last_errno()));
    }
    int zerr = 0;
    // ZIP_CHECKCONS asks libzip for stricter consistency checks on open, so a damaged archive is
    // more likely to be refused here than halfway through extraction.
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
    if (!za) {
        zip_error_t err;
        zip_error_init_with_code(&err, zerr);
        // The text belongs to err and goes away with zip_error_fini, so it is copied into a string
        // first.
        std::string text = zip_error_strerror(&err);
        zip_error_fini(&err);
        return std::unexpected(
            msg(language::text("Failed to open ZIP archive: " + text, "打开 ZIP 压缩包失败: " + text)));
    }
    // Releases the archive on each return below. zip_discard drops the handle without writing
    // anything back, which suits an archive opened read-only.
    struct Closer {
        zip_t* z;
        ~Closer() { zip_discard(z); }
    } closer{za};

    // The name is compared as raw bytes and against the full entry name, so an entry inside a
    // subfolder of the archive does not match. A negative index means it was not found.
    zip_int64_t index = zip_name_locate(za, kExecutableName, ZIP_FL_ENC_RAW);
    if (index < 0)
        return std::unexpected(msg(language::text(fmt::format("ZIP archive does not contain {}", kExecutableName),
                                                  fmt::format("ZIP 压缩包中没有 {}", kExecutableName))));
    // The output name is the constant and not a name read from the archive, so archive contents
    // cannot steer where the file is written.
    fs::path out_path = dir / kExecutableName;
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(core::CoreError::io(out_path.string(), last_errno()));
    zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
    if (!zf)
        return std::unexpected(
            msg(language::text(fmt::format("Failed to extract binary from ZIP: {}", zip_strerror(za)),
                               fmt::format("从 ZIP 中解出程序失败: {}", zip_strerror(za)))));
    // The entry is copied in pieces of up to 64 KiB, so memory use does not grow with the size of
    // the executable.
    std::array<char, 65536> buf;
    while (true) {
        zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
        // zip_fread returns a negative count on failure and 0 at the end of the entry. The error
        // text is copied before zip_fclose frees the handle that owns it.
        if (n < 0) {
            std::string text = zip_file_strerror(zf);
            zip_fclose(zf);
            return std::unexpected(
                msg(language::text("Failed to extract binary from ZIP: " + text, "从 ZIP 中解出程序失败: " + text)));
        }
        if (n == 0) break;
        out.write(buf.data(), static_cast<std::streamsize>(n));
        if (!out) {
            zip_fclose(zf);
            return std::unexpected(
                msg(language::text("Failed to extract binary from ZIP: " + core::CoreError::io_text(last_errno()),
                                   "从 ZIP 中解出程序失败: " + core::CoreError::io_text(last_errno()))));
        }
    }
    zip_fclose(zf);
    // Closing flushes what the stream still buffers, so a full disk may show up only now. The
    // state is therefore checked once more before the path is handed out.
    out.close();
    if (!out) return std::unexpected(core::CoreError::io(out_path.string(), last_errno()));
    return out_path;
}

// Appends to the full file name instead of swapping the extension: /opt/b/tool.bin gives
// /opt/b/tool.bin.old. replace_executable and finish_pending_update both use this function, so the
// backup that one creates is the one the other deletes.
fs::path backup_path_for(const fs::path& executable) {
    return executable.parent_path() / (executable.filename().string() + ".old");
}

// Swaps target for the contents of new_file in four steps: copy into a temporary file in the
// target's folder, flush it, keep the old program as the backup, then rename over the target.
// Until the rename the target is untouched, so a failure in an earlier step leaves the old program
// in place. The target must already exist, since its mode is copied.
Status replace_executable(const fs::path& new_file, const fs::path& target) {
    fs::path dir = target.parent_path();
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return std::unexpected(core::CoreError::io(target.string(), last_errno()));

    // Stage the new file beside the target so the final rename stays on one file system.
    std::string tmpl = (dir / ("." + target.filename().string() + ".new-XXXXXX")).string();
    // mkstemp writes the chosen suffix into the string in place, so staged can be built only after
    // this call. It also creates the file, so two updates running at once get different staging
    // files.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::unexpected(core::CoreError::io(dir.string(), last_errno()));
    fs::path staged(tmpl);
    // Cleanup for the failure paths. Its own error is ignored so that the failure which led here
    // is the one reported.
    auto drop_staged = [&] {
        std::error_code ignored;
        fs::remove(staged, ignored);
    };
    {
        std::ifstream in(new_file, std::ios::binary);
        if (!in) {
            ::close(fd);
            drop_staged();
            return std::unexpected(core::CoreError::io(new_file.string(), last_errno()));
        }
        std::array<char, 65536> buf;
        // The last read usually hits the end of the file and sets the stream's fail state, yet
        // gcount still holds the bytes it got. They are written before the loop condition is
        // tested again.
        while (in) {
            in.read(buf.data(), buf.size());
            auto n = in.gcount();
            const char* p = buf.data();
            // write may take fewer bytes than offered. If 65536 are offered and 40000 taken, p
            // moves on by 40000 and the loop offers the remaining 25536.
            while (n > 0) {
                auto w = ::write(fd, p, static_cast<std::size_t>(n));
                if (w < 0) {
                    auto ec = last_errno();
                    ::close(fd);
                    drop_staged();
                    return std::unexpected(core::CoreError::io(staged.string(), ec));
                }
                p += w;
                n -= w;
            }
        }
    }
    // mkstemp creates the file readable and writable by its owner alone, so without the mode
    // copied from the old program the new one could not be executed. The fsync puts the contents
    // on disk before the rename makes them visible under the target's name.
    if (::fchmod(fd, st.st_mode & 07777) != 0 || ::fsync(fd) != 0) {
        auto ec = last_errno();
        ::close(fd);
        drop_staged();
        return std::unexpected(core::CoreError::io(staged.string(), ec));
    }
    ::close(fd);

    // Keep the previous executable until the new one has started once.
    fs::path backup = backup_path_for(target);
    std::error_code ec;
    // A backup from an earlier update would make link fail because the name exists. The error is
    // not checked: if the old backup stays, link fails and the copy below overwrites it.
    fs::remove(backup, ec);
    // A hard link costs no copying and keeps the old file's contents reachable after the rename
    // takes the target's name away from them. Where the file system refuses links, a real copy is
    // made instead.
    if (::link(target.c_str(), backup.c_str()) != 0) {
        fs::copy_file(target, backup, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            drop_staged();
            return std::unexpected(core::CoreError::io(backup.string(), ec));
        }
    }
    // rename replaces the name in one step, so the target path refers to either the old or the new
    // program and is not missing in between. A process already running the old file keeps it,
    // because the file itself is not rewritten.
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        auto rec = last_errno();
        drop_staged();
        // The target still holds the old program when the rename failed, so the backup has no
        // purpose. The rename's error was saved in rec before these removals.
        fs::remove(backup, ec);
        return std::unexpected(core::CoreError::io(target.string(), rec));
    }
    (void)fsync_path(dir, O_RDONLY | O_DIRECTORY);
    return {};
}

// The configured path wins when it is set; otherwise the kernel's link to the running program is
// read. The functions that detect a manager and the one that replaces the file all go through
// here, so they judge and change the same path.
Result<fs::path> installed_executable(const UpdateSettings& s) {
    if (!s.executable.empty()) return s.executable;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(core::CoreError::io("/proc/self/exe", ec));
    return self;
}

// Finds the target and swaps it, wrapping both kinds of error in one message text. The file in
// new_file is copied, not moved, and stays where it was.
Status replace_running_executable(const fs::path& new_file, const UpdateSettings& s) {
    auto target = installed_executable(s);
    if (!target) return std::unexpected(msg(replace_error(target.error())));
    if (auto r = replace_executable(new_file, *target); !r) return std::unexpected(msg(replace_error(r.error())));
    return {};
}

// Deletes the backup left by replace_executable. Removing a file that does not exist is not an
// error for fs::remove, so a start with no update pending succeeds too.
Status finish_pending_update(const fs::path& executable) {
    std::error_code ec;
    fs::path backup = backup_path_for(executable);
    fs::remove(backup, ec);
    if (ec) return std::unexpected(core::CoreError::io(backup.string(), ec));
    return {};
}

// Resolves links first, because Homebrew puts a link in its bin folder: /usr/local/bin/brindle may
// lead to /usr/local/Cellar/brindle/1.2.0/bin/brindle. Whole path components are compared, so a
// folder named Cellar2 does not count. If the path cannot be resolved, it is tested as it stands.
bool is_homebrew_managed(const UpdateSettings& s) {
    auto exe = installed_executable(s);
    if (!exe) return false;
    std::error_code ec;
    fs::path real = fs::canonical(*exe, ec);
    if (ec) real = *exe;
    for (const auto& part : real)
        if (part == "Cellar") return true;
    return false;
}

constexpr const char* kPackageManagedText =
    "This brindle was installed by the system's package manager; update it with: sudo apt install --only-upgrade "
    "brindle";

// dpkg-query exits with success when a package owns the path. A failed start, a timeout after 30
// seconds and a non-zero exit all count as not listed.
bool dpkg_lists(const fs::path& file) {
    auto r = process::run_captured({.argv = {"dpkg-query", "--search", file.string()}},
                                   {.max_bytes = 4096, .timeout = std::chrono::seconds(30)});
    // No dpkg here (or no answer): no package lists it.
    return r && !r->timed_out && process::succeeded(r->status);
}

// The lookup is passed in, so the decision can be made without running dpkg-query. It receives the
// resolved path, or the unresolved one if canonical fails; an empty function or an unknown
// executable yields false.
bool is_package_managed(const UpdateSettings& s, const std::function<bool(const fs::path&)>& listed) {
    auto exe = installed_executable(s);
    if (!exe || !listed) return false;
    std::error_code ec;
    fs::path real = fs::canonical(*exe, ec);
    return listed(ec ? *exe : real);
}

std::string package_manager_hint(std::string_view tag, std::string_view current) {
    return fmt::format("Update {} is available (current v{}).\n{}", tag, current, kPackageManagedText);
}

// ---- the command -----------------------------------------------------------------

Result<UpdateCheckReport> check_for_update(const UpdateSettings& s) {
    auto client = build_update_client(s);
    if (!client) return std::unexpected(client.error());
    auto target = resolve_release_target(*client, s, std::nullopt);
    if (!target) return std::unexpected(target.error());
    UpdateCheckReport report = build_check_report(s.current_version, target_tag(*target), is_homebrew_managed(s));
    // build_check_report takes the Homebrew flag but not this one, so it is filled in afterwards.
    report.is_package_managed = is_package_managed(s);
    return report;
}

std::vector<std::pair<LineRole, std::string>> check_report_lines(const UpdateCheckReport& r, bool json) {
    // In JSON mode the full report goes out as a single entry, and none of the choices below
    // apply.
    if (json) return {{LineRole::Info, check_report_json(r)}};
    // The first matching case wins, so a current version is reported as such even when a manager
    // owns the program, and the managers' hints come before the downgrade text.
    if (r.is_already_latest)
        return {{LineRole::Success, fmt::format("Already on latest version: v{}", r.current_version)}};
    if (r.is_homebrew_managed)
        return {{LineRole::Warning,
                 fmt::format("Update {} is available (current v{}).\nPlease update with: brew upgrade brindle",
                             r.target_tag, r.current_version)}};
    if (r.is_package_managed) return {{LineRole::Warning, package_manager_hint(r.target_tag, r.current_version)}};
    if (r.is_downgrade)
        return {{LineRole::Info,
                 fmt::format(
                     "Current version v{} is newer than target {}; skipping automatic downgrade. Use `brindle update "
                     "--version {}` to force.",
                     r.current_version, r.target_tag, r.target_tag)}};
    return {{LineRole::Success, fmt::format("Update {} is available (current v{}).", r.target_tag, r.current_version)},
            {LineRole::Info, "Run `brindle update` to download and apply it."}};
}

namespace {

Result<DownloadedAsset> download_target(const UpdateClient& c, const UpdateSettings& s, const ReleaseTarget& target,
                                        const UpdateProgressCallback& progress) {
    // The two kinds of target carry different download data. When it is not a manifest it has to
    // be a ReleaseInfo, since std::get throws on a mismatch.
    if (auto* m = std::get_if<ManifestTarget>(&target)) return download_manifest_asset(c, s, m->manifest, progress);
    const auto& release = std::get<ReleaseInfo>(target);
    return download_release_asset_verified(c, s, release.tag_name, release, progress);
}

// The extracted file lies in a folder next to the archive, so the asset has to stay in place until
// the replacement has copied from it.
Status extract_and_replace(const DownloadedAsset& asset, const UpdateSettings& s) {
    auto binary = extract_binary_from_zip(asset.path());
    if (!binary) return std::unexpected(binary.error());
    return replace_running_executable(*binary, s);
}

} // namespace

// Installs whatever release the version resolves to, without comparing it with the current one and
// without printing. An absent version means the latest release; execute has its own sequence with
// these checks and messages.
Status install_update(const UpdateSettings& s, const std::optional<std::string>& version,
                      const UpdateProgressCallback& progress) {
    // The package manager's program is never rewritten behind it.
    if (is_package_managed(s)) return std::unexpected(msg(kPackageManagedText));
    auto client = build_update_client(s);
    if (!client) return std::unexpected(client.error());
    auto target = resolve_release_target(*client, s, version);
    if (!target) return std::unexpected(target.error());
    auto asset = download_target(*client, s, *target, progress);
    if (!asset) return std::unexpected(asset.error());
    return extract_and_replace(*asset, s);
}

Status execute(const UpdateSettings& s, const UpdateCommand& cmd, const UpdateOutput& out) {
    // The check path returns before anything that changes the installation.
    if (cmd.check) {
        auto report = check_for_update(s);
        if (!report) return std::unexpected(report.error());
        for (const auto& [role, line] : check_report_lines(*report, cmd.json)) out(role, line);
        return {};
    }
    // The package manager updates its own program: that is said before any
    // release host is asked, so it holds offline too.
    if (is_package_managed(s)) {
        out(LineRole::Warning, kPackageManagedText);
        return {};
    }
    auto client = build_update_client(s);
    if (!client) return std::unexpected(client.error());
    auto target = resolve_release_target(*client, s, cmd.version);
    if (!target) return std::unexpected(target.error());
    const std::string tag = target_tag(*target);
    const std::string bare = strip_leading_v(tag);
    // A version of blanks counts as no request, matching resolve_release_target, which then picks
    // the latest. Only a real request allows a downgrade.
    const bool force = cmd.version && !::brindle::text::is_blank(*cmd.version);
    const std::string& current = s.current_version;

    // Tested before the downgrade rule and regardless of force, so asking for the installed
    // version by name ends here too.
    if (bare == current) {
        out(LineRole::Info, fmt::format("Already on latest version: v{}", current));
        return {};
    }
    // With current 1.4.0 and target v1.3.2 this stops unless the user named the version; the
    // message shows the command that does so.
    if (is_downgrade(current, bare, force)) {
        out(LineRole::Info,
            fmt::format("Current version v{} is newer than target {}; skipping automatic downgrade. Use "
                        "`brindle update --version {}` to force.",
                        current, tag, tag));
        return {};
    }
    if (is_homebrew_managed(s)) {
        out(LineRole::Warning,
            fmt::format("Update {} is available (current v{}).\nPlease update with: brew upgrade brindle", tag,
                        current));
        return {};
    }
    out(LineRole::Highlight, fmt::format("Current version: v{}", current));
    out(LineRole::Highlight, fmt::format("Updating to: {}", tag));

    // Declared outside the branches because both fill it and the replacement below needs the
    // archive after they end.
    std::optional<DownloadedAsset> asset;
    if (auto* m = std::get_if<ManifestTarget>(&*target)) {
        // Selected here to show the URL and to stop with an error before the download is
        // announced. The download call gets the manifest itself, not this selection.
        auto first = select_manifest_asset(m->manifest);
        if (!first) return std::unexpected(first.error());
        out(LineRole::Info, fmt::format("Downloading: {}", first->url));
        out(LineRole::Info, "Verifying updater signature.");
        auto d = download_manifest_asset(*client, s, m->manifest, {});
        if (!d) return std::unexpected(d.error());
        asset.emplace(std::move(*d));
    } else {
        const auto& release = std::get<ReleaseInfo>(*target);
        auto names = expected_asset_names();
        if (!names) return std::unexpected(names.error());
        auto found = find_release_asset(release.assets, tag, *names);
        // The assets are looked up before the download so that a release without a matching one
        // gives a message listing the expected names.
        if (!found) return std::unexpected(core::CoreError::message(missing_assets_message(tag, *names)));
        auto sums = checksums_url(s.repository_url, tag);
        if (!sums) return std::unexpected(sums.error());
        out(LineRole::Info, fmt::format("Downloading: {}", found->browser_download_url));
        // A digest in the release data decides which checksum source is announced: the digest
        // itself, or the checksum file's URL.
        if (!found->digest) out(LineRole::Info, fmt::format("Verifying checksum: {}", *sums));
        else out(LineRole::Info, "Verifying checksum from release metadata digest.");
        out(LineRole::Info, "Verifying updater signature.");
        auto d = download_release_asset_verified(*client, s, tag, release, {});
        if (!d) return std::unexpected(d.error());
        asset.emplace(std::move(*d));
    }
    // The success lines come after this return, so they are printed only once the new program is
    // in place.
    if (auto r = extract_and_replace(*asset, s); !r) return r;
    out(LineRole::Success, fmt::format("Updated successfully to {}", tag));
    out(LineRole::Info, "Run `brindle --version` to verify the installed version.");
    out(LineRole::Info,
        "If you want to install or refresh managed bash/zsh completions, run: `brindle completions install`.");
    return {};
}

} // namespace brindle::self_update
