/*
 * Runs the installers' GET and HEAD requests through one shared transfer step and turns the
 * outcome into a body, a file, a size or an InstallError. Header lines fill an Outcome with the
 * status and announced length; body pieces reach a sink only under a 2xx status, and the sink can
 * stop the transfer. Two retry loops, one for documents in memory and one for files on disk, read
 * that Outcome to choose between success, another try and giving up. A file takes its final name
 * only after its checks have passed.
 */
#include "pavo_runtime/installs/agents/mirror_http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "pavo_download/download.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_settings.h"

namespace pavo_runtime::installs::agents {

namespace fs = std::filesystem;

namespace {

// 16 MiB, that is 16777216 bytes, counted over the body of one attempt.
constexpr std::size_t kDocumentLimit = 16u << 20;
constexpr long kChunk = 262144;

// One GET: what came back and how it ended.
struct Outcome {
    CURLcode code = CURLE_OK;
    // Stays 0 when no status line arrived, which the 2xx tests then treat as a failure.
    long status = 0;
    std::string reason;      // of the last status line
    std::string curl_error;  // curl's own text, when the transfer failed
    std::string abort_error; // set by a callback that stopped the transfer
    bool cancelled = false;
    long long content_length = -1; // of the last response; -1 when not announced
};

struct Transfer {
    Outcome outcome;
    std::function<bool(std::string_view, const Outcome&)> sink; // false stops the transfer
};

// When redirects bring several responses, the last status line wins. "HTTP/1.1 404 Not Found"
// gives status 404 and reason "Not Found"; an HTTP/2 line has no phrase and leaves the reason
// empty.
void on_header(Transfer& t, std::string_view line) {
    if (line.starts_with("HTTP/")) {
        const auto sp1 = line.find(' ');
        const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        t.outcome.status = sp1 == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp1 + 1, 3)).c_str());
        t.outcome.reason = sp2 == std::string_view::npos ? "" : std::string(pavo_base::strip(line.substr(sp2 + 1)));
        // Forgets the length of an earlier response; otherwise the Content-Length of a redirect
        // could be taken for the size of the file.
        t.outcome.content_length = -1;
    } else if (line.size() > 15 && pavo_base::lower(line.substr(0, 15)) == "content-length:") {
        const std::string value(pavo_base::strip(line.substr(15)));
        if (!value.empty()) t.outcome.content_length = std::atoll(value.c_str());
    }
}

// Returning true for a non-2xx body lets the transfer finish normally, so the caller sees the HTTP
// status and not an aborted transfer.
bool on_body(Transfer& t, std::string_view piece) {
    if (t.outcome.status < 200 || t.outcome.status > 299) return true; // an error page: not kept
    return t.sink(piece, t.outcome);
}

// One GET through the one download step, HTTPS only (redirects too).
Outcome get(const std::string& url, const std::string& accept, double timeout,
            const std::function<bool(std::string_view, const Outcome&)>& sink, const std::stop_token& stop = {}) {
    Transfer t{{}, sink};
    pavo_download::TransferRequest request = installer_request(url, timeout, timeout);
    // This replaces the whole header list set by installer_request, so Connection has to be named
    // again beside Accept.
    request.headers = {{"Accept", accept}, {"Connection", "close"}};
    request.fail_on_error = false;
    const pavo_download::TransferResult r =
        pavo_download::transfer(request, {[&t](std::string_view line) { on_header(t, line); },
                                          [&t](std::string_view piece) { return on_body(t, piece); },
                                          [&stop] { return !stop.stop_requested(); }});
    t.outcome.code = static_cast<CURLcode>(r.curl_code);
    // A refused address is mapped to a code that refuse_unusable_address looks for, so it ends the
    // request at once instead of being retried.
    if (r.outcome == pavo_download::Outcome::address_refused) t.outcome.code = CURLE_UNSUPPORTED_PROTOCOL;
    if (t.outcome.code != CURLE_OK) t.outcome.curl_error = r.error;
    return t.outcome;
}

// Waits `seconds`; true when a stop came first (looked at every 50 ms).
bool pause_unless_stopped(double seconds, const std::stop_token& stop) {
    // The steady clock keeps the pause right when the wall clock is changed, and a fixed end point
    // keeps the oversleep of the single slices from adding up.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    while (!stop.stop_requested()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= left.zero()) return false;
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(50)));
    }
    return true;
}

// A 404 gives true and ends the tries; 429 and 503 give false, so the loops pause and ask again.
bool final_http_status(long status) {
    return status >= 400 && status < 500 && status != 408 && status != 429;
}

