// The download gateway's own process (hermes_gateway.h): PAVO_DOWNLOAD_* in,
// progress and event lines on standard output, exit code 0 only with the
// checked file in place.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "pavo_base/environment.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/hermes/hermes_gateway.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/mirror_http.h"

namespace pavo_runtime::installs::agents::hermes {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The request as read from the environment. The three limits are whole seconds; connect and read
// apply to each address, total to all of them together.
struct GatewayJob {
    std::vector<std::string> urls;
    fs::path target;
    std::string validation, sha256;
    long long minimum_bytes = 1;
    long connect = 20, read = 60, total = 300;
};

// Reads a whole number of at least 1. An empty variable leaves end null and gives the fallback, as
// does text with anything after the digits: "20s" yields the fallback, "0" yields 1.
long seconds(const char* name, long fallback) {
    const std::string text = pavo_base::env_trimmed(name);
    char* end = nullptr;
    const long n = text.empty() ? fallback : std::strtol(text.c_str(), &end, 10);
    return std::max(1L, (end && *end) ? fallback : n);
}

GatewayJob read_job() {
    GatewayJob job;
    // Text that is not a JSON list leaves urls empty, which the main function answers with exit
    // code 2; list items that are not strings are skipped.
    const auto urls = pavo_base::parse_json(pavo_base::env_trimmed("PAVO_DOWNLOAD_URLS_JSON"));
    if (urls && urls->is_list())
        for (const auto& u : urls->as_list())
            if (u.is_string()) job.urls.push_back(u.as_string());
    job.target = pavo_base::env_trimmed("PAVO_DOWNLOAD_TARGET");
    job.validation = pavo_base::env_trimmed("PAVO_DOWNLOAD_VALIDATION");
    // Lower-cased here because fetch compares it with the computed digest character by character.
    job.sha256 = pavo_base::lower(pavo_base::env_trimmed("PAVO_DOWNLOAD_SHA256"));
    job.minimum_bytes = std::max(1L, seconds("PAVO_DOWNLOAD_MIN_BYTES", 1));
    job.connect = seconds("PAVO_DOWNLOAD_CONNECT_TIMEOUT", 20);
    job.read = seconds("PAVO_DOWNLOAD_READ_TIMEOUT", 60);
    job.total = seconds("PAVO_DOWNLOAD_TOTAL_TIMEOUT", 300);
    return job;
}

void event(const std::string& phase, const std::string& url, const std::string& error) {
    pavo_base::Dict e{{"phase", phase}, {"method", "libcurl"}, {"url", url}};
    if (!error.empty()) e.set("error", error);
    std::printf("PAVO_DOWNLOAD_EVENT %s\n", pavo_base::to_json(pavo_base::Value(e)).c_str());
    // Standard output is buffered in blocks when it is a pipe, so without the flush the parent
    // would see events late.
    std::fflush(stdout);
}

// State of one attempt at one address. It is made anew for each address, so byte count and speed
// start from zero every time.
struct Transfer {
    std::ofstream out;
    long long written = 0;
    long long announced = 0; // the answer's Content-Length, 0 when none
    Clock::time_point last_line{};
    Clock::time_point started = Clock::now();
};

// At most ten progress lines a second.
void progress_line(Transfer& t) {
    const auto now = Clock::now();
    if (now - t.last_line < std::chrono::milliseconds(100)) return;
    t.last_line = now;
    const double elapsed = std::chrono::duration<double>(now - t.started).count();
    // The average since this attempt began, not the current rate: 3000000 bytes after 2 seconds
    // give 1500000.
    const long long speed = elapsed > 0 ? static_cast<long long>(static_cast<double>(t.written) / elapsed) : 0;
    std::printf("PAVO_PROGRESS %lld %lld %lld\n", t.written, t.announced, speed);
    std::fflush(stdout);
}

bool starts_with_bytes(const fs::path& file, std::string_view magic) {
    std::ifstream in(file, std::ios::binary);
    std::string head(magic.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // The count check makes a file shorter than the signature, or one that cannot be opened, fail.
    return in.gcount() == static_cast<std::streamsize>(magic.size()) && head == magic;
}

// "" when the file has the form of its kind, else why not.
std::string form_error(const fs::path& file, const std::string& kind) {
    // This is the signature of a first archive entry, so a ZIP file with no entries is refused as
    // well.
    if (kind == "zip") return starts_with_bytes(file, "PK\x03\x04") ? "" : "不是 ZIP 文件";
    if (kind == "gzip") return starts_with_bytes(file, "\x1f\x8b") ? "" : "不是 gzip 文件";
    // The literal is split because a hex escape takes in every hex digit that follows: "\xfd7"
    // would be read as one escape. The "E" of the ELF signature below is split off for the same
    // reason.
    if (kind == "xz")
        return starts_with_bytes(file, "\xfd"
                                       "7zXZ")
                   ? ""
                   : "不是 xz 文件";
    if (kind == "elf" || kind == "pe")
        return starts_with_bytes(file, "\x7f"
                                       "ELF")
                   ? ""
                   : "不是可执行文件";
    if (kind == "json" || kind == "powershell" || kind == "uv-installer-sh" || kind == "uv-installer") {
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!pavo_base::is_valid_utf8(text)) return "不是 UTF-8 文本";
        if (kind == "json") return pavo_base::parse_json(text) ? "" : "不是 JSON 文档";
        // Catches a source that answers with a web page in place of the script. Leading white
        // space and letter case do not matter, so an indented "<!DOCTYPE html>" is found.
        const std::string head = pavo_base::lower(pavo_base::lstrip(text).substr(0, 64));
        if (head.starts_with("<!doctype") || head.starts_with("<html")) return "下载到的是网页而不是脚本";
        if (kind == "uv-installer-sh" && text.find("APP_VERSION=\"") == std::string::npos) return "不是 uv 安装脚本";
    }
    // Any other kind, "nonempty" among them, passes without a look at the content; fetch has
    // already required at least one byte.
    return "";
}

// One address: "" on success (the .part file complete and checked).
std::string fetch(const GatewayJob& job, const std::string& url, const fs::path& part, Clock::time_point ends,
                  std::string& final_url) {
    if (!url.starts_with("https://")) return non_https_message(url);
    // All addresses share one end time. With a total of 300 seconds and 100 spent on the first
    // address, the second gets at most 200.
    const long left = std::chrono::duration_cast<std::chrono::milliseconds>(ends - Clock::now()).count();
    if (left <= 0) return "超过总下载时限";
    Transfer t;
    // Truncation makes each attempt start from an empty file; nothing is resumed from an earlier
    // address.
    t.out.open(part, std::ios::binary | std::ios::trunc);
    if (!t.out) return "无法写入 " + part.string();
    pavo_download::TransferRequest request =
        installer_request(url, static_cast<double>(job.connect), static_cast<double>(job.read));
    request.total_seconds = static_cast<double>(left) / 1000.0;
    pavo_download::TransferHandlers handlers;
    handlers.on_header = [&t](std::string_view line) {
        // Each answer in a redirect chain starts with its own status line. Resetting here keeps
        // the Content-Length of a redirect from passing as the size of the file.
        if (pavo_download::parse_status_line(line)) t.announced = 0;
        else if (auto length = pavo_download::header_value(line, "Content-Length"))
            t.announced = std::atoll(length->c_str());
    };
    handlers.on_body = [&t](std::string_view piece) {
        t.out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        t.written += static_cast<long long>(piece.size());
        // Reports a failed write, such as a full disk, back to the transfer.
        return static_cast<bool>(t.out);
    };
    handlers.on_progress = [&t] {
        progress_line(t);
        return true;
    };
    const pavo_download::TransferResult result = pavo_download::transfer(request, handlers);
    // Closing writes out what the stream still buffers; the digest and form checks below open the
    // file anew and would otherwise miss its end.
    t.out.close();
    if (!result.ok()) return result.error;
    final_url = result.effective_url.empty() ? url : result.effective_url;
    if (t.written < job.minimum_bytes)
        return "文件过小（" + std::to_string(t.written) + " 字节，至少 " + std::to_string(job.minimum_bytes) + "）";
    if (!job.sha256.empty() && sha256_file(part) != job.sha256) return "SHA-256 校验失败";
    return form_error(part, job.validation);
}

} // namespace

