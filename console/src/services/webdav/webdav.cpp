/*
 * Runs WebDAV exchanges and turns their outcomes into values or errors in Chinese and English. The
 * probe, MKCOL, GET and PUT all go through `send`, which fills an `Exchange` from the HTTP
 * client's callbacks while a `Sink` stores a 2xx body in memory or in a `SpoolFile`. The two
 * download functions read that `Exchange` in a fixed order (size limit, body failure, status 0,
 * status code), because one exchange can show several of these at once. `ensure_remote_dirs`
 * builds a folder path level by level out of probes and MKCOL. No state is carried from one
 * exchange to the next.
 */
#include "services/webdav/webdav.h"
#include "http_client/http_client.h"
#include "text/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/url.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

namespace brindle::services::webdav {

namespace {

constexpr const char* kJianguoyunHost = "dav.jianguoyun.com";
constexpr const char* kNutstoreHost = "dav.nutstore.net";

// Tells only two services apart: `Other` would come out as Nutstore, so callers rule it out first.
// The same holds for `english_name` and `example_url`.
const char* display_name(Service s) {
    return s == Service::Jianguoyun ? "坚果云" : "Nutstore";
}

const char* english_name(Service s) {
    return s == Service::Jianguoyun ? "Jianguoyun" : "Nutstore";
}

std::string example_url(Service s) {
    return std::string("https://") + (s == Service::Jianguoyun ? kJianguoyunHost : kNutstoreHost) + "/dav/...";
}

// Where a 2xx body goes; the body of an error answer is never used and is not kept.
struct Sink {
    std::string* body;
    SpoolFile* spool;
    std::optional<std::uint64_t> limit;
    long status = 0;
    bool over = false;
    std::string write_error; // the spool file could not take the bytes
    std::uint64_t kept() const { return spool ? spool->size() : body->size(); }

    bool take(std::string_view piece) {
        // Returning true lets an error answer run to its end, so the caller learns its status
        // instead of seeing a stopped transfer.
        if (status < 200 || status > 299) return true;
        // Tested before storing, so a piece that does not fit is dropped whole. With a limit of 10
        // and 8 bytes kept, a piece of 2 is stored, while a piece of 3 would make 11 and sets
        // `over`.
        if (limit && kept() + piece.size() > *limit) {
            over = true;
            return false; // stops the transfer
        }
        if (!spool) {
            body->append(piece);
            return true;
        }
        if (!spool->append(piece.data(), piece.size())) {
            // Turned into text at once, because later calls may change errno before `send` builds
            // its message.
            write_error = std::strerror(errno);
            return false;
        }
        return true;
    }
};

// The last ETag of the answer, trimmed, when it is usable as a header value again.
std::optional<std::string> etag_of(const http_client::HeaderList& headers) {
    std::optional<std::string> etag;
    // Header names ignore case, hence the lowering. Each match overwrites the one before, so an
    // unusable last ETag also clears a usable earlier one.
    for (const auto& [name, value] : headers)
        if (text::ascii_lower(name) == "etag") etag = usable_etag(value);
    return etag;
}

// For failures after a 2xx head, including a temporary file that could not take the bytes. Unlike
// `transport_failure` it adds no service hint.
core::CoreError body_failure(const Exchange& r) {
    return error::message_error("读取 WebDAV 响应失败: " + r.error)
        .in_english("Reading the WebDAV response failed: " + r.error);
}

core::CoreError transport_failure(std::string_view base_url, std::string_view method, const std::string& error) {
    return hinted_error(base_url, "WebDAV " + std::string(method) + " 请求失败: " + error,
                        "WebDAV " + std::string(method) + " request failed: " + error);
}

} // namespace

Result<SpoolFile> SpoolFile::create() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    // O_TMPFILE takes a folder, not a file name, and the file has no directory entry, so the
    // system frees it when the last descriptor closes, even after a crash. O_RDWR is needed
    // because `read_all` reads through the same descriptor; O_CLOEXEC keeps it out of programs
    // started later.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Folders on file systems without unnamed files: a named one, unlinked at once.
        std::string name = (dir / "brindle-webdav-XXXXXX").string();
        // mkostemp replaces the XXXXXX inside `name` itself, so the buffer must be writable and
        // afterwards holds the real path for unlink. The open descriptor keeps the unlinked file
        // usable.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0)
        return std::unexpected(
            error::message_error(std::string("创建 WebDAV 下载临时文件失败: ") + std::strerror(errno))
                .in_english(std::string("Creating the WebDAV download's temporary file failed: ") +
                            std::strerror(errno)));
    return SpoolFile(fd);
}