// `made`: the requests that were made (a final answer ends the tries early).
[[noreturn]] void give_up(int made, const std::string& reason, const Source& source = {}) {
    const std::string tries = "（已重试 " + std::to_string(made) + " 次）：";
    const std::string head = source.npm_registry.empty() ? "连接国内下载源失败" + tries
                                                         : "连接 npm 下载源 " + source.npm_registry + " 失败" + tries;
    throw InstallError(head + (reason.empty() ? std::string("未知网络错误") : reason));
}

// Covers replies without a reason phrase, as in HTTP/2: status 503 then reads "HTTP Error 503".
std::string status_reason(const Outcome& o) {
    if (!o.reason.empty()) return o.reason;
    return "HTTP Error " + std::to_string(o.status);
}

// Errors that no retry mends: a malformed or non-HTTPS address (redirects too).
void refuse_unusable_address(const Outcome& o, const std::string& url) {
    if (o.code == CURLE_UNSUPPORTED_PROTOCOL || o.code == CURLE_URL_MALFORMAT)
        throw InstallError(non_https_message(url));
}

std::string decode_strict(std::string body) {
    if (!pavo_base::is_valid_utf8(body)) throw InstallError("下载源返回的内容不是有效的 UTF-8 文本。");
    return body;
}

std::string megabytes(double bytes) {
    return fmt::format("{:.1f}", bytes / 1024.0 / 1024.0);
}

} // namespace

pavo_download::TransferRequest installer_request(const std::string& url, double connect_timeout, double read_timeout) {
    pavo_download::TransferRequest request;
    request.url = url;
    request.headers = {{"Connection", "close"}};
    request.user_agent = INSTALLER_USER_AGENT;
    request.https_only = true;
    request.ca_file = mirror_settings().ca_file;
    // The extra file need not hold the usual roots, so the system's certificate folder is named
    // beside it and ordinary hosts still verify.
    if (!request.ca_file.empty()) request.ca_path = "/etc/ssl/certs";
    request.connect_seconds = connect_timeout;
    // The read limit bounds each wait for data, not the whole transfer.
    request.stall_seconds = read_timeout;
    request.read_size = kChunk;
    return request;
}

std::string system_roots_file() {
    return pavo_download::system_roots_file();
}

std::filesystem::path trusted_roots_for_child(const std::filesystem::path& folder) {
    const std::string system = system_roots_file();
    const std::string& extra = mirror_settings().ca_file;
    // Without extra roots nothing is written to the folder, and the result is empty when the
    // system names no bundle.
    if (extra.empty()) return system;
    std::string joined;
    for (const std::string& file : {system, extra}) {
        if (file.empty()) continue;
        std::FILE* in = std::fopen(file.c_str(), "rb");
        if (!in) continue; // a missing system bundle leaves the extra roots alone
        char buffer[65536];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) joined.append(buffer, n);
        std::fclose(in);
        // Without this newline the END line of one file would run into the BEGIN line of the next,
        // and PEM readers could miss a certificate.
        if (!joined.empty() && joined.back() != '\n') joined += '\n';
    }
    const std::filesystem::path out = folder / "trusted-roots.pem";
    std::FILE* file = std::fopen(out.c_str(), "wb");
    if (!file) throw InstallError("无法写入证书文件：" + out.string());
    const bool written = std::fwrite(joined.data(), 1, joined.size(), file) == joined.size();
    // Closing flushes buffered bytes, so a full disk may show up only here. fclose stands first in
    // the condition so that the file is closed after a short write too.
    if (std::fclose(file) != 0 || !written) throw InstallError("无法写入证书文件：" + out.string());
    return out;
}

long long announced_size(const std::string& url, double timeout, const std::stop_token& stop) {
    Transfer t{{}, [](std::string_view, const Outcome&) { return true; }};
    pavo_download::TransferRequest request = installer_request(url, timeout, timeout);
    request.method = "HEAD";
    request.headers = {{"Connection", "close"}};
    request.fail_on_error = false;
    const pavo_download::TransferResult r = pavo_download::transfer(
        request, {[&t](std::string_view line) { on_header(t, line); }, {}, [&stop] { return !stop.stop_requested(); }});
    // Checked before the result, because a stopped transfer would otherwise be reported as 0, the
    // same as an unknown size.
    if (stop.stop_requested()) throw InstallCancelled("下载已取消。");
    if (r.curl_code != CURLE_OK || r.outcome == pavo_download::Outcome::address_refused || t.outcome.status < 200 ||
        t.outcome.status > 299)
        return 0;
    // A response without Content-Length left -1, which becomes 0, the value download_file reads as
    // "size unknown".
    return std::max<long long>(t.outcome.content_length, 0);
}

std::string non_https_message(const std::string& url) {
    return "下载地址无效或不是 HTTPS，已拒绝：" + url;
}