// Tries the addresses in order until one gives a checked file. Returns 0 with the target in place,
// 1 when every address failed, and 2 when the request lacks addresses or a target.
int hermes_download_gateway_main(const std::vector<std::string>&) {
    const GatewayJob job = read_job();
    if (job.urls.empty() || job.target.empty()) {
        std::printf("下载网关没有收到下载地址或目标文件。\n");
        return 2;
    }
    // The partial file lies beside the target, so the rename stays within one folder and the
    // target name never shows a half-written file. The parent builds the same name to clean up
    // after a killed child, so the two must agree.
    const fs::path part = job.target.string() + ".part";
    const auto ends = Clock::now() + std::chrono::seconds(job.total);
    std::string last_error;
    for (const std::string& url : job.urls) {
        std::string final_url;
        last_error = fetch(job, url, part, ends, final_url);
        std::error_code ec;
        if (last_error.empty()) {
            fs::rename(part, job.target, ec);
            if (!ec) {
                event("complete", final_url, "");
                return 0;
            }
            // A failed rename counts as a failure of this address, and the loop goes on to the
            // next.
            last_error = "无法保存下载文件：" + ec.message();
        }
        fs::remove(part, ec);
        event("failure", url, last_error);
    }
    // Printed without a marker, so the parent stores it as plain text and failure_detail can show
    // it as the reason.
    std::printf("%s\n", last_error.c_str());
    std::fflush(stdout);
    return 1;
}

} // namespace pavo_runtime::installs::agents::hermes