// Leaves the source with descriptor -1 and size 0, so its destructor closes nothing and the
// descriptor keeps a single owner.
SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept {
    // Without this test a self-move would close the very descriptor it goes on to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SpoolFile::~SpoolFile() {
    if (fd_ >= 0) ::close(fd_);
}

// write may take only part of the data, so the loop advances by what was taken: if 60 of 100 bytes
// go in, the next round offers the last 40. `size_` grows with each partial write, so it still
// matches the file when a later write fails.
bool SpoolFile::append(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        // A signal interrupted the call before anything was written, so the same bytes are offered
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // write does not set errno when it returns 0, yet the caller turns errno into text, so
            // a definite value is put there.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        size_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

Result<std::string> SpoolFile::read_all() const {
    // The whole file comes into memory, in a buffer sized up front; an empty file gives an empty
    // string without any read.
    std::string out(size_, '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        // pread works at an explicit offset and leaves the file position alone, so a later
        // `append` still writes at the end.
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A file that ends before `size_` bytes counts as a failure, so a shortened body is not
        // returned as if it were complete.
        if (n <= 0) {
            const std::string why = n == 0 ? "unexpected end of file" : std::strerror(errno);
            return std::unexpected(error::message_error("读取 WebDAV 下载临时文件失败: " + why)
                                       .in_english("Reading the WebDAV download's temporary file failed: " + why));
        }
        done += static_cast<std::size_t>(n);
    }
    return out;
}

std::optional<Credentials> auth_from_settings(const core::WebDavSyncSettings& settings) {
    std::string user = text::trimmed(settings.username);
    // The name decides: a password without a user name gives no credentials. An empty password
    // becomes none, which `send` later passes on as an empty string.
    if (user.empty()) return std::nullopt;
    std::string password = text::trimmed(settings.password);
    return Credentials{std::move(user), password.empty() ? std::nullopt : std::optional(std::move(password))};
}

Service classify_host(std::string_view host) {
    // Compares the full host after lowering its case, so a subdomain of a known host counts as
    // `Other`.
    std::string h = text::ascii_lower(host);
    if (h == kJianguoyunHost) return Service::Jianguoyun;
    if (h == kNutstoreHost) return Service::Nutstore;
    return Service::Other;
}

Service detect_service(std::string_view base_url) {
    auto u = boost::urls::parse_uri(base_url);
    // An address that does not parse is simply `Other`, so the error builders can pass in whatever
    // base they hold and at worst lose the hint.
    if (!u || !u->has_authority()) return Service::Other;
    // `host()` leaves out the port and the user part, so an explicit port does not change the
    // result.
    return classify_host(u->host());
}

Result<std::string> build_remote_url(std::string_view base_url, const std::vector<std::string>& segments) {
    auto parsed = boost::urls::parse_uri(base_url);
    if (!parsed)
        return std::unexpected(error::invalid_input("WebDAV base_url 不是合法 URL: " + parsed.error().message())
                                   .in_english("WebDAV base_url is not a valid URL: " + parsed.error().message()));
    // Rules out forms such as "urn:x:y", which parse but have no host to put folders under.
    if (!parsed->has_authority())
        return std::unexpected(error::invalid_input("WebDAV base_url 必须是分层目录地址")
                                   .in_english("WebDAV base_url must be a hierarchical folder address"));
    boost::urls::url u(*parsed);
    auto segs = u.segments();
    // A path that ends in a slash has an empty last segment. Removing it turns "/dav/" plus "a"
    // into "/dav/a"; with it the result would be "/dav//a".
    if (!segs.empty() && segs.back().empty()) segs.pop_back();
    // Segments go in as plain text and are percent-encoded on the way: "a b" becomes "a%20b", and
    // a slash inside a segment becomes "%2F" instead of opening a new level. Callers must not
    // encode them beforehand.
    for (const auto& s : segments) segs.push_back(s);
    // A base without a path and without segments to add would otherwise give a URL with nothing
    // after the host.
    if (u.path().empty()) u.set_path("/");
    return std::string(u.buffer());
}

std::string redact_url(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || !parsed->has_password()) return std::string(url);
    // The parsed result is a read-only view, so the change is made on a copy. A user part "u:pw"
    // becomes "u:***" and the rest stays readable; a URL without a password was already returned
    // unchanged above.
    boost::urls::url u(*parsed);
    u.set_password("***");
    return std::string(u.buffer());
}