std::string request_bytes(const std::string& url, const std::string& accept, double timeout, int attempts,
                          const Source& source, const std::stop_token& stop) {
    std::string last_reason;
    int made = 0;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        ++made;
        // Declared inside the loop so that a retry starts empty; bytes of a broken attempt must
        // not stand before the new ones.
        std::string body;
        bool too_large = false;
        Outcome o = get(
            url, accept, timeout,
            [&](std::string_view bytes, const Outcome&) {
                // The assignment sets the flag and its negation yields false, which stops the
                // transfer. The piece that would cross the limit is not appended.
                if (body.size() + bytes.size() > kDocumentLimit) return !(too_large = true);
                body.append(bytes);
                return true;
            },
            stop);
        // The stop and size checks come before the curl code is read: both end the transfer early,
        // and would otherwise be taken for a network failure and retried.
        if (stop.stop_requested()) throw InstallCancelled("下载已取消。");
        if (too_large) throw InstallError("下载源返回的内容过大，已拒绝。");
        refuse_unusable_address(o, url);
        if (o.code == CURLE_OK && o.status >= 200 && o.status <= 299) return body;
        if (o.code == CURLE_OK) {
            last_reason = status_reason(o);
            // Breaking here leaves `made` at the requests really sent: a 404 on the first of three
            // tries is reported as 1.
            if (final_http_status(o.status)) break;
        } else {
            last_reason = o.curl_error;
        }
        // Waits 1 s after the first failure and 2 s after each later one; no pause follows the
        // last attempt.
        if (attempt < attempts && pause_unless_stopped(std::min(static_cast<double>(attempt), 2.0), stop))
            throw InstallCancelled("下载已取消。");
    }
    // With `attempts` below 1 the loop is skipped, and the error reports 0 tries and an unknown
    // network error.
    give_up(made, last_reason, source);
}

std::string request_text(const std::string& url, double timeout, const std::stop_token& stop) {
    // The encoding is checked after the retry loop has returned, so a badly encoded reply fails at
    // once and is not fetched again.
    std::string body = decode_strict(request_bytes(url, "text/plain, */*", timeout, 3, {}, stop));
    if (pavo_base::has_utf8_bom(body)) body.erase(0, 3);
    return body;
}

namespace {
pavo_base::Value json_reply(std::string_view body) {
    auto parsed = pavo_base::parse_json(body);
    // The parser's message is passed on as an InstallError, so callers meet the same exception
    // type as for a failed request.
    if (!parsed) throw InstallError(parsed.error().message);
    return *parsed;
}
} // namespace

pavo_base::Dict read_json_object_reply(std::string_view body) {
    auto v = json_reply(body);
    if (!v.is_dict()) throw InstallError("上游发布信息格式不正确。");
    return v.as_dict();
}

pavo_base::List read_json_list_reply(std::string_view body) {
    auto v = json_reply(body);
    if (!v.is_list()) throw InstallError("国内下载源返回的版本列表格式不正确。");
    return v.as_list();
}

pavo_base::Dict request_json(const std::string& url, double timeout, const Source& source,
                             const std::stop_token& stop) {
    return read_json_object_reply(request_bytes(url, "application/json", timeout, 3, source, stop));
}

pavo_base::List request_json_list(const std::string& url, double timeout, const std::stop_token& stop) {
    return read_json_list_reply(request_bytes(url, "application/json", timeout, 3, {}, stop));
}

