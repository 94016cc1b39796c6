// The installers' HTTPS client, on the one download step
// (pavo_download/download.h) with https only: small documents read whole
// (request_*) and files streamed to disk (download_file). Every request and
// every redirect is HTTPS, verified against the system's roots plus the
// PAVO_INSTALLER_CA_FILE setting; the system proxy settings apply. Requests
// carry "User-Agent: Pavo-Agent-Installer/1.0" and "Connection: close".
//
// Transient failures (below HTTP, 5xx, 408, 429) are retried; another 4xx
// ends the loop at once. After the last attempt the one error
// "连接国内下载源失败（已重试 N 次）：<reason>" is raised, N being the
// configured attempts; a request to a source the user set (their npm
// registry) names it instead: "连接 npm 下载源 <registry> 失败（已重试 N 次）：<reason>".
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "pavo_base/value.h"
#include "pavo_download/download.h"

namespace pavo_runtime::installs::agents {

// The most one download_file brings, announced or not (the largest runtime
// archive is a few hundred MB).
inline constexpr long long kMaxDownloadBytes = 4LL << 30;

class InstallJob;

// Whom a request goes to, as its failure names it: the program's download
// mirrors (empty) or an npm registry of the user's own.
struct Source {
    std::string npm_registry;
};

// The whole body of a successful GET (at most 16 MiB). Pauses of 1 s, then 2 s,
// between attempts. A stop asked for on `stop` ends the request (or the pause)
// within 50 ms with InstallCancelled.
std::string request_bytes(const std::string& url, const std::string& accept, double timeout = 30.0, int attempts = 3,
                          const Source& source = {}, const std::stop_token& stop = {});
// Strict UTF-8, one leading byte-order mark dropped.
std::string request_text(const std::string& url, double timeout = 30.0, const std::stop_token& stop = {});
// A JSON object ("上游发布信息格式不正确。" otherwise); a byte-order mark fails.
pavo_base::Dict request_json(const std::string& url, double timeout = 30.0, const Source& source = {},
                             const std::stop_token& stop = {});
// A JSON array ("国内下载源返回的版本列表格式不正确。" otherwise).
pavo_base::List request_json_list(const std::string& url, double timeout = 30.0, const std::stop_token& stop = {});
// The two readers of a body those two received.
pavo_base::Dict read_json_object_reply(std::string_view body);
pavo_base::List read_json_list_reply(std::string_view body);

// Streams `url` to "<target>.part", reporting progress per chunk between
// `start` and `end`, then renames it over `target`. check_cancelled per
// chunk; the pauses between attempts wait on the job. A body longer than its
// Content-Length (or `expected_size` when no length is announced) is cut and
// fails the attempt; a body of another size than `expected_size` fails it too,
// and so does one past kMaxDownloadBytes.
std::filesystem::path download_file(InstallJob& job, const std::string& url, const std::filesystem::path& target,
                                    double start, double end, const std::string& status, long long expected_size = 0,
                                    int attempts = 3, double timeout = 45.0);

// One installer GET of `url` for the program's one transfer: HTTPS only
// (redirects too), verified (with PAVO_INSTALLER_CA_FILE's roots), the
// User-Agent and "Connection: close", the connect limit and the longest wait
// for data in seconds.
pavo_download::TransferRequest installer_request(const std::string& url, double connect_timeout, double read_timeout);

// The file of trusted roots this program's requests verify against when no
// PAVO_INSTALLER_CA_FILE is set: libcurl's own bundle (on Debian the system
// store, with the roots the administrator added), "" when it names none.
std::string system_roots_file();

// A PEM file of every root this program's requests trust, for a child that
// keeps roots of its own (Node.js trusts only its built-in list unless told
// more): the system roots alone, or, with PAVO_INSTALLER_CA_FILE, both joined
// into `folder`/"trusted-roots.pem". "" when there is no file to name.
std::filesystem::path trusted_roots_for_child(const std::filesystem::path& folder);

// The length a HEAD of `url` announces (HTTPS only, as installer_request),
// 0 when it announces none or the request fails; a stop on `stop` ends it
// with InstallCancelled.
long long announced_size(const std::string& url, double timeout = 10.0, const std::stop_token& stop = {});

// The error of a malformed or non-HTTPS address (never retried).
std::string non_https_message(const std::string& url);

} // namespace pavo_runtime::installs::agents
