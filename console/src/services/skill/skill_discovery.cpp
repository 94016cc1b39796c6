// What a skill repository offers: its branch archive downloaded and unpacked
// into a temporary folder, walked for SKILL.md folders, front matter read.
#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include "file_layer/files.h"
#include "services/skill/skill_service.h"
#include "services/skill/skill_text.h"
#include "services/skill/skills_archive.h"
#include "services/skill/zip_entries.h"
#include "http_client/http_client.h"
#include "services/web_request/text.h"
#include "services/web_request/web_request.h"

namespace brindle::services::skill {

namespace {

bool can_examine(const fs::path& p) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    return !ec && fs::exists(st);
}

// An owner, a name or a branch in an archive's address: "/" stays, so that a
// branch named "feature/x" keeps its slashes.
std::string url_path_escape(std::string_view s) {
    return web_request::text::percent_encode(s, "/");
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

core::CoreError zip_invalid(const std::string& zh, const std::string& en) {
    return error::core_error_localized("skills.zip_invalid", zh, en);
}

void clear_folder(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code rec;
        fs::remove_all(it->path(), rec);
    }
}

} // namespace

Status discovery::extract_top_folder(const std::string& bytes, const fs::path& target) {
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
    if (!src) {
        std::string e = zip_error_strerror(&zerr);
        zip_error_fini(&zerr);
        return std::unexpected(zip_invalid("ZIP 文件损坏: " + e, "Invalid ZIP: " + e));
    }
    std::unique_ptr<zip_t, ZipCloser> z(zip_open_from_source(src, ZIP_RDONLY, &zerr));
    if (!z) {
        std::string e = zip_error_strerror(&zerr);
        zip_source_free(src);
        zip_error_fini(&zerr);
        return std::unexpected(zip_invalid("ZIP 文件损坏: " + e, "Invalid ZIP: " + e));
    }
    zip_error_fini(&zerr);
    zip_int64_t count = zip_get_num_entries(z.get(), 0);
    if (count <= 0) return std::unexpected(skill_error("EMPTY_ARCHIVE", {}, "checkRepoUrl"));
    const char* first = zip_get_name(z.get(), 0, ZIP_FL_ENC_GUESS);
    if (!first) {
        std::string e = zip_strerror(z.get());
        return std::unexpected(zip_invalid("读取 ZIP 失败: " + e, "Failed to read ZIP: " + e));
    }
    std::string top = first;
    if (auto slash = top.find('/'); slash != std::string::npos) top.resize(slash);
    return archive::extract_zip_entries(z.get(), target, top + "/",
                                        {"skills.repo_zip", "仓库 ZIP", "The repository ZIP"});
}

