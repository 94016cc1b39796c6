/*
 * Answers where the agent browser lives, whether it is usable, what environment it needs and which
 * release is current. Readiness is worked out from the files on disk and the manifest at each
 * call, with no state kept in memory, and the augment functions leave an environment alone until
 * it holds. The release lookup goes from release_api through request_json to release_of, which
 * passes on a release only after its address, digest and size have been checked. The installer
 * relies on those checks and does not repeat them.
 */
#include "pavo_runtime/installs/tools/browser_runtime.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/bridge/brindle_folders.h"
#include "pavo_runtime/installs/tools/fetch.h"
#include "pavo_runtime/installs/tools/tool_settings.h"

extern char** environ;

namespace fs = std::filesystem;

namespace pavo_runtime::installs::tools::browser_runtime {
namespace {

using pavo_base::RuntimeError;
using pavo_base::trimmed_text;
using pavo_base::Value;

// An empty path or a lookup error counts as "not there", so callers need no error handling.
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// A missing, null or empty entry gives an empty path, which regular_file turns down.
fs::path browser_of(const pavo_base::Dict& manifest) {
    Value v = manifest.get("browser_executable");
    return pavo_base::truthy(v) ? fs::path(pavo_base::to_str(v)) : fs::path();
}

// Strict on purpose of the type: the number 1 or the text "true" in a manifest does not count.
bool is_true(const pavo_base::Dict& d, std::string_view key) {
    const Value* v = d.find(key);
    return v && v->is_bool() && v->as_bool();
}

// Up to three tries; a reply that parses ends them, whatever it holds. A
// null reply after a failed try reads as that failure, one on the first
// try as a reply of the wrong kind.
pavo_base::Dict request_json(const std::string& url) {
    std::string last;
    bool failed = false;
    std::optional<Value> reply;
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            std::string body = installs::tools::fetch(
                {url,
                 {{"User-Agent", "Pavo-Agent-Browser-Installer/1.0"}, {"Accept", "application/vnd.github+json"}},
                 30,
                 16u << 20});
            // Thrown inside the try, so a reply that is not text or not JSON uses up one attempt
            // just like a network error.
            if (!pavo_base::is_valid_utf8(body)) throw RuntimeError("the reply is not UTF-8 text");
            auto parsed = pavo_base::parse_json(body);
            if (!parsed) throw RuntimeError(parsed.error().message);
            reply = std::move(*parsed);
            break;
        } catch (const std::exception& e) {
            last = e.what();
            failed = true;
        }
        // Waits 500 ms after the first failure and 1000 ms after the second; there is no wait
        // after the third, as nothing follows it.
        if (attempt < 2) std::this_thread::sleep_for(std::chrono::milliseconds(500 * (attempt + 1)));
    }
    if ((!reply || reply->is_null()) && failed) throw RuntimeError("读取 agent-browser release 失败：" + last);
    if (!reply || !reply->is_dict()) throw RuntimeError("agent-browser release API 返回了无效数据");
    return reply->as_dict();
}

// The asset's size as a whole number: a number cut toward zero, a text of
// digits read as one; absent, null, false or zero give 0. Anything else ends
// the lookup.
std::int64_t size_of(const Value& v) {
    // This test also sends an empty text to 0, which release_of then refuses as a size.
    if (!pavo_base::truthy(v)) return 0;
    if (v.is_bool()) return 1;
    if (v.is_int()) return v.as_int();
    if (v.is_double()) return static_cast<std::int64_t>(v.as_double());
    if (v.is_string()) {
        std::string_view t = pavo_base::strip(v.as_string());
        std::string_view digits = t.starts_with('-') || t.starts_with('+') ? t.substr(1) : t;
        // At most 18 digits, because a 64-bit integer holds any such number and stoll cannot
        // overflow. " 42 " gives 42, while "4.2" falls through to the error.
        if (!digits.empty() && digits.size() <= 18 && digits.find_first_not_of("0123456789") == std::string_view::npos)
            return std::stoll(std::string(t));
    }
    throw RuntimeError("agent-browser release 的 size 不是整数：" + pavo_base::to_str(v));
}

bool official_url(const std::string& url) {
    auto s = installs::tools::tool_settings();
    const std::string prefix = s.github_web + "/" + s.agent_browser_owner + "/agent-browser/releases/download/";
    const std::string suffix = "/" + std::string(LINUX_ASSET);
    // The length test is needed because the prefix ends and the suffix begins with "/": an address
    // without a tag could match both by sharing that slash, and the tag length below would wrap
    // around. An empty tag is refused as well.
    if (!url.starts_with(prefix) || !url.ends_with(suffix) || url.size() <= prefix.size() + suffix.size()) return false;
    std::string_view tag(url.data() + prefix.size(), url.size() - prefix.size() - suffix.size());
    // A "/" would add a path level, and after "?" or "#" the file name would no longer be part of
    // the path, though the address still ends with it.
    return tag.find_first_of("/?#") == std::string_view::npos;
}

bool sha256_digest(std::string_view d) {
    // 71 is the 7 characters of "sha256:" plus 64 hex digits. Capitals are refused here, so
    // release_of lowercases the digest first.
    if (!d.starts_with("sha256:") || d.size() != 71) return false;
    for (char c : d.substr(7))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

} // namespace

BrowserRuntimePaths runtime_paths() {
    fs::path root = pavo_runtime::bridge::get_pavo_data_dir() / "runtimes" / "agent-browser";
    fs::path bin = root / "bin";
    return {root,
            bin,
            bin / "agent-browser",
            bin / "pavo-agent-browser",
            root / "home",
            root / "browsers",
            root / "manifest.json"};
}