std::string append_service_hint(std::string_view base_url, std::string message) {
    Service s = detect_service(base_url);
    if (s == Service::Other) return message;
    return message + "。" + display_name(s) +
           " 请优先使用「第三方应用密码」，并确认 base_url 指向 /dav/ 下的可写目录。";
}

core::CoreError hinted_error(std::string_view base_url, std::string zh, std::string en) {
    Service s = detect_service(base_url);
    // `append_service_hint` covers only the Chinese text, so the English hint is added here under
    // the same condition. For `Other` both texts stay as given.
    if (s != Service::Other)
        en += std::string(". ") + english_name(s) +
              ": prefer a third-party app password, and make sure base_url points to a writable folder under /dav/.";
    return core::CoreError::message(append_service_hint(base_url, std::move(zh))).in_english(std::move(en));
}

std::string status_text(long status) {
    // Built once, on the first call, and only read afterwards. Besides the general HTTP codes it
    // knows those of WebDAV: 207, 423, 424 and 507.
    static const std::map<long, const char*> kPhrases = {{100, "Continue"},
                                                         {200, "OK"},
                                                         {201, "Created"},
                                                         {202, "Accepted"},
                                                         {204, "No Content"},
                                                         {206, "Partial Content"},
                                                         {207, "Multi-Status"},
                                                         {300, "Multiple Choices"},
                                                         {301, "Moved Permanently"},
                                                         {302, "Found"},
                                                         {303, "See Other"},
                                                         {304, "Not Modified"},
                                                         {307, "Temporary Redirect"},
                                                         {308, "Permanent Redirect"},
                                                         {400, "Bad Request"},
                                                         {401, "Unauthorized"},
                                                         {403, "Forbidden"},
                                                         {404, "Not Found"},
                                                         {405, "Method Not Allowed"},
                                                         {406, "Not Acceptable"},
                                                         {408, "Request Timeout"},
                                                         {409, "Conflict"},
                                                         {410, "Gone"},
                                                         {411, "Length Required"},
                                                         {412, "Precondition Failed"},
                                                         {413, "Payload Too Large"},
                                                         {414, "URI Too Long"},
                                                         {415, "Unsupported Media Type"},
                                                         {423, "Locked"},
                                                         {424, "Failed Dependency"},
                                                         {429, "Too Many Requests"},
                                                         {500, "Internal Server Error"},
                                                         {501, "Not Implemented"},
                                                         {502, "Bad Gateway"},
                                                         {503, "Service Unavailable"},
                                                         {504, "Gateway Timeout"},
                                                         {507, "Insufficient Storage"}};
    auto it = kPhrases.find(status);
    return std::to_string(status) + " " + (it == kPhrases.end() ? "<unknown status code>" : it->second);
}