Result<fs::path> discovery::download_repo_archive(const HttpClient& client, const core::SkillRepo& repo) {
    const auto deadline = std::chrono::steady_clock::now() + kDownloadTimeout;
    std::error_code ec;
    fs::path tmp_base = fs::temp_directory_path(ec);
    std::string pattern = (tmp_base / "brindle-skill-XXXXXX").string();
    if (ec || !mkdtemp(pattern.data())) {
        std::string e = ec ? ec.message() : std::generic_category().message(errno);
        return std::unexpected(error::core_error_localized("skills.tempdir_failed", "创建临时目录失败: " + e,
                                                           "Failed to create temp dir: " + e));
    }
    fs::path tmp = pattern;
    std::vector<std::string> branches;
    if (!::brindle::text::is_blank(repo.branch)) branches.push_back(repo.branch);
    branches.push_back("main");
    branches.push_back("master");
    std::optional<core::CoreError> last;
    http_client::Session session;
    for (const auto& branch : branches) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            std::filesystem::remove_all(tmp, ec);
            return std::unexpected(skill_error(
                "DOWNLOAD_TIMEOUT", {{"owner", repo.owner}, {"name", repo.name}, {"timeout", "60"}}, "checkNetwork"));
        }
        http_client::Request req = web_request::request("GET",
                                                        client.repo_host + "/" + url_path_escape(repo.owner) + "/" +
                                                            url_path_escape(repo.name) + "/archive/refs/heads/" +
                                                            url_path_escape(branch) + ".zip",
                                                        std::min(client.timeout, left));
        req.headers = {{"User-Agent", client.user_agent}};
        req.max_redirects = 5; // the host sends archives from a download host
        req.accept_compressed = false;
        // The archive is held in memory: one that says it is larger than the
        // bound is not fetched, one that grows past it is cut off.
        req.max_body = kMaxRepoArchiveBytes;
        bool announced_too_large = false;
        req.on_head = [&announced_too_large](const http_client::Head& head) {
            announced_too_large = head.content_length && *head.content_length > kMaxRepoArchiveBytes;
            return !announced_too_large;
        };
        auto resp = session.perform(req);
        if (resp.failure == http_client::Failure::TooLarge || announced_too_large) {
            const std::string mb = std::to_string(kMaxRepoArchiveBytes / (1024 * 1024));
            last = error::core_error_localized("skills.repo_zip_download_too_large",
                                               "仓库 ZIP 超过下载上限（" + mb + " MB）",
                                               "The repository ZIP exceeds the download limit (" + mb + " MB)");
            continue;
        }
        if (!resp.ok()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                std::filesystem::remove_all(tmp, ec);
                return std::unexpected(skill_error("DOWNLOAD_TIMEOUT",
                                                   {{"owner", repo.owner}, {"name", repo.name}, {"timeout", "60"}},
                                                   "checkNetwork"));
            }
            last = error::core_error_localized("skills.download_failed", "下载失败: " + resp.error,
                                               "Download failed: " + resp.error);
            continue;
        }
        if (resp.status < 200 || resp.status > 299) {
            const char* suggestion = resp.status == 403   ? "http403"
                                     : resp.status == 404 ? "http404"
                                     : resp.status == 429 ? "http429"
                                                          : "checkNetwork";
            last = skill_error("DOWNLOAD_FAILED", {{"status", std::to_string(resp.status)}}, suggestion);
            continue;
        }
        // A failed earlier candidate may have left files; each try starts empty.
        clear_folder(tmp);
        // An archive that cannot be read or unpacked is one more failed
        // candidate: the next branch may have a good one.
        if (auto st = extract_top_folder(resp.body, tmp); !st) {
            last = st.error();
            continue;
        }
        return tmp;
    }
    std::filesystem::remove_all(tmp, ec);
    if (last) return std::unexpected(*last);
    return std::unexpected(skill_error("DOWNLOAD_FAILED", {}, "checkNetwork"));
}

Result<std::vector<fs::path>> discovery::find_skill_dirs(const fs::path& root) {
    std::vector<fs::path> out;
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        fs::path dir = std::move(stack.back());
        stack.pop_back();
        if (dir != root && can_examine(dir / "SKILL.md")) {
            out.push_back(dir);
            continue;
        }
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return std::unexpected(error::core_error_io(dir, ec));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return std::unexpected(error::core_error_io(dir, ec));
            std::error_code tec;
            if (it->is_symlink(tec) || !it->is_directory(tec)) continue;
            std::string name = it->path().filename().string();
            if (name.empty() || name.front() == '.' || name == "target" || name == "node_modules") continue;
            stack.push_back(it->path());
        }
    }
    return out;
}

Result<std::optional<fs::path>> discovery::find_skill_dir_by_name(const fs::path& root, std::string_view name) {
    std::string wanted = trimmed(name);
    if (wanted.empty()) return std::optional<fs::path>{};
    auto dirs = find_skill_dirs(root);
    if (!dirs) return std::unexpected(dirs.error());
    std::vector<fs::path> kept;
    for (const auto& d : *dirs)
        if (iequals_ascii(d.filename().string(), wanted)) kept.push_back(d);
    if (kept.size() > 1)
        spdlog::warn(
            "[brindle_lib::services::skill::discovery] 发现多个同名 skill 目录 '{}'，将使用第一个匹配项（共 {} 个）",
            wanted, kept.size());
    if (kept.empty()) return std::optional<fs::path>{};
    return std::optional<fs::path>{kept.front()};
}

namespace {

std::mutex skipped_mutex;
std::vector<fs::path> skipped_files;

void note_skipped(const fs::path& skill_md) {
    spdlog::warn("[brindle_lib::services::skill::discovery] SKILL.md 超过 1 MiB，已跳过: {}", skill_md.string());
    std::lock_guard lock(skipped_mutex);
    if (std::find(skipped_files.begin(), skipped_files.end(), skill_md) == skipped_files.end())
        skipped_files.push_back(skill_md);
}

} // namespace

