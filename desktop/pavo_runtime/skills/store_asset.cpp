/*
 * Downloads one file named by a skill record and places it in the skill's folder. The address and
 * destination are checked first; the body then streams through write_piece into a temporary
 * staging folder, where SOURCE.json and the adapter are added before the tree is copied or swapped
 * into place. Configuration problems and an existing download come back as a DownloadResult,
 * whereas transfer, size and disk failures are thrown.
 */
#include "pavo_runtime/skills/store_asset.h"

#include <stdlib.h>

#include <cstdio>
#include <mutex>

#include "pavo_base/atomic_file.h"
#include "pavo_base/temporary_folder.h"
#include "pavo_download/download.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/store_catalog.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;

namespace pavo_runtime::skills {
namespace {

// Used both for connecting and for a stalled transfer. It does not limit the total time, so a slow
// download that keeps moving may take longer.
constexpr long NETWORK_TIMEOUT_SECONDS = 60;
constexpr const char* TOO_LARGE = "外部下载超过 50 MB 安全限制";

struct Address {
    std::string scheme, netloc, path;
};

// RFC 3986's generic split: scheme ":" ["//" authority] path ["?" query] ["#" fragment].
Address split_address(std::string_view url) {
    Address a;
    const size_t colon = url.find(':');
    const size_t first_delim = url.find_first_of("/?#");
    // A colon counts as the end of a scheme only if it stands before the first "/", "?" or "#".
    // Otherwise all parts stay empty, which download_external_asset rejects as not being HTTPS.
    if (colon == std::string_view::npos || colon == 0 || (first_delim != std::string_view::npos && first_delim < colon))
        return a;
    a.scheme = pavo_base::lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const size_t end = rest.find_first_of("/?#");
        a.netloc = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    a.path = std::string(rest.substr(0, rest.find_first_of("?#")));
    return a;
}

// Each run of other characters becomes one "-": "My Tool (x64).exe" gives "My-Tool-x64-.exe".
// Slashes cannot survive, so the result is a single file name.
std::string clean_name(const std::string& raw) {
    std::string out;
    bool run = false;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const std::size_t start = pos;
        const char32_t cp = pavo_base::decode_utf8(raw, pos);
        const bool keep = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') ||
                          cp == '.' || cp == '_' || cp == '-';
        if (keep) {
            out.append(raw, start, pos - start);
            run = false;
        } else if (!run) {
            out += '-';
            run = true;
        }
    }
    // Dots and hyphens go from both ends, so ".." is left empty and takes the default name.
    out = std::string(pavo_base::strip_chars(out, ".-"));
    return out.empty() ? "installer.bin" : out;
}

// The flags record why write_piece stopped, since its return value tells the transfer only that it
// should end.
struct Sink {
    std::FILE* file = nullptr;
    std::uint64_t total = 0;
    bool too_large = false;
    bool failed = false;
};

// False ends the transfer: past the size bound, or the disk refused the piece.
bool write_piece(Sink& sink, std::string_view piece) {
    // Checked before writing, so the file on disk never grows beyond the limit; a total of exactly
    // 52428800 bytes still passes.
    if (sink.total + piece.size() > MAX_EXTERNAL_ASSET_BYTES) {
        sink.too_large = true;
        return false;
    }
    sink.total += piece.size();
    if (std::fwrite(piece.data(), 1, piece.size(), sink.file) == piece.size()) return true;
    sink.failed = true;
    return false;
}

} // namespace

std::string external_asset_file_name(const Dict& skill) {
    const Value given = skill.get("download_filename");
    // A configured name takes precedence over the address but is cleaned in the same way.
    if (pavo_base::truthy(given)) return clean_name(pavo_base::text_form(given));
    const Address a = split_address(pavo_base::strip(pavo_base::text_form(skill.get("download_url"))));
    // Keeps the last segment that is neither empty nor ".", so a path of "/dl/app.zip/" gives
    // "app.zip". The query is already gone, because split_address ends the path before it.
    std::string last;
    std::string_view path = a.path;
    while (!path.empty()) {
        const size_t sep = path.find_first_of("/\\");
        const std::string_view part = path.substr(0, sep);
        if (!part.empty() && part != ".") last = std::string(part);
        if (sep == std::string_view::npos) break;
        path.remove_prefix(sep + 1);
    }
    return clean_name(last.empty() ? "installer.bin" : last);
}