core::CoreError status_error(std::string_view base_url, std::string_view method, long status, std::string_view url) {
    // The URL goes through `redact_url` because this text becomes part of the error message in
    // both languages.
    const std::string what = status_text(status) + " (" + redact_url(url) + ")";
    std::string text = "WebDAV " + std::string(method) + " 失败: " + what;
    std::string english = "WebDAV " + std::string(method) + " failed: " + what;
    const Service s = detect_service(base_url);
    const bool known = s != Service::Other;
    // The first matching branch wins, so the order matters. A 404 from a known service gets the
    // /dav/ advice whatever the method; from another server it matches no branch and the message
    // ends after the status and URL.
    if (status == 401 || status == 403) {
        text += known ? std::string("。") + display_name(s) +
                            " 通常需要「第三方应用密码」，并且 base_url 应指向 /dav/ 下的目录。"
                      : std::string("。请检查 WebDAV 用户名、密码，以及该目录的读写权限。");
        english += known ? std::string(". ") + english_name(s) +
                               " usually needs a third-party app password, and base_url should point to a folder "
                               "under /dav/."
                         : std::string(". Check the WebDAV user name and password, and the folder's read and write "
                                       "permissions.");
    } else if (known && ((status >= 300 && status <= 399) || status == 404)) {
        text += std::string("。") + display_name(s) + " 常见原因是 base_url 不在 /dav/ 可写目录下；请改为 " +
                example_url(s);
        english += std::string(". ") + english_name(s) +
                   ": the usual cause is a base_url outside the writable folders under /dav/; use " + example_url(s);
    } else if (method == "MKCOL" && status == 409) {
        // A 409 on MKCOL means that a parent folder is missing. Only Jianguoyun has its own advice
        // here; Nutstore shares the general text with other servers.
        text += s == Service::Jianguoyun ? "。坚果云对分层自动建目录较敏感，请先在服务端手动创建上级目录后再重试。"
                                         : "。请确认上级目录存在，或将 remote_root/profile 调整到可写路径。";
        english += s == Service::Jianguoyun
                       ? ". Jianguoyun is strict about creating nested folders; create the parent folder on the "
                         "server first, then try again."
                       : ". Make sure the parent folder exists, or move remote_root/profile to a writable path.";
    } else if (method == "MKCOL" && status == 405) {
        text += "。目录可能已存在，可忽略此状态。";
        english += ". The folder may already exist; this status can be ignored.";
    }
    return core::CoreError::message(std::move(text)).in_english(std::move(english));
}

std::optional<std::string> usable_etag(std::string_view value) {
    // One byte outside tab and 32 to 126 rejects the whole value instead of being cut out: a CR or
    // LF would end the header line when the value is sent again, and a shortened ETag would no
    // longer match. An empty value passes as an empty string, not as none.
    for (unsigned char c : value)
        if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
    return std::string(value);
}

