// The HTTP transport of the Fun-Music provider and of remote audio: one POST
// of a JSON body, and a streamed GET into a file under a size cap. Only
// http(s) is spoken, also after redirects; a download sends no credentials.
//
// Kept with the Fun-Music provider, which nothing in the program constructs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

#include "pavo_runtime/media/music_fun/fun_music_config.h"

namespace pavo_runtime::media::music_fun {

// True for https, and for http to a loopback host (127.0.0.0/8, ::1, localhost).
bool url_may_carry_key(std::string_view url);

// POST `body` (JSON, non-ASCII as is, ", " / ": " separators) with exactly
// `headers`. Error statuses are answers; transport failures throw
// pavo_base::RuntimeError. Redirects are not followed: the key stays with the
// host it was meant for.
FunMusicAnswer fun_music_json_request(const std::string& url, const pavo_base::Dict& body, FunMusicHeaders& headers,
                                      double timeout);

// The Fun-Music download: status and content type tested before anything is
// written, then the body streamed in 256 KiB pieces under the 200 MiB cap.
std::tuple<long, std::string, std::int64_t>
fun_music_download_audio(const std::string& url, const std::filesystem::path& destination, double timeout);

// What a capped download of a remote file reports.
struct CappedDownload {
    long status = 0;
    std::string content_type; // lower-cased, parameters included
    std::int64_t size = 0;
    bool too_large = false; // stopped at the cap; the file holds at most `cap` bytes
    bool refused = false;   // the head was refused: nothing written
};
// Decides from the final head (status, lower-cased content type) whether the body is wanted.
using DownloadAccept = std::function<bool(long status, const std::string& content_type)>;
// GET `url` into `destination` (truncated) with `headers`; at most `cap` bytes
// are written. `timeout` applies to connecting and to each wait for data.
// Error statuses and heads `accept` refuses are answers (nothing written); transport failures throw
// pavo_base::RuntimeError.
CappedDownload capped_download(const std::string& url, const std::filesystem::path& destination,
                               const FunMusicHeaders& headers, std::int64_t cap, double timeout,
                               const DownloadAccept& accept = {});

} // namespace pavo_runtime::media::music_fun
