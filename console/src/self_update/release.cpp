// Release lookup, tag and version rules, the update manifest and the check report.
#include <boost/url.hpp>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/sync_update.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
#include "self_update/detail.h"
#include "self_update/update.h"
#include "text/text.h"
#include "language/language.h"

namespace brindle::self_update {
namespace {

using detail::trim;

using ::brindle::text::split;
using detail::msg;

// The parsed URL is kept next to the two names so that callers can reuse its scheme, host and port
// and replace just the path.
struct RepoParts {
    boost::urls::url url;
    std::string owner;
    std::string repo;
};

Result<RepoParts> parse_repository(std::string_view text, bool require_host) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed)
        return std::unexpected(
            msg(language::text(fmt::format("Invalid repository URL '{}': {}", text, parsed.error().message()),
                               fmt::format("无效的仓库 URL '{}': {}", text, parsed.error().message()))));
    // The parse result is a view into the caller's text. Copying it into a url gives RepoParts its
    // own storage.
    boost::urls::url url(*parsed);
    std::string shown(url.buffer());
    if (require_host && url.host().empty())
        return std::unexpected(
            msg(language::text("Repository URL is missing host: " + shown, "仓库 URL 缺少主机: " + shown)));
    // A view into url, as are the pieces cut from it below. They are copied into strings when
    // parts is built, before url goes out of scope.
    std::string_view path = url.encoded_path();
    path = ::brindle::text::trim(path, "/");
    std::vector<std::string_view> pieces;
    if (!path.empty()) {
        std::size_t start = 0;
        // Empty pieces are kept: acme//tool yields acme, an empty piece and tool, and the check
        // below rejects it instead of silently joining the halves.
        while (true) {
            auto slash = path.find('/', start);
            pieces.push_back(
                path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
    }
    if (pieces.size() < 2 || pieces[0].empty() || pieces[1].empty())
        return std::unexpected(msg(language::text("Repository URL must include owner and repo: " + shown,
                                                  "仓库 URL 必须包含 owner 和 repo: " + shown)));
    if (pieces.size() > 2)
        return std::unexpected(msg(language::text("Repository URL must be in '<host>/<owner>/<repo>' format: " + shown,
                                                  "仓库 URL 必须是 '<host>/<owner>/<repo>' 格式: " + shown)));
    RepoParts parts{url, std::string(pieces[0]), std::string(pieces[1])};
    // The size test keeps a repository named just .git from becoming an empty name. tool.git has 8
    // characters and is cut to 4.
    if (parts.repo.size() > 4 && parts.repo.ends_with(".git")) parts.repo.resize(parts.repo.size() - 4);
    return parts;
}

// Changes the given url and returns its text. The path must already be percent-encoded; owner and
// repo come from an encoded path, so a sequence such as %20 goes back unchanged and is not encoded
// twice. A query or fragment from the configured URL is dropped.
std::string finish(boost::urls::url& url, const std::string& path) {
    url.set_encoded_path(path);
    url.remove_query();
    url.remove_fragment();
    return std::string(url.buffer());
}

// Returns null both for a missing key and for a value that is not a string, so callers treat the
// two alike. The pointer refers into obj and is valid as long as that value lives.
const std::string* string_field(const json::Value& obj, std::string_view key) {
    const json::Value* v = obj.find(key);
    return v ? v->if_string() : nullptr;
}

// Semantic version: MAJOR.MINOR.PATCH[-pre][+build].
struct SemVer {
    unsigned long long major = 0, minor = 0, patch = 0;
    // The identifiers between the dots after the dash, so rc.1 is stored as rc and 1. Empty means
    // a normal release, which ranks above its pre-releases.
    std::vector<std::string> pre;
    std::string build;
};

// An empty string is not a number, so a version such as 1..2 fails in parse_semver.
bool numeric(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool ident_ok(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                             std::string_view::npos;
}

// Splits from the back: first the build part, then the pre-release, then the three numbers. For
// 1.2.0-rc.1+build-7 the build is build-7, the pre-release rc.1 and the rest 1.2.0. A leading v is
// not accepted.
std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // The plus is looked for first because a build part may contain dashes, which would otherwise
    // be taken for the start of a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        for (auto id : split(v.build, '.'))
            if (!ident_ok(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            // A number with a leading zero, such as 01, is refused, while 0 alone and mixed text
            // such as 0a pass. compare_ident relies on this when it ranks numbers by length.
            if (!ident_ok(id) || (numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto nums = split(text, '.');
    if (nums.size() != 3) return std::nullopt;
    unsigned long long* dst[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto n = nums[static_cast<std::size_t>(i)];
        // The largest 19-digit number still fits into 64 bits, so stoull below cannot overflow and
        // throw.
        if (!numeric(n) || (n.size() > 1 && n[0] == '0') || n.size() > 19) return std::nullopt;
        *dst[i] = std::stoull(std::string(n));
    }
    return v;
}

// Compares two pre-release numbers without converting them, so their length has no limit: without
// leading zeros the longer one is larger, and 10 beats 9 where plain text order would say
// otherwise. A number ranks below an identifier with letters, and two of those compare as text.
int compare_ident(std::string_view a, std::string_view b) {
    bool na = numeric(a), nb = numeric(b);
    if (na && nb) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (na != nb) return na ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Returns -1, 0 or 1. The numbers decide first, then the pre-release, then the build part, so
// versions that differ only in their build do not compare as equal.
int compare(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // Exactly one side has a pre-release, and that side is lower: 1.0.0-rc.1 comes before 1.0.0.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
        if (int c = compare_ident(a.pre[i], b.pre[i])) return c;
    // The shared identifiers are equal here, so the longer list wins: rc.1 comes before rc.1.1.
    if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
    if (a.build == b.build) return 0;
    auto ab = split(a.build, '.'), bb = split(b.build, '.');
    // A version without a build part ranks below the same version with one.
    if (a.build.empty() || b.build.empty()) return a.build.empty() ? -1 : 1;
    for (std::size_t i = 0; i < ab.size() && i < bb.size(); ++i)
        if (int c = compare_ident(ab[i], bb[i])) return c;
    // The builds differ but agree in all shared identifiers, so their lengths cannot be equal and
    // 0 is not a possible result here.
    return ab.size() < bb.size() ? -1 : 1;
}

// What a label says in each session: its English and its Chinese form.
struct Label {
    std::string english, chinese;
};

// The answer to a GET of `url` whose status is a success, or the error: the
// `failed` label and why when no answer came, the `refused` label and the
// status when one did.
Result<UpdateClient::Response> answered(const UpdateClient& c, const std::string& url, UpdateClient::Accept accept,
                                        const Label& failed, const Label& refused) {
    auto resp = c.get(url, accept);
    if (!resp)
        return std::unexpected(msg(language::text(failed.english + resp.error(), failed.chinese + resp.error())));
    if (resp->status < 200 || resp->status > 299) {
        const std::string why = status_error_text(resp->status, resp->final_url);
        return std::unexpected(msg(language::text(refused.english + why, refused.chinese + why)));
    }
    return std::move(*resp);
}

} // namespace

// Gives callers one tag to show and compare, whichever source the target came from.
std::string target_tag(const ReleaseTarget& target) {
    if (auto* r = std::get_if<ReleaseInfo>(&target)) return r->tag_name;
    return std::get<ManifestTarget>(target).tag;
}

// A missing or unopenable file returns the default settings without an error, while a file that
// opens but does not parse as JSON is an error. Keys that are absent, blank or not strings leave
// their default in place.
Result<UpdateSettings> load_update_settings(const fs::path& settings_json) {
    UpdateSettings s;
    // Only a regular file is opened: a pipe at the settings' place would hold
    // the read forever (the settings store says what stands there).
    std::error_code ec;
    if (!fs::is_regular_file(settings_json, ec)) return s;
    std::ifstream in(settings_json, std::ios::binary);
    if (!in) return s;
    std::stringstream ss;
    ss << in.rdbuf();
    auto doc = json::parse(ss.str());
    if (!doc) return std::unexpected(core::CoreError::json(settings_json.string(), doc.error()));
    if (auto* v = string_field(*doc, "updateRepositoryUrl"); v && !trim(*v).empty())
        s.repository_url = std::string(trim(*v));
    // Blank text is ignored, but an accepted key is stored as written, unlike the repository URL
    // above, which is trimmed.
    if (auto* v = string_field(*doc, "updatePublicKey"); v && !trim(*v).empty()) s.public_key = *v;
    return s;
}

// Builds the API address for a suffix such as latest or tags/v1.2.0. If the repository is on
// web_host, the host changes to api_host and the path starts with /repos; another host keeps its
// name and port and gets the /api/v3 prefix used by GitHub Enterprise servers.
Result<std::string> release_api_url(const UpdateSettings& s, std::string_view suffix) {
    auto parts = parse_repository(s.repository_url, true);
    if (!parts) return std::unexpected(parts.error());
    auto& url = parts->url;
    if (url.host() == s.web_host) {
        url.set_host(s.api_host);
        // Reads the host back to confirm that the URL now holds exactly the configured name before
        // it is used.
        if (url.host() != s.api_host)
            return std::unexpected(msg(language::text("Failed to set GitHub API host.", "设置 GitHub API 主机失败。")));
        // A port in the repository URL belonged to the web host and is not carried over to the API
        // host.
        url.remove_port();
        return finish(url, fmt::format("/repos/{}/{}/releases/{}", parts->owner, parts->repo, suffix));
    }
    return finish(url, fmt::format("/api/v3/repos/{}/{}/releases/{}", parts->owner, parts->repo, suffix));
}

// Builds an address below the repository's own releases page, so host and port stay as configured.
// A missing host is not rejected at this point, unlike in release_api_url.
Result<std::string> release_web_url(std::string_view repository_url, std::string_view suffix) {
    auto parts = parse_repository(repository_url, false);
    if (!parts) return std::unexpected(parts.error());
    return finish(parts->url, fmt::format("/{}/{}/releases/{}", parts->owner, parts->repo, suffix));
}

Result<ReleaseInfo> parse_release_info(std::string_view body) {
    auto read = json::from_bytes<core::ReleaseInfo>(body);
    if (!read) return std::unexpected(msg(read.error().to_string()));
    // Moves the strings out of the record that was read, which is not used again after the loop.
    ReleaseInfo info{std::move(read->tag_name), {}};
    for (auto& a : read->assets)
        info.assets.push_back({std::move(a.name), std::move(a.browser_download_url), std::move(a.digest)});
    return info;
}

// The tag is put into the URL path as given. Each error names the tag, so a failed lookup, a
// refused request and an unreadable answer can be told apart.
Result<ReleaseInfo> fetch_release_by_tag(const UpdateClient& c, const UpdateSettings& s, std::string_view tag) {
    auto url = release_api_url(s, fmt::format("tags/{}", tag));
    if (!url) return std::unexpected(url.error());
    auto resp = answered(
        c, *url, UpdateClient::Accept::GitHub,
        {fmt::format("Failed to query release {}: ", tag), fmt::format("查询发布版本 {} 失败: ", tag)},
        {fmt::format("Release API returned error for {}: ", tag), fmt::format("发布 API 对 {} 返回错误: ", tag)});
    if (!resp) return std::unexpected(resp.error());
    auto info = parse_release_info(resp->body);
    if (!info)
        return std::unexpected(msg(
            language::text(fmt::format("Failed to parse release response for {}: {}", tag, info.error().to_string()),
                           fmt::format("解析 {} 的发布响应失败: {}", tag, info.error().to_string()))));
    return info;
}

std::optional<std::string> tag_from_release_page_url(std::string_view text) {
    auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed) return std::nullopt;
    std::string_view path = parsed->encoded_path();
    if (!path.starts_with('/')) return std::nullopt;
    auto pieces = split(path.substr(1), '/');
    if (pieces.size() < 3) return std::nullopt;
    // The bound i + 2 keeps the segment after tag inside the list, so a URL that ends at
    // releases/tag does not match.
    for (std::size_t i = 0; i + 2 < pieces.size(); ++i)
        if (pieces[i] == "releases" && pieces[i + 1] == "tag") return std::string(pieces[i + 2]);
    return std::nullopt;
}

Result<std::string> fetch_latest_release_tag(const UpdateClient& c, const UpdateSettings& s) {
    auto url = release_api_url(s, "latest");
    if (!url) return std::unexpected(url.error());
    // Calls get directly instead of answered, because two of the error statuses lead to the
    // fallback below and must not be turned into an error yet.
    auto resp = c.get(*url, UpdateClient::Accept::GitHub);
    if (!resp)
        return std::unexpected(msg(language::text("Failed to query latest release: " + resp.error(),
                                                  "查询最新发布版本失败: " + resp.error())));
    // 403 and 429 are taken as the API limiting requests and lead on to the web page. Other
    // statuses outside 200 to 299 end the lookup with an error.
    if (resp->status != 403 && resp->status != 429) {
        if (resp->status < 200 || resp->status > 299)
            return std::unexpected(
                msg(language::text("Release API returned error: " + status_error_text(resp->status, resp->final_url),
                                   "发布 API 返回错误: " + status_error_text(resp->status, resp->final_url))));
        auto info = parse_release_info(resp->body);
        if (!info)
            return std::unexpected(
                msg(language::text("Failed to parse latest release response: " + info.error().to_string(),
                                   "解析最新发布版本的响应失败: " + info.error().to_string())));
        return info->tag_name;
    }
    // Rate-limited API: the latest-release page redirects to the tag's page.
    auto page = release_web_url(s.repository_url, "latest");
    if (!page) return std::unexpected(page.error());
    auto pr = answered(c, *page, UpdateClient::Accept::Default,
                       {"Failed to query latest release page: ", "查询最新发布页面失败: "},
                       {"Latest release page returned error: ", "最新发布页面返回错误: "});
    if (!pr) return std::unexpected(pr.error());
    // The page body is not read; the tag comes from the address where the request ended after
    // redirects.
    auto tag = tag_from_release_page_url(pr->final_url);
    if (!tag)
        return std::unexpected(
            msg(language::text(fmt::format("Failed to resolve latest release tag from {}.", pr->final_url),
                               fmt::format("无法从 {} 解析最新发布标签。", pr->final_url))));
    return *tag;
}

// Tries the update manifest first and falls back to the release API when there is none. A manifest
// that fails to load or parse, or that names another version, stops the update instead of falling
// back, so a broken manifest is not passed over.
Result<ReleaseTarget> resolve_release_target(const UpdateClient& c, const UpdateSettings& s,
                                             const std::optional<std::string>& requested) {
    if (requested && !trim(*requested).empty()) {
        // Both 1.2.0 and v1.2.0 become v1.2.0. The tag is checked before it is used in a URL.
        std::string tag = normalize_tag(trim(*requested));
        if (auto v = validate_version_tag(tag); !v) return std::unexpected(v.error());
        auto manifest = fetch_update_manifest(c, s, tag);
        if (!manifest) return std::unexpected(manifest.error());
        // The outer result was checked above; this tests the inner optional, which is empty when
        // the server answered 404.
        if (!*manifest) {
            auto release = fetch_release_by_tag(c, s, tag);
            if (!release) return std::unexpected(release.error());
            return ReleaseTarget(std::move(*release));
        }
        // The file fetched for this tag has to state the same version, otherwise the user would
        // get a release other than the one requested.
        if (auto m = ensure_manifest_matches_tag(**manifest, tag); !m) return std::unexpected(m.error());
        return ReleaseTarget(ManifestTarget{tag, std::move(**manifest)});
    }
    auto manifest = fetch_update_manifest(c, s, std::nullopt);
    if (!manifest) return std::unexpected(manifest.error());
    if (*manifest) {
        // With no version requested, the tag is derived from the manifest's own version field.
        auto tag = manifest_tag(**manifest);
        if (!tag) return std::unexpected(tag.error());
        return ReleaseTarget(ManifestTarget{*tag, std::move(**manifest)});
    }
    auto tag = fetch_latest_release_tag(c, s);
    if (!tag) return std::unexpected(tag.error());
    // The lookup above returns just a tag, and its fallback has no asset list at all, so the
    // release is fetched again by that tag.
    auto release = fetch_release_by_tag(c, s, *tag);
    if (!release) return std::unexpected(release.error());
    return ReleaseTarget(std::move(*release));
}

std::string normalize_tag(std::string_view text) {
    if (text.starts_with('v')) return std::string(text);
    return "v" + std::string(text);
}

// A tag becomes part of URL paths, so its form is restricted here. The checks run from specific to
// general, which gives a path character its own message instead of the general one about allowed
// characters.
Status validate_version_tag(std::string_view tag) {
    if (tag.empty() || tag.front() != 'v')
        return std::unexpected(msg(language::text(fmt::format("Invalid version tag '{}': must start with 'v'.", tag),
                                                  fmt::format("无效的版本标签 '{}': 必须以 'v' 开头。", tag))));
    // The limit includes the leading v.
    if (tag.size() > 64)
        return std::unexpected(msg(language::text(fmt::format("Invalid version tag '{}': too long.", tag),
                                                  fmt::format("无效的版本标签 '{}': 太长。", tag))));
    // The two dots need a test of their own, because a single dot is allowed and the character
    // loop below would let the pair through.
    if (tag.find('/') != std::string_view::npos || tag.find('\\') != std::string_view::npos ||
        tag.find("..") != std::string_view::npos)
        return std::unexpected(
            msg(language::text(fmt::format("Invalid version tag '{}': contains forbidden path characters.", tag),
                               fmt::format("无效的版本标签 '{}': 含有禁止的路径字符。", tag))));
    for (unsigned char ch : tag) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                  ch == '_' || ch == '-';
        if (!ok)
            return std::unexpected(
                msg(language::text(fmt::format("Invalid version tag '{}': only [A-Za-z0-9._-] allowed.", tag),
                                   fmt::format("无效的版本标签 '{}': 只允许 [A-Za-z0-9._-]。", tag))));
    }
    return {};
}

// True when target is lower than current, such as 1.3.2 against 1.4.0. Both must come without the
// leading v. If either one is not a semantic version, the answer is false and the update is not
// held back.
bool is_downgrade(std::string_view current, std::string_view target, bool force) {
    if (force) return false;
    auto c = parse_semver(current), t = parse_semver(target);
    if (!c || !t) return false;
    return compare(*t, *c) < 0;
}

// Removes all leading v characters, not just one, so the result can be compared with the current
// version, which is kept without them.
std::string strip_leading_v(std::string_view tag) {
    while (tag.starts_with('v')) tag.remove_prefix(1);
    return std::string(tag);
}

// ---- manifest -------------------------------------------------------------------

Result<std::string> manifest_url(std::string_view repository_url, const std::optional<std::string>& tag) {
    // For v1.2.0 the path ends in releases/download/v1.2.0/latest.json; without a tag it ends in
    // releases/latest/download/latest.json, which GitHub resolves to the newest release.
    if (tag) return release_web_url(repository_url, fmt::format("download/{}/latest.json", *tag));
    return release_web_url(repository_url, "latest/download/latest.json");
}

// Converts the record read from JSON into the module's own types, moving the strings. A body that
// does not fit the record is an error, and the caller adds the context.
Result<UpdateManifest> parse_update_manifest(std::string_view body) {
    auto read = json::from_bytes<core::UpdateManifest>(body);
    if (!read) return std::unexpected(msg(read.error().to_string()));
    UpdateManifest m{std::move(read->version), std::move(read->notes), std::move(read->pub_date), {}};
    for (auto& [key, entry] : read->platforms) {
        UpdatePlatformEntry& into = m.platforms[key];
        // This assignment resets the entry with no variants, so it has to come before the loop
        // that adds them.
        into = {std::move(entry.url), std::move(entry.signature), {}};
        for (auto& [name, variant] : entry.variants)
            into.variants[name] = {std::move(variant.url), std::move(variant.signature)};
    }
    return m;
}

// Has three outcomes: a manifest, an empty optional when the server answers 404, and an error for
// the rest. Callers rely on the difference, since only the empty optional leads to the release
// API.
Result<std::optional<UpdateManifest>> fetch_update_manifest(const UpdateClient& c, const UpdateSettings& s,
                                                            const std::optional<std::string>& tag) {
    auto url = manifest_url(s.repository_url, tag);
    if (!url) return std::unexpected(url.error());
    auto resp = c.get(*url, UpdateClient::Accept::None);
    if (!resp)
        return std::unexpected(msg(
            language::text("Failed to query update manifest: " + resp.error(), "查询更新清单失败: " + resp.error())));
    if (resp->status == 404) return std::optional<UpdateManifest>{};
    if (resp->status < 200 || resp->status > 299)
        return std::unexpected(
            msg(language::text("Update manifest returned error: " + status_error_text(resp->status, resp->final_url),
                               "更新清单返回错误: " + status_error_text(resp->status, resp->final_url))));
    auto m = parse_update_manifest(resp->body);
    if (!m)
        return std::unexpected(msg(language::text("Failed to parse update manifest: " + m.error().to_string(),
                                                  "解析更新清单失败: " + m.error().to_string())));
    return std::optional<UpdateManifest>(std::move(*m));
}

// The version field may be written with or without the v and with blanks around it. It is checked
// like a tag typed by the user, because it comes from a download.
Result<std::string> manifest_tag(const UpdateManifest& m) {
    std::string tag = normalize_tag(trim(m.version));
    if (auto v = validate_version_tag(tag); !v) return std::unexpected(v.error());
    return tag;
}

// Compares text, not version order, so tag must already have gone through normalize_tag; a bare
// 1.2.0 would not equal v1.2.0.
Status ensure_manifest_matches_tag(const UpdateManifest& m, std::string_view tag) {
    auto mt = manifest_tag(m);
    if (!mt) return std::unexpected(mt.error());
    if (*mt != tag)
        return std::unexpected(
            msg(language::text(fmt::format("Update manifest version {} does not match requested version {}.", *mt, tag),
                               fmt::format("更新清单的版本 {} 与请求的版本 {} 不符。", *mt, tag))));
    return {};
}

UpdateCheckReport build_check_report(std::string_view current, std::string_view tag, bool homebrew) {
    UpdateCheckReport r;
    r.current_version = std::string(current);
    r.target_tag = std::string(tag);
    std::string bare = strip_leading_v(tag);
    r.is_already_latest = bare == current;
    // An equal version is excluded first. Force is false because a check reports the plain
    // relation: current 1.4.0 with tag v1.3.0 is a downgrade.
    r.is_downgrade = !r.is_already_latest && is_downgrade(current, bare, false);
    r.is_homebrew_managed = homebrew;
    return r;
}

// These key names form the output of the JSON check mode, so renaming one changes what programs
// reading that output find.
std::string check_report_json(const UpdateCheckReport& r) {
    json::Value v = json::Value::object({
        {"currentVersion", r.current_version},
        {"targetTag", r.target_tag},
        {"isAlreadyLatest", r.is_already_latest},
        {"isDowngrade", r.is_downgrade},
        {"isHomebrewManaged", r.is_homebrew_managed},
    });
    return json::to_pretty_string(v);
}

} // namespace brindle::self_update