Exchange send(const RequestOptions& o) {
    Exchange out;
    http_client::Request request;
    request.method = o.method;
    request.url = o.url;
    for (const auto& h : o.headers) {
        // Only the first colon splits: "Depth: 0" gives "Depth" and "0", and later colons stay in
        // the value. A line without a colon becomes a name with an empty value.
        auto colon = h.find(':');
        std::string_view value =
            colon == std::string::npos ? std::string_view() : std::string_view(h).substr(colon + 1);
        value = text::trim_start(value, " ");
        request.headers.emplace_back(h.substr(0, colon), std::string(value));
    }
    // Zero or negative budgets are raised to 1 here and for the low-speed pair below, so the
    // client is not handed such values.
    request.total_timeout = std::chrono::seconds(std::max(1L, o.timeout_seconds));
    request.low_speed =
        http_client::LowSpeed{std::max(1L, o.low_speed_bytes_per_second), std::max(1L, o.low_speed_seconds)};
    if (o.body) request.body = *o.body;
    if (o.credentials)
        request.basic_auth = http_client::Credentials{o.credentials->username, o.credentials->password.value_or("")};
    // The sink points into `out`, and the callbacks below refer to these locals, so neither they
    // nor `request` may be kept beyond this call.
    Sink sink{&out.body, o.spool, o.limit};
    std::optional<std::uint64_t> announced;
    request.on_head = [&](const http_client::Head& head) {
        // Must be set before the first body piece: `take` discards everything while the status is
        // outside 200 to 299, and it starts at 0.
        sink.status = head.status;
        announced = head.content_length;
        out.etag = etag_of(*head.headers);
        return true;
    };
    request.on_body = [&](std::string_view piece) { return sink.take(piece); };
    auto answer = http_client::perform(request);
    const long status = answer.status;
    // Either the stored body reached the limit or a 2xx head announced too much. With a limit of
    // 1000 and 5000 announced, a connection that breaks after 200 bytes is over the limit although
    // `sink.over` is false. `failed_in_body` is then set as well, which is why the download
    // functions test `over_limit` first.
    out.over_limit =
        sink.over || (o.limit && announced && *announced > 0 && *announced > *o.limit && status >= 200 && status < 300);
    // Comes before the client's own error, because the refused write is what stopped the transfer
    // and names the real cause.
    if (!sink.write_error.empty()) {
        out.failed_in_body = true;
        out.error = "写入临时文件失败: " + sink.write_error;
    } else if (!answer.ok() && !sink.over) {
        // The client's text says which budget ran out ("Operation too slow. Less than
        // 1024 bytes/sec transferred the last 60 seconds", "Operation timed out after ...").
        out.failed_in_body = status >= 200 && status <= 299;
        out.error = answer.error;
    } else {
        // Reached when the exchange completed, or when the sink stopped it at the limit. The
        // failure branches leave `status` at 0, even if a head had arrived.
        out.status = status;
    }
    return out;
}

Result<Probe> propfind_exists(std::string_view base_url, const std::string& url, const Credentials* credentials) {
    // Depth 0 asks about the folder itself and not about its contents.
    auto r = send({.method = "PROPFIND", .url = url, .credentials = credentials, .headers = {"Depth: 0"}});
    if (r.status == 0) return std::unexpected(transport_failure(base_url, "PROPFIND", r.error));
    if (r.status == 200 || r.status == 204 || r.status == 207) return Probe::Exists;
    // Missing and not allowed are results rather than errors, since `ensure_remote_dirs` answers
    // both with MKCOL.
    if (r.status == 404) return Probe::Missing;
    if (r.status == 405) return Probe::NotAllowed;
    return std::unexpected(status_error(base_url, "PROPFIND", r.status, url));
}

Status ensure_remote_dirs(std::string_view base_url, const std::vector<std::string>& segments,
                          const Credentials* credentials) {
    std::vector<std::string> prefix;
    for (const auto& segment : segments) {
        // Parents come first, because MKCOL cannot create a folder inside a missing one: segments
        // a, b, c are handled as "a", "a/b", "a/b/c". An empty list sends no request and succeeds.
        prefix.push_back(segment);
        auto url = build_remote_url(base_url, prefix);
        if (!url) return std::unexpected(url.error());
        auto probe = propfind_exists(base_url, *url, credentials);
        if (!probe) return std::unexpected(probe.error());
        if (*probe == Probe::Exists) continue;
        auto r = send({.method = "MKCOL", .url = *url, .credentials = credentials});
        if (r.status == 0) return std::unexpected(transport_failure(base_url, "MKCOL", r.error));
        if (r.status == 201) continue;
        // These answers can also concern a folder that is already there, for instance one that
        // another device created after the first probe. A second probe decides, not the code
        // itself.
        const bool probe_again = r.status == 301 || r.status == 302 || r.status == 307 || r.status == 308 ||
                                 r.status == 405 || r.status == 409;
        if (!probe_again) return std::unexpected(status_error(base_url, "MKCOL", r.status, *url));
        auto again = propfind_exists(base_url, *url, credentials);
        if (!again) return std::unexpected(again.error());
        // Reports the status of MKCOL, the step that was refused, rather than the outcome of the
        // probe.
        if (*again != Probe::Exists) return std::unexpected(status_error(base_url, "MKCOL", r.status, *url));
    }
    return {};
}