namespace {

// One attempt of download_file: the body streamed into `part`.
struct Streamed {
    Outcome outcome;
    long long received = 0;
};

Streamed stream_once(InstallJob& job, const std::string& url, const fs::path& part, double start, double end,
                     const std::string& status, long long expected_size, double timeout) {
    // Mode "wb" empties an existing file, and the unique_ptr closes the handle if something below
    // throws.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(part.c_str(), "wb"), &std::fclose);
    if (!file) throw InstallError("无法写入下载文件：" + part.string());
    Streamed s;
    long long total = -2; // not read yet
    long long limit = 0;
    const auto began = std::chrono::steady_clock::now();
    bool cancelled = false;
    std::string abort_error;
    s.outcome = get(url, "application/octet-stream", timeout, [&](std::string_view bytes, const Outcome& o) {
        if (job.cancelled()) return !(cancelled = true);
        // The length is known only after the headers, so it is taken at the first piece.
        // Content-Length goes before expected_size; 0 means that neither is known and switches the
        // limit off.
        if (total == -2) {
            total = o.content_length >= 0 ? o.content_length : std::max(expected_size, 0LL);
            limit = o.content_length >= 0 ? o.content_length : std::max(expected_size, 0LL);
        }
        // Tested before writing, so the file never grows past the limit: with 100 bytes announced
        // and 90 received, a piece of 20 stops the transfer and the file stays at 90.
        if (limit > 0 && s.received + static_cast<long long>(bytes.size()) > limit) {
            abort_error = "下载内容超过声明的大小，已停止。";
            return false;
        }
        // Whatever a mirror announces, no download is larger than this.
        if (s.received + static_cast<long long>(bytes.size()) > kMaxDownloadBytes) {
            abort_error = "下载内容超过 " + std::to_string(kMaxDownloadBytes >> 30) + " GB 安全上限，已停止。";
            return false;
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
            abort_error = "无法写入下载文件：" + part.string();
            return false;
        }
        s.received += static_cast<long long>(bytes.size());
        if (total > 0) {
            // The share is mapped onto the caller's range: from 0.06 to 0.23, half of the bytes
            // gives 0.06 + 0.17 * 0.5 = 0.145.
            const double ratio = std::min(static_cast<double>(s.received) / static_cast<double>(total), 1.0);
            job.progress(start + (end - start) * ratio, status,
                         megabytes(static_cast<double>(s.received)) + " / " + megabytes(static_cast<double>(total)) +
                             " MB");
        } else {
            // The floor of 0.1 s keeps the speed from being divided by almost nothing when the
            // first piece comes quickly.
            const double elapsed =
                std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 0.1);
            // Without a total the bar rests at one point and only the text moves: from 0.06 to
            // 0.23 that is min(0.2045, 0.22) = 0.2045.
            job.progress(std::min(start + (end - start) * 0.85, end - 0.01), status,
                         "已下载 " + megabytes(static_cast<double>(s.received)) + " MB · " +
                             megabytes(static_cast<double>(s.received) / elapsed) + " MB/s");
        }
        return true;
    });
    // get() returns a whole new Outcome, so what the callback noted is kept in locals and copied
    // in only now; set earlier, it would be overwritten.
    s.outcome.cancelled = cancelled;
    s.outcome.abort_error = abort_error;
    // release() gives up ownership so that the handle is closed once. The flush can still fail
    // here, which fails the attempt, but an earlier reason is kept.
    if (std::fclose(file.release()) != 0 && s.outcome.abort_error.empty())
        s.outcome.abort_error = "无法写入下载文件：" + part.string();
    return s;
}

} // namespace

fs::path download_file(InstallJob& job, const std::string& url, const fs::path& target, double start, double end,
                       const std::string& status, long long expected_size, int attempts, double timeout) {
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    fs::path part = target;
    // += extends the file name where / would add a folder level: "a.tar.xz" becomes
    // "a.tar.xz.part". It lies beside the target, so the final rename need not cross folders.
    part += ".part";
    std::string last_reason;
    // With no attempts allowed nothing is fetched; the flag then leads to give_up and not to
    // renaming a file that does not exist.
    bool failed = attempts < 1;
    int made = 0;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        ++made;
        std::error_code ec;
        // Downloads are not resumed: each attempt starts from nothing. The error-code form lets a
        // missing file pass without an exception.
        fs::remove(part, ec);
        job.progress(start, status,
                     attempt == 1 ? "正在连接下载地址…" : "网络不稳定，正在第 " + std::to_string(attempt) + " 次重试…");
        job.check_cancelled();
        Streamed s = stream_once(job, url, part, start, end, status, expected_size, timeout);
        if (s.outcome.cancelled) throw InstallCancelled("下载已取消。");
        refuse_unusable_address(s.outcome, url);
        // An attempt counts as failed until the last branch clears the flag. abort_error is read
        // first, because stopping the transfer can also leave a curl error whose general text
        // would hide the real reason.
        failed = true;
        if (!s.outcome.abort_error.empty()) {
            last_reason = s.outcome.abort_error;
        } else if (s.outcome.code != CURLE_OK) {
            last_reason = s.outcome.curl_error;
        } else if (s.outcome.status < 200 || s.outcome.status > 299) {
            last_reason = status_reason(s.outcome);
            if (final_http_status(s.outcome.status)) break;
        } else if (expected_size != 0 && s.received != expected_size) {
            // The body ended without a transfer error but has the wrong length, so another try may
            // help. An expected_size of 0 skips this comparison.
            last_reason = "下载文件大小不完整：预期 " + std::to_string(expected_size) + " 字节，实际 " +
                          std::to_string(s.received) + " 字节。";
        } else {
            failed = false;
            break;
        }
        if (attempt < attempts && job.wait_cancelled(std::min(static_cast<double>(attempt), 2.0)))
            throw InstallCancelled("下载已取消。");
    }
    if (failed) {
        std::error_code ec;
        fs::remove(part, ec);
        give_up(made, last_reason);
    }
    // Reached only after a successful attempt, with the file already closed. An existing target is
    // replaced, and until then it keeps its old content.
    fs::rename(part, target);
    job.progress(end, status, "下载完成：" + target.filename().string());
    return target;
}

} // namespace pavo_runtime::installs::agents