DownloadResult download_external_asset(const StoreSettings& store, const Dict& skill, const LineCallback& on_line,
                                       bool update) {
    const std::string url = std::string(pavo_base::strip(pavo_base::text_form(skill.get("download_url"))));
    if (url.empty()) return {false, "没有配置可下载文件"};
    const Address address = split_address(url);
    if (address.scheme != "https" || address.netloc.empty()) return {false, "外部文件只允许使用 HTTPS 地址"};
    const fs::path dest = skill_dest(store, skill);
    // symlink_status does not follow links, so even a dangling link at the destination counts as
    // present. Without `update` the function returns here and makes no request.
    if (fs::exists(fs::symlink_status(dest)) && !update) return {true, "已下载：" + dest.filename().string()};
    const std::string name = external_asset_file_name(skill);

    const pavo_base::TemporaryFolder folder("pavo-external-skill-");
    // The destination is not written until the staged tree is complete, so a failed transfer
    // leaves an existing copy as it was.
    const fs::path staging = folder.path() / "bundle";
    fs::create_directories(staging);
    if (on_line) on_line("Downloading official asset from " + address.netloc + " ...");

    Sink sink;
    sink.file = std::fopen((staging / name).c_str(), "wb");
    if (!sink.file)
        throw fs::filesystem_error("cannot write the download", staging / name,
                                   std::error_code(errno, std::generic_category()));
    pavo_download::TransferRequest request;
    request.url = url;
    request.headers = {{"User-Agent", "Pavo-Skill-Downloader/1.0"}, {"Accept", "*/*"}};
    request.ca_file = store.ca_bundle;
    request.connect_seconds = NETWORK_TIMEOUT_SECONDS;
    request.stall_seconds = NETWORK_TIMEOUT_SECONDS;
    const pavo_download::TransferResult result =
        pavo_download::transfer(request, {{}, [&](std::string_view piece) { return write_piece(sink, piece); }, {}});
    // Buffered data may reach the disk only on closing, so a full disk can first show here.
    // Closing before the checks also means that none of the throws below leaves the file open.
    const bool closed = std::fclose(sink.file) == 0;
    // Looked at before the transfer's result, because stopping at the limit ends the transfer
    // early and the specific reason would otherwise be lost behind a general one.
    if (sink.too_large) throw pavo_base::RuntimeError(TOO_LARGE);
    if (!result.ok()) throw pavo_base::RuntimeError("download failed: " + result.error);
    if (!closed || sink.failed)
        throw fs::filesystem_error("cannot write the download", staging / name,
                                   std::error_code(errno, std::generic_category()));
    if (sink.total == 0) throw pavo_base::RuntimeError("下载文件为空");

    const Dict source{
        {"source_url", url}, {"downloaded_bytes", static_cast<std::int64_t>(sink.total)}, {"executed", false}};
    pavo_base::AtomicWriteOptions options;
    options.sync = true;
    options.mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    pavo_base::atomic_write_file(staging / "SOURCE.json", pavo_base::to_json(source, pavo_base::kJsonIndent2), options);
    // Written into staging as well, so the adapter and the download arrive at the destination in
    // the same step.
    write_skill_adapter(staging, skill);
    if (update) replace_skill_tree(staging, dest, skill);
    else copy_tree_contents(staging, dest);
    if (update) return {true, "更新完成：" + dest.filename().string()};
    return {true, "下载完成：" + dest.filename().string() + "（未执行安装器）"};
}

} // namespace pavo_runtime::skills