// A manifest that is missing, unparsable or not an object gives an empty Dict, which is_ready
// reads as not installed.
pavo_base::Dict read_manifest(const BrowserRuntimePaths& paths) {
    auto bytes = pavo_base::read_file_bytes(paths.manifest);
    if (!bytes) return {};
    auto parsed = pavo_base::parse_json(*bytes);
    return parsed && parsed->is_dict() ? parsed->as_dict() : pavo_base::Dict();
}

// The program and the wrapper are looked at first, so without them the manifest is not even read.
// The browser must still exist too, as it may have been removed since the install.
bool is_ready(const BrowserRuntimePaths& paths) {
    if (!regular_file(paths.executable) || !regular_file(paths.command)) return false;
    pavo_base::Dict manifest = read_manifest(paths);
    return regular_file(browser_of(manifest)) && is_true(manifest, "installed") &&
           is_true(manifest, "chrome_installed");
}

// Changes the caller's map in place and returns the same reference.
Environment& augment_environment(Environment& env) {
    BrowserRuntimePaths paths = runtime_paths();
    if (!is_ready(paths)) return env;
    const std::string current = env.contains("PATH") ? env["PATH"] : "";
    const std::string bin = paths.bin_dir.string();
    bool present = false;
    for (std::string_view rest = current; !rest.empty();) {
        size_t colon = rest.find(':');
        // Compares whole parts of PATH, so "/x/bin2" does not pass for "/x/bin". For the last part
        // colon is npos, and substr then takes all that is left.
        present = present || rest.substr(0, colon) == bin;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    // Put in front, so this folder is searched first. An empty PATH gets no colon, because an
    // empty part would mean the current folder.
    if (!present) env["PATH"] = current.empty() ? bin : bin + ":" + current;
    fs::path browser = browser_of(read_manifest(paths));
    if (regular_file(browser)) env["AGENT_BROWSER_EXECUTABLE_PATH"] = browser.string();
    return env;
}

// The same change for a list of pairs. Only the two variables that augment_environment may touch
// are copied out, and the other entries keep their place and value.
void augment_entries(std::vector<std::pair<std::string, std::string>>& entries) {
    Environment env;
    for (const auto& [k, v] : entries)
        if (k == "PATH" || k == "AGENT_BROWSER_EXECUTABLE_PATH") env[k] = v;
    // The snapshot lets the loop below write back just what changed; when the runtime is not ready
    // the list stays as it was.
    const Environment before = env;
    augment_environment(env);
    for (const auto& [k, v] : env) {
        if (before.contains(k) && before.at(k) == v) continue;
        auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == k; });
        if (it != entries.end()) it->second = v;
        else entries.emplace_back(k, v);
    }
}

std::vector<fs::path> trusted_browser_candidates() {
    return {std::begin(TRUSTED_BROWSER_CANDIDATES), std::end(TRUSTED_BROWSER_CANDIDATES)};
}

// The order of the candidates is the order of preference: the first one that exists wins.
std::optional<fs::path> trusted_browser(const std::vector<fs::path>& candidates) {
    for (const fs::path& candidate : candidates)
        if (regular_file(candidate)) return candidate;
    return std::nullopt;
}

// Besides building the map, this creates the home and browsers folders, and throws if that fails.
Environment runtime_env(const BrowserRuntimePaths& paths, const std::optional<fs::path>& browser) {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        size_t eq = kv.find('=');
        if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    fs::create_directories(paths.home);
    fs::create_directories(paths.browsers);
    // Both spellings are set because programs differ in which one they read. An inherited list is
    // replaced, and local connections bypass a proxy.
    env["NO_PROXY"] = env["no_proxy"] = "127.0.0.1,localhost";
    // Without a usable browser the variable is not cleared, so a value inherited from the process
    // stays in force.
    if (browser && regular_file(*browser)) env["AGENT_BROWSER_EXECUTABLE_PATH"] = browser->string();
    return env;
}

std::string release_api() {
    auto s = installs::tools::tool_settings();
    return s.github_api + "/repos/" + s.agent_browser_owner + "/agent-browser/releases/latest";
}

Release release_of(const pavo_base::Dict& reply) {
    Value assets = reply.get("assets");
    if (assets.is_list())
        for (const Value& a : assets.as_list()) {
            // The first asset with the expected name decides. If one of its fields is bad the
            // lookup ends with an error; no later asset is tried.
            if (!a.is_dict() || pavo_base::to_str(a.get("name")) != LINUX_ASSET) continue;
            Release r{trimmed_text(reply.get("tag_name")), trimmed_text(a.get("browser_download_url")), "", 0};
            std::string digest = pavo_base::lower(trimmed_text(a.get("digest")));
            r.size = size_of(a.get("size"));
            if (!official_url(r.url)) throw RuntimeError("agent-browser 官方下载地址校验失败");
            if (!sha256_digest(digest)) throw RuntimeError("agent-browser release 缺少可校验的 SHA-256");
            // The lower bound matters to download_binary too, which divides by this size for its
            // percentage.
            if (r.size <= 0 || r.size > static_cast<std::int64_t>(MAX_BINARY_BYTES))
                throw RuntimeError("agent-browser release 文件大小异常");
            // Drops the "sha256:" label, leaving the bare hex that the installer compares with
            // file_sha256.
            r.sha256 = digest.substr(7);
            return r;
        }
    throw RuntimeError("官方 release 中没有 Linux x64 agent-browser");
}

Release resolve_linux_release() {
    return release_of(request_json(release_api()));
}

} // namespace pavo_runtime::installs::tools::browser_runtime