Result<std::optional<Download>> get_bytes(std::string_view base_url, const std::string& url,
                                          const Credentials* credentials, std::optional<std::uint64_t> limit) {
    auto r = send({.method = "GET",
                   .url = url,
                   .credentials = credentials,
                   .timeout_seconds = kTransferTimeoutSeconds,
                   .limit = limit});
    // Set only when a limit was given, so the 0 from `value_or` does not reach the message.
    if (r.over_limit)
        return std::unexpected(
            error::message_error("WebDAV 响应超过大小限制 (" + std::to_string(limit.value_or(0)) + " bytes)")
                .in_english("WebDAV response exceeds the size limit (" + std::to_string(limit.value_or(0)) +
                            " bytes)"));
    // Has to precede the test for status 0: a failed body leaves the status at 0 too and would be
    // reported as a failed request.
    if (r.failed_in_body) return std::unexpected(body_failure(r));
    if (r.status == 0) return std::unexpected(transport_failure(base_url, "GET", r.error));
    if (r.status == 404) return std::optional<Download>{};
    if (r.status < 200 || r.status > 299) return std::unexpected(status_error(base_url, "GET", r.status, url));
    return std::optional(Download{std::move(r.body), std::move(r.etag)});
}

Result<std::optional<FileDownload>> get_file(std::string_view base_url, const std::string& url,
                                             const Credentials* credentials, std::uint64_t limit,
                                             const Budget& budget) {
    // Created before the request, so a problem with the temporary folder costs no transfer. When a
    // later step returns an error or 404, the destructor of `spool` discards the file.
    auto spool = SpoolFile::create();
    if (!spool) return std::unexpected(spool.error());
    auto r = send({.method = "GET",
                   .url = url,
                   .credentials = credentials,
                   .timeout_seconds = budget.total_seconds,
                   .limit = limit,
                   .spool = &*spool,
                   .low_speed_bytes_per_second = budget.low_speed_bytes_per_second,
                   .low_speed_seconds = budget.low_speed_seconds});
    if (r.over_limit)
        return std::unexpected(
            error::message_error("WebDAV 响应超过大小限制 (" + std::to_string(limit) + " bytes)")
                .in_english("WebDAV response exceeds the size limit (" + std::to_string(limit) + " bytes)"));
    if (r.failed_in_body) return std::unexpected(body_failure(r));
    if (r.status == 0) return std::unexpected(transport_failure(base_url, "GET", r.error));
    if (r.status == 404) return std::optional<FileDownload>{};
    if (r.status < 200 || r.status > 299) return std::unexpected(status_error(base_url, "GET", r.status, url));
    // The move hands the descriptor to the result, so the emptied `spool` closes nothing on
    // return.
    return std::optional(FileDownload{std::move(*spool), std::move(r.etag)});
}

Status put_bytes(std::string_view base_url, const std::string& url, const Credentials* credentials,
                 const std::string& body, std::string_view content_type) {
    auto r = send({.method = "PUT",
                   .url = url,
                   .credentials = credentials,
                   .timeout_seconds = kTransferTimeoutSeconds,
                   .headers = {"Content-Type: " + std::string(content_type)},
                   .body = &body});
    // A break while the answer's body is being read also leaves status 0, so this error does not
    // prove that the server stored nothing.
    if (r.status == 0) return std::unexpected(transport_failure(base_url, "PUT", r.error));
    if (r.status < 200 || r.status > 299) return std::unexpected(status_error(base_url, "PUT", r.status, url));
    return {};
}

} // namespace brindle::services::webdav