std::vector<fs::path> discovery::take_skipped_skill_files() {
    std::lock_guard lock(skipped_mutex);
    return std::exchange(skipped_files, {});
}

Result<SkillMetadata> discovery::parse_skill_metadata(const fs::path& skill_md) {
    // Up to one byte past the limit, whatever the file claims to hold (it may
    // grow); a pipe, folder or device there is refused at once, never waited on.
    file_layer::FileRead read = file_layer::read_whole_file(skill_md, kSkillMdLimit);
    if (read.status != file_layer::FileRead::Status::Read)
        return std::unexpected(file_layer::read_failure_error(skill_md, read));
    std::string text = std::move(read.text);
    if (text.size() > kSkillMdLimit) {
        note_skipped(skill_md);
        return SkillMetadata{};
    }
    while (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    auto a = text.find("---");
    if (a == std::string::npos) return SkillMetadata{};
    auto b = text.find("---", a + 3);
    if (b == std::string::npos) return SkillMetadata{};
    std::string middle = trimmed(std::string_view(text).substr(a + 3, b - a - 3));
    SkillMetadata meta;
    try {
        YAML::Node doc = YAML::Load(middle);
        if (!doc.IsMap()) return doc.IsNull() ? SkillMetadata{} : SkillMetadata{};
        std::unordered_set<std::string> seen;
        for (const auto& kv : doc) {
            // A list or mapping as a key makes the front matter unreadable.
            if (kv.first.IsSequence() || kv.first.IsMap()) return SkillMetadata{};
            std::string key = kv.first.Scalar();
            if (!seen.insert(key).second) return SkillMetadata{}; // any key twice: unreadable
            if (key != "name" && key != "description") continue;
            if (kv.second.IsNull()) continue;
            if (!kv.second.IsScalar()) return SkillMetadata{};
            (key == "name" ? meta.name : meta.description) = kv.second.Scalar();
        }
    } catch (const YAML::Exception&) {
        return SkillMetadata{};
    }
    return meta;
}

std::pair<std::string, std::optional<std::string>>
discovery::read_skill_name_and_description(const fs::path& skill_md, std::string_view fallback) {
    if (!can_examine(skill_md)) return {std::string(fallback), std::nullopt};
    auto meta = parse_skill_metadata(skill_md);
    if (!meta) return {std::string(fallback), std::nullopt};
    return {meta->name.value_or(std::string(fallback)), meta->description};
}

Result<std::vector<DiscoverableSkill>> discovery::fetch_repo_skills(const HttpClient& client,
                                                                    const core::SkillRepo& repo) {
    auto tmp = download_repo_archive(client, repo);
    if (!tmp) return std::unexpected(tmp.error());
    std::error_code ec;
    auto dirs = find_skill_dirs(*tmp);
    if (!dirs) {
        fs::remove_all(*tmp, ec);
        return std::unexpected(dirs.error());
    }
    std::vector<DiscoverableSkill> out;
    const std::string root = tmp->string();
    for (const auto& dir : *dirs) {
        if (!can_examine(dir / "SKILL.md")) continue;
        auto meta = parse_skill_metadata(dir / "SKILL.md");
        SkillMetadata m = meta ? *meta : SkillMetadata{};
        std::string folder = dir.filename().string();
        if (folder.empty()) continue;
        std::string rel = dir.string();
        if (rel.compare(0, root.size(), root) == 0) rel = rel.substr(root.size());
        while (!rel.empty() && (rel.front() == '/' || rel.front() == '\\')) rel.erase(0, 1);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        if (::brindle::text::is_blank(rel)) rel = folder;
        DiscoverableSkill s;
        s.key = repo.owner + "/" + repo.name + ":" + folder;
        s.name = m.name.value_or(folder);
        s.description = m.description.value_or("");
        s.directory = folder;
        s.repo_owner = repo.owner;
        s.repo_name = repo.name;
        s.repo_branch = repo.branch;
        s.readme_url = client.repo_host + "/" + repo.owner + "/" + repo.name + "/tree/" + repo.branch + "/" + rel;
        out.push_back(std::move(s));
    }
    fs::remove_all(*tmp, ec);
    return out;
}

Status discovery::merge_local_skills(std::vector<DiscoveredSkill>& listing,
                                     const json::OrderedMap<core::InstalledSkill>& installed) {
    auto ssot = ssot_dir();
    if (!ssot) return std::unexpected(ssot.error());
    if (!can_examine(*ssot)) return {};
    std::error_code ec;
    fs::directory_iterator it(*ssot, ec);
    if (ec) return std::unexpected(error::core_error_io(*ssot, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(error::core_error_io(*ssot, ec));
        std::error_code dec;
        if (!fs::is_directory(it->path(), dec)) continue;
        std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        auto match = std::find_if(listing.begin(), listing.end(),
                                  [&](const DiscoveredSkill& d) { return iequals_ascii(d.directory, name); });
        if (match != listing.end()) {
            match->installed = true;
            continue;
        }
        DiscoveredSkill d;
        d.installed = true;
        if (const core::InstalledSkill* k = installed.find(name)) {
            d.name = k->name;
            d.description = k->description.value_or("");
        } else {
            fs::path md = it->path() / "SKILL.md";
            d.name = name;
            if (can_examine(md))
                if (auto meta = parse_skill_metadata(md)) {
                    d.name = meta->name.value_or(name);
                    d.description = meta->description.value_or("");
                }
        }
        d.key = "local:" + name;
        d.directory = name;
        listing.push_back(std::move(d));
    }
    return {};
}

void discovery::dedupe_discovered_skills(std::vector<DiscoveredSkill>& list) {
    std::unordered_set<std::string> seen;
    std::erase_if(list, [&](const DiscoveredSkill& d) { return !seen.insert(unicode_lower(d.directory)).second; });
}

void discovery::dedupe_discoverable_skills(std::vector<DiscoverableSkill>& list) {
    std::unordered_set<std::string> seen;
    std::erase_if(list, [&](const DiscoverableSkill& d) {
        return !seen.insert(unicode_lower(d.repo_owner) + "|" + unicode_lower(d.key)).second;
    });
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string t = trimmed(*text);
    if (t.empty()) return std::nullopt;
    return t;
}

namespace {

std::optional<std::string> branch_from_url(const std::string& url) {
    if (auto p = url.find("/tree/"); p != std::string::npos) {
        std::string rest = url.substr(p + 6);
        return non_blank(rest.substr(0, rest.find('/')));
    }
    if (auto p = url.find('#'); p != std::string::npos) {
        std::string rest = url.substr(p + 1);
        return non_blank(rest.substr(0, rest.find('&')));
    }
    if (auto p = url.find('?'); p != std::string::npos) {
        std::string rest = url.substr(p + 1);
        std::size_t start = 0;
        while (start <= rest.size()) {
            std::size_t amp = rest.find('&', start);
            if (amp == std::string::npos) amp = rest.size();
            std::string pair = rest.substr(start, amp - start);
            start = amp + 1;
            auto eq = pair.find('=');
            if (eq == std::string::npos) continue;
            std::string key = pair.substr(0, eq);
            if (key != "ref" && key != "branch") continue;
            if (auto v = non_blank(pair.substr(eq + 1))) return v;
        }
    }
    return std::nullopt;
}

} // namespace

std::map<std::string, SkillLockOrigin> collect_lock_origins(const json::OrderedMap<core::AgentsLockSkill>& skills) {
    std::map<std::string, SkillLockOrigin> out;
    for (const auto& [name, e] : skills) {
        if (!e.source_type || *e.source_type != "github" || !e.source) continue;
        auto slash = e.source->find('/');
        if (slash == std::string::npos) continue;
        SkillLockOrigin o;
        o.owner = e.source->substr(0, slash);
        o.repo = e.source->substr(slash + 1);
        o.skill_path = e.skill_path;
        o.branch = non_blank(e.source_branch);
        if (!o.branch) o.branch = non_blank(e.branch);
        if (!o.branch)
            if (auto url = non_blank(e.source_url)) o.branch = branch_from_url(*url);
        out.insert_or_assign(name, std::move(o));
    }
    return out;
}

} // namespace brindle::services::skill
