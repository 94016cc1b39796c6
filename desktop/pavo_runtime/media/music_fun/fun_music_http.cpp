/*
 * Sends the generation request and fetches the resulting audio, both through
 * perform_music_exchange, which hands body bytes to a sink and leaves status and headers in the
 * exchange. The JSON call gathers the bytes in memory, while the download writes them to a
 * descriptor and stops by returning false. capped_download reports a refused head or a reached cap
 * as flags, and fun_music_download_audio turns these results into exceptions.
 */
#include "pavo_runtime/media/music_fun/fun_music_http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_download/download.h"
#include "pavo_runtime/media/music_http.h"

namespace pavo_runtime::media::music_fun {

// The Fun-Music provider is one of the music providers and speaks their words.
using namespace pavo_runtime::media::music;

using pavo_base::Dict;
namespace fs = std::filesystem;

namespace {

bool is_success(long status) {
    return status >= 200 && status < 300;
}

// A missing type is accepted. The comparison is case-sensitive and relies on the type arriving in
// lower case; "application/octet-stream; x=y" passes, "text/html" does not.
bool audio_content_type(const std::string& type) {
    return type.empty() || type.starts_with("audio/") || type.find("octet-stream") != std::string::npos;
}

} // namespace

// A key goes only over https, or plain http to this machine: the download
// step's own rule.
bool url_may_carry_key(std::string_view url) {
    return pavo_download::download_address_allowed(url);
}

FunMusicAnswer fun_music_json_request(const std::string& url, const Dict& body, FunMusicHeaders& headers,
                                      double timeout) {
    // The request below holds only a pointer to this text, so it must outlive the exchange.
    const std::string text = pavo_base::to_json(body);
    std::string received;
    MusicExchange exchange;
    exchange.sink = [&](const char* data, std::size_t n) {
        received.append(data, n);
        return true;
    };
    perform_music_exchange(exchange, url, headers, MusicRequest{"POST", &text, false}, timeout);
    FunMusicAnswer answer;
    answer.status = exchange.status;
    answer.headers = exchange.headers;
    // Error answers are decoded as well, because the provider takes its failure text from their
    // body.
    answer.body = parse_music_body(received);
    return answer;
}

CappedDownload capped_download(const std::string& url, const fs::path& destination, const FunMusicHeaders& headers,
                               std::int64_t cap, double timeout, const DownloadAccept& accept) {
    // The file is created before the request is sent, so a refused or failed transfer still leaves
    // one behind; removing it is up to the caller.
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw fs::filesystem_error("open", destination, std::error_code(errno, std::generic_category()));
    CappedDownload result;
    int write_error = 0;
    bool head_seen = false;
    MusicExchange exchange;
    exchange.sink = [&](const char* data, std::size_t n) {
        if (!head_seen) {
            // The head is complete: an answer refused by its head writes nothing.
            head_seen = true;
            const long status = exchange.status;
            // This runs only when body data arrives. An answer without a body never gets here and
            // leaves `refused` false, so callers must look at status and type themselves.
            if (!is_success(status) || (accept && !accept(status, content_type_of(exchange.headers)))) {
                result.refused = true;
                return false;
            }
        }
        // A piece that would cross the cap is dropped whole: with cap 1000 and 900 written, 200
        // more bytes stop the transfer at 900, while 100 more still fit.
        if (result.size + static_cast<std::int64_t>(n) > cap) {
            result.too_large = true;
            return false;
        }
        // The cause is kept in write_error and thrown only after the descriptor is closed.
        if (!write_all(fd, data, n, write_error)) return false;
        result.size += static_cast<std::int64_t>(n);
        return true;
    };
    try {
        perform_music_exchange(exchange, url, headers, MusicRequest{}, timeout);
        result.status = exchange.status;
    } catch (...) {
        ::close(fd);
        throw;
    }
    const int synced = ::fsync(fd);
    // Saved at once, since close may overwrite errno.
    const int sync_errno = errno;
    ::close(fd);
    result.content_type = content_type_of(exchange.headers);
    if (write_error)
        throw fs::filesystem_error("write", destination, std::error_code(write_error, std::generic_category()));
    if (synced != 0)
        throw fs::filesystem_error("fsync", destination, std::error_code(sync_errno, std::generic_category()));
    return result;
}

std::tuple<long, std::string, std::int64_t> fun_music_download_audio(const std::string& url,
                                                                     const fs::path& destination, double timeout) {
    const CappedDownload got = capped_download(
        url, destination, {{"Accept", "audio/*,application/octet-stream"}, {"User-Agent", "Pavo/1.0"}},
        FUN_MUSIC_MAX_AUDIO_BYTES, timeout, [](long, const std::string& type) { return audio_content_type(type); });
    // The status goes first, so that an error page is reported by its HTTP code and not as a wrong
    // content type.
    if (!is_success(got.status)) throw FunMusicProviderError("音频下载失败，HTTP " + std::to_string(got.status) + "。");
    if (!audio_content_type(got.content_type)) throw FunMusicProviderError("下载结果的 Content-Type 不是音频。");
    // Tested before the size, because a first piece larger than the cap leaves the size at 0.
    if (got.too_large) throw FunMusicProviderError("音频超过 200 MB 安全上限。");
    if (got.size <= 0) throw FunMusicProviderError("下载的音频文件为空。");
    return {got.status, got.content_type, got.size};
}

} // namespace pavo_runtime::media::music_fun
