#include "device_settings/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <atomic>
#include <shared_mutex>

#include <unicode/unistr.h>

#include "json/reader.h"
#include "json/record.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "file_layer/files.h"
#include "device_settings/secret_box.h"
#include "text/text.h"
#include "language/language.h"

namespace brindle::device_settings {

using error::invalid_input;

namespace {

std::shared_mutex g_lock;

bool speaks_chinese(const core::AppSettings& s) {
    return s.language && is_chinese_language_code(*s.language);
}
// The settings as loaded (guarded by g_lock; loaded on first use), and how many times
// they were replaced, which is also read without the lock: a look that kept what it
// read knows from the count alone whether that still holds.
struct Loaded {
    std::optional<core::AppSettings> settings;
    std::atomic<std::uint64_t> replaced{0};
};
Loaded g_settings;

void trim_optional(std::optional<std::string>& v) {
    if (!v) return;
    *v = text::trimmed(*v);
    if (v->empty()) v.reset();
}

// Where an unreadable settings file was kept: the copy already holding the
// same bytes (a later start, or a second read in this process, keeps no second
// one), else a new file under the first free name. Nothing when no copy could
// be written; `why` then says why.
std::optional<fs::path> keep_corrupt_copy(const fs::path& path, const std::string& bytes, std::string& why) {
    for (int n = 0; n < 1000; ++n) {
        fs::path target = path;
        target += n == 0 ? ".corrupt" : ".corrupt." + std::to_string(n);
        std::error_code ec;
        if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
            const file_layer::FileRead held = file_layer::read_whole_file(target);
            if (held.status == file_layer::FileRead::Status::Read && held.text == bytes) return target;
            continue;
        }
        // Made only where no file stands, whole or not at all.
        auto made = file_layer::create_text_file(target, bytes);
        if (!made) {
            why = language::shown_text(made.error());
            return std::nullopt;
        }
        if (*made) return target;
    }
    why = "no free name";
    return std::nullopt;
}

// The last unreadable file the user was told of: which copy (the key that
// makes each one told once) and the line, for a screen that hides stderr.
struct Told {
    std::mutex lock;
    std::string key;
    std::optional<std::string> line;
};
Told& told() {
    static Told t;
    return t;
}

// Writes `line` on stderr unless the last line told had the same key, and keeps
// it for a screen that covers stderr.
void tell_once(const std::string& key, const std::string& line) {
    {
        Told& t = told();
        std::lock_guard lk(t.lock);
        if (t.key == key) return;
        t.key = key;
        t.line = line;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Tells the user, once for each kept copy, that their settings could not be
// read and where the file went: the defaults are in effect from now on, and the
// next save writes them over the file.
void tell_settings_reset(const fs::path& path, const std::string& error, const std::optional<fs::path>& copy,
                         const std::string& why, bool kept_in_place = false) {
    const std::string key = copy ? copy->string() : path.string();
    std::string line;
    if (language::english_messages()) {
        line = "The settings file " + path.string() + " could not be read (" + error +
               "); the settings were reset to the defaults. ";
        line += copy ? "Your file was kept at " + copy->string() + "."
                : kept_in_place
                    ? "Your file could not be moved aside (" + why +
                          "); it stays as it is and settings are not saved until it can be read."
                    : "Your file could not be kept aside (" + why + ") and will be replaced at the next save.";
    } else {
        line = "无法读取设置文件 " + path.string() + "（" + error + "），设置已重置为默认值。";
        line += copy ? "原文件已保留在 " + copy->string() + "。"
                : kept_in_place ? "原文件未能移开（" + why + "），它保持原样；在它可读之前设置不会被保存。"
                                : "原文件未能另存（" + why + "），下次保存时将被覆盖。";
    }
    tell_once(key, line);
}

// Moves a settings file that cannot be read (its bytes are out of reach, so no
// copy can be made) to the first free ".corrupt" name, never over another
// file. Nothing when it could not be moved; `why` then says why.
std::optional<fs::path> set_unreadable_aside(const fs::path& path, std::string& why) {
    auto moved = file_layer::move_aside(path, ".corrupt");
    if (moved) return *moved;
    why = language::shown_text(moved.error());
    return std::nullopt;
}

// Why a settings file could not be read: a loop of links said as one.
std::string why_unreadable(std::error_code ec, bool english) {
    if (ec == std::errc::too_many_symbolic_link_levels)
        return english ? "it is a loop of symbolic links" : "它是一串循环的符号链接";
    return core::CoreError::io_text(ec);
}

// Tells the user, once for each path, that a folder, pipe or device stands
// where the settings file belongs: it is neither read nor replaced (a save is
// refused naming it), and the defaults are in effect.
void tell_not_regular(const fs::path& path, fs::file_type type) {
    const std::string key = "not-regular:" + path.string();
    std::string line;
    if (language::english_messages())
        line = "The settings file " + path.string() + " is " + file_layer::file_type_name(type, true) +
               ", not a regular file: it was not read and will not be replaced; the defaults are in effect.";
    else
        line = "设置文件 " + path.string() + " 是" + file_layer::file_type_name(type, false) +
               "，不是普通文件：未读取，也不会被覆盖；当前使用默认设置。";
    tell_once(key, line);
}

// Reads the file. Nothing when it is missing; defaults (after telling the user)
// when it does not parse (a copy is kept), when it cannot be read (it is moved
// aside, as nothing else can keep it) or when something other than a file
// stands there (left as it is).
std::optional<core::AppSettings> read_file() {
    fs::path path = settings_path();
    file_layer::FileRead read = file_layer::read_whole_file(path);
    switch (read.status) {
        case file_layer::FileRead::Status::Missing: return std::nullopt;
        case file_layer::FileRead::Status::NotRegular:
            tell_not_regular(path, read.type);
            return core::AppSettings::defaults();
        case file_layer::FileRead::Status::Failed: {
            const std::string error = why_unreadable(read.error, language::english_messages());
            spdlog::warn("[brindle_lib::settings] 无法读取设置文件，将使用默认设置。路径: {}, 错误: {}", path.string(),
                         error);
            std::string why;
            // A link stays where the user put it (moving it would leave its
            // file behind): the file is kept in place and no save replaces it.
            std::error_code lec;
            std::optional<fs::path> aside;
            if (fs::is_symlink(path, lec)) why = language::english_messages() ? "it is a link" : "它是符号链接";
            else aside = set_unreadable_aside(path, why);
            tell_settings_reset(path, error, aside, why, true);
            return core::AppSettings::defaults();
        }
        case file_layer::FileRead::Status::Read: break;
    }
    const std::string& bytes = read.text;
    auto parsed = json::from_text<core::AppSettings>(bytes);
    if (!parsed) {
        const std::string error = parsed.error().to_string();
        spdlog::warn("[brindle_lib::settings] 解析设置文件失败，将使用默认设置。路径: {}, 错误: {}", path.string(),
                     error);
        std::string why;
        const auto copy = keep_corrupt_copy(path, bytes, why);
        tell_settings_reset(path, error, copy, why);
        return core::AppSettings::defaults();
    }
    core::AppSettings s = std::move(*parsed);
    if (s.webdav_sync && secret_box::is_protected(s.webdav_sync->password)) {
        if (auto plain = secret_box::unprotect(s.webdav_sync->password)) {
            s.webdav_sync->password = std::move(*plain);
        } else {
            // The sealed text stays as it is, in memory and in every later
            // save, so a key that comes back (made readable, remounted)
            // opens it again; nothing is sent with it meanwhile.
            std::string why = language::shown_text(plain.error());
            while (!why.empty() && why.back() == '.') why.pop_back();
            tell_once(secret_box::key_path().string(),
                      language::english_messages()
                          ? "The WebDAV password in " + path.string() + " cannot be opened: " + why +
                                ". It is kept as it is; WebDAV sync needs the key back or the password set again."
                          : "无法打开 " + path.string() + " 中的 WebDAV 密码：" + why +
                                "。它保持原样；WebDAV 同步需要找回密钥或重新设置密码。");
        }
    }
    normalize(s);
    ensure_any_visible(s.visible_apps);
    return s;
}

// The newest stored settings with the fields one writer changed from `base`
// to `next` applied: objects key by key, anything else whole. What another
// writer stored meanwhile in the other fields stays.
json::Value with_changes(const json::Value& base, const json::Value& next, const json::Value& fresh) {
    if (next == base) return fresh;
    if (!next.is_object() || !base.is_object() || !fresh.is_object()) return next;
    json::Object out = fresh.as_object();
    const json::Object& was = base.as_object();
    for (const auto& [key, value] : next.as_object()) {
        const json::Value* before = was.find(key);
        if (before && *before == value) continue;
        const json::Value* stored = out.find(key);
        if (before && stored) out.insert_or_assign(key, with_changes(*before, value, *stored));
        else out.insert_or_assign(key, value);
    }
    for (const auto& [key, value] : was)
        if (!next.as_object().contains(key)) out.erase_ordered(key);
    return json::Value(std::move(out));
}

core::AppSettings& loaded() { // caller holds g_lock (either mode upgraded by ensure_loaded)
    return *g_settings.settings;
}

// In place of what was loaded (the caller holds g_lock exclusively).
void replace_loaded(std::optional<core::AppSettings> next) {
    g_settings.settings = std::move(next);
    g_settings.replaced.fetch_add(1, std::memory_order_release);
    if (g_settings.settings) language::note_settings_language(!speaks_chinese(*g_settings.settings));
}

void ensure_loaded() {
    {
        std::shared_lock lk(g_lock);
        if (g_settings.settings) return;
    }
    std::unique_lock lk(g_lock);
    if (!g_settings.settings) replace_loaded(load());
}

// A shared hold of g_lock with the settings loaded: one hold for the look
// (the proxy asks for the current provider with every request).
std::shared_lock<std::shared_mutex> loaded_for_reading() {
    for (;;) {
        std::shared_lock lk(g_lock);
        if (g_settings.settings) return lk;
        lk.unlock();
        ensure_loaded();
    }
}

// An advisory lock on settings.json.lock for read-modify-write across processes.
// A lock file that cannot be opened or locked (a folder, a pipe, no access) is
// said, naming it: writing without the lock would let two writers interleave.
class FileLock {
public:
    FileLock() {
        fs::path p = settings_path();
        p += ".lock";
        if (auto st = file_layer::create_parent_dir_checked(p); !st) {
            error_ = st.error();
            return;
        }
        fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
        std::string why = fd_ < 0 ? std::strerror(errno) : "";
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd_);
            fd_ = -1;
            why = "not a regular file";
        }
        if (fd_ >= 0) {
            int rc;
            do rc = ::flock(fd_, LOCK_EX);
            while (rc != 0 && errno == EINTR);
            if (rc != 0) {
                why = std::strerror(errno);
                ::close(fd_);
                fd_ = -1;
            }
        }
        if (fd_ < 0) {
            const std::string f = p.string();
            error_ =
                error::core_error_localized("settings.lock", "无法使用锁文件 " + f + "：" + why + "。未做任何更改。",
                                            "Cannot use the lock file " + f + ": " + why + ". Nothing was changed.");
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    const std::optional<core::CoreError>& error() const { return error_; }

private:
    int fd_ = -1;
    std::optional<core::CoreError> error_;
};

template <class T>
T read_field(T (*pick)(const core::AppSettings&)) {
    auto hold = loaded_for_reading();
    return pick(loaded());
}

} // namespace

bool is_chinese_language_code(std::string_view code) {
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(code.data(), static_cast<int32_t>(code.size())))
        .toLower()
        .toUTF8String(lower);
    return lower == "zh" || lower == "zh-cn" || lower == "zh-tw" || lower == "chinese";
}

fs::path settings_path() {
    return config_dir::get_app_config_dir() / "settings.json";
}

std::optional<std::string> settings_reset_notice() {
    Told& t = told();
    std::lock_guard lk(t.lock);
    return t.line;
}

core::AppSettings load() {
    return read_file().value_or(core::AppSettings::defaults());
}

void normalize(core::AppSettings& s) {
    for (core::AppType app : core::kAllApps) trim_optional(s.config_dir(app));
    if (s.language) {
        // A Chinese code written by hand or by an older version ("zh-CN",
        // "chinese") is kept as written, so the interface speaks Chinese.
        std::string l = text::trimmed(*s.language);
        if (l == "en" || l == "zh") s.language = l;
        else if (!is_chinese_language_code(*s.language)) s.language.reset();
    }
    if (s.webdav_sync) normalize_webdav(*s.webdav_sync);
    trim_optional(s.preferred_terminal);
}

std::string normalize_remote_path(std::string_view text) {
    std::string t = text::trimmed(text);
    std::string out;
    std::size_t i = 0;
    while (i <= t.size()) {
        std::size_t j = t.find('/', i);
        if (j == std::string::npos) j = t.size();
        if (j > i) {
            if (!out.empty()) out += '/';
            out += t.substr(i, j - i);
        }
        i = j + 1;
    }
    return out;
}

Status validate_visible_apps(const core::VisibleApps& a) {
    if (!(a.claude || a.codex || a.gemini || a.opencode || a.hermes || a.openclaw))
        return std::unexpected(
            invalid_input("至少需要保留一个可见的应用").in_english("At least one app must remain visible"));
    return {};
}

void ensure_any_visible(core::VisibleApps& a) {
    if (!validate_visible_apps(a)) a = core::VisibleApps{};
}

void normalize_webdav(core::WebDavSyncSettings& w) {
    w.base_url = text::trimmed(w.base_url);
    while (!w.base_url.empty() && w.base_url.back() == '/') w.base_url.pop_back();
    w.remote_root = normalize_remote_path(w.remote_root);
    w.profile = normalize_remote_path(w.profile);
    w.username = text::trimmed(w.username);
    w.password = text::trimmed(w.password);
}

Status validate_webdav(const core::WebDavSyncSettings& w) {
    if (!w.enabled && w.base_url.empty()) return {};
    if (w.base_url.empty())
        return std::unexpected(invalid_input("WebDAV base_url 不能为空").in_english("WebDAV base_url cannot be empty"));
    auto url = boost::urls::parse_absolute_uri(w.base_url);
    if (!url)
        return std::unexpected(invalid_input("WebDAV base_url 不是合法 URL: " + url.error().message())
                                   .in_english("WebDAV base_url is not a valid URL: " + url.error().message()));
    std::string scheme(url->scheme());
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https")
        return std::unexpected(
            invalid_input("WebDAV base_url 仅支持 http/https").in_english("WebDAV base_url supports only http/https"));
    std::string host(url->host());
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* service = host == "dav.jianguoyun.com" ? "坚果云" : host == "dav.nutstore.net" ? "Nutstore" : nullptr;
    if (service) {
        std::string path(url->path());
        bool ok = path.rfind("/dav", 0) == 0 && (path.size() == 4 || path[4] == '/');
        if (!ok)
            // Both hosts are the one service, named Nutstore in English.
            return std::unexpected(
                invalid_input(std::string(service) + " WebDAV base_url 必须指向 /dav 下的目录，例如 https://" + host +
                              "/dav/...")
                    .in_english("Nutstore WebDAV base_url must point to a folder under /dav, e.g. https://" + host +
                                "/dav/..."));
    }
    if (w.remote_root.empty() || w.profile.empty())
        return std::unexpected(invalid_input("WebDAV remote_root/profile 不能为空")
                                   .in_english("WebDAV remote_root/profile cannot be empty"));
    if (w.remote_root.find("..") != std::string::npos || w.profile.find("..") != std::string::npos)
        return std::unexpected(invalid_input("WebDAV remote_root/profile 不能包含 '..'")
                                   .in_english("WebDAV remote_root/profile cannot contain '..'"));
    return {};
}

Status save(const core::AppSettings& settings) {
    core::AppSettings copy = settings;
    normalize(copy);
    if (auto st = validate_visible_apps(copy.visible_apps); !st) return st;
    // The password is never written in the clear; one still sealed (its key
    // could not open it) goes back as it was read.
    if (copy.webdav_sync && !copy.webdav_sync->password.empty() &&
        !secret_box::is_protected(copy.webdav_sync->password)) {
        auto sealed = secret_box::protect(copy.webdav_sync->password);
        if (!sealed) return std::unexpected(sealed.error());
        copy.webdav_sync->password = std::move(*sealed);
    }
    // A file that could not be read and could not be moved aside is the
    // user's: it is never replaced by what this process holds.
    const fs::path path = settings_path();
    if (file_layer::FileRead held = file_layer::read_whole_file(path);
        held.status == file_layer::FileRead::Status::Failed)
        return std::unexpected(error::core_error_localized(
            "settings.unreadable",
            "无法读取设置文件 " + path.string() + "（" + why_unreadable(held.error, false) +
                "），它保持原样，不会被覆盖。请让该文件可读后重试。",
            "The settings file " + path.string() + " cannot be read (" + why_unreadable(held.error, true) +
                "); it is kept as it is and not overwritten. Make the file readable and try again."));
    return file_layer::write_text_atomic(path, json::to_pretty_text(copy));
}

core::AppSettings get_settings() {
    ensure_loaded();
    std::shared_lock lk(g_lock);
    return loaded();
}

void set_settings_in_memory() {
    core::AppSettings fresh = load();
    std::unique_lock lk(g_lock);
    replace_loaded(std::move(fresh));
}

void reset_for_tests() {
    std::unique_lock lk(g_lock);
    replace_loaded(std::nullopt);
}

Status update_settings(core::AppSettings next) {
    ensure_loaded();
    FileLock file_lock;
    if (file_lock.error()) return std::unexpected(*file_lock.error());
    std::unique_lock lk(g_lock);
    const auto& mem = loaded().local_migrations;
    if (!next.local_migrations) {
        next.local_migrations = mem;
    } else if (mem) {
        auto& n = *next.local_migrations;
        if (!n.codex_third_party_history_provider_bucket_v1)
            n.codex_third_party_history_provider_bucket_v1 = mem->codex_third_party_history_provider_bucket_v1;
        if (!n.codex_provider_template_v1) n.codex_provider_template_v1 = mem->codex_provider_template_v1;
        if (!n.codex_official_history_unify_v1)
            n.codex_official_history_unify_v1 = mem->codex_official_history_unify_v1;
    }
    normalize(next);
    if (auto st = validate_visible_apps(next.visible_apps); !st) return st;
    // The caller changed a copy of what this process loaded; another process
    // may have stored other fields since. Only this caller's changes go over
    // the newest file, so neither writer undoes the other.
    if (auto fresh = read_file()) {
        auto merged = json::from_value<core::AppSettings>(
            with_changes(json::to_value(loaded()), json::to_value(next), json::to_value(*fresh)));
        if (merged) {
            next = std::move(*merged);
            normalize(next);
            if (auto st = validate_visible_apps(next.visible_apps); !st) return st;
        }
    }
    // Held across the write so the file and memory end with the same winner.
    if (auto st = save(next); !st) return st;
    replace_loaded(std::move(next));
    return {};
}

Status check_writable() {
    FileLock file_lock;
    if (file_lock.error()) return std::unexpected(*file_lock.error());
    const fs::path path = settings_path();
    if (auto text = file_layer::read_text_file(path); !text) return std::unexpected(text.error());
    // A link to nothing is written through; the folder it leads into must be there.
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec)) && !fs::exists(path, ec)) {
        fs::path to = fs::read_symlink(path, ec);
        if (!ec && to.is_relative()) to = path.parent_path() / to;
        if (ec || !fs::is_directory(to.parent_path(), ec)) return std::unexpected(file_layer::missing_file_error(path));
    }
    return {};
}

Status locked_update(const std::function<void(core::AppSettings&)>& change) {
    ensure_loaded();
    FileLock file_lock;
    if (file_lock.error()) return std::unexpected(*file_lock.error());
    std::unique_lock lk(g_lock);
    // Start from the newest stored settings, so a field another process changed
    // since this one loaded is not written back with its old value.
    core::AppSettings copy = read_file().value_or(loaded());
    change(copy);
    normalize(copy);
    if (auto st = validate_visible_apps(copy.visible_apps); !st) return st;
    if (auto st = save(copy); !st) return st;
    replace_loaded(std::move(copy));
    return {};
}

// ---- Single fields ----

core::VisibleApps get_visible_apps() {
    return read_field<core::VisibleApps>([](const core::AppSettings& s) { return s.visible_apps; });
}
core::VisibleAppsSettings get_visible_apps_settings() {
    return read_field<core::VisibleAppsSettings>([](const core::AppSettings& s) { return s.visible_apps_settings; });
}
std::optional<std::string> get_current_provider(core::AppType app) {
    // The proxy asks with every request, from each of its lanes: a thread keeps what it
    // read last, good while the settings were not replaced since, and takes no lock for it.
    struct Kept {
        bool read = false;
        std::uint64_t replaced = 0;
        core::AppType app = core::AppType::Claude;
        std::optional<std::string> id;
    };
    thread_local Kept kept;
    if (kept.read && kept.app == app && kept.replaced == g_settings.replaced.load(std::memory_order_acquire))
        return kept.id;
    auto hold = loaded_for_reading();
    kept = Kept{.read = true,
                .replaced = g_settings.replaced.load(std::memory_order_relaxed),
                .app = app,
                .id = loaded().current_provider(app)};
    return kept.id;
}
core::SkillSyncMethod get_skill_sync_method() {
    return read_field<core::SkillSyncMethod>([](const core::AppSettings& s) { return s.skill_sync_method; });
}
std::optional<fs::path> get_override_dir(core::AppType app) {
    std::optional<std::string> text;
    {
        auto hold = loaded_for_reading();
        text = loaded().config_dir(app);
    }
    if (!text) return std::nullopt;
    return resolve_override_dir(*text);
}
std::optional<fs::path> get_claude_override_dir() {
    return get_override_dir(core::AppType::Claude);
}
std::optional<core::WebDavSyncSettings> get_webdav_sync_settings() {
    return read_field<std::optional<core::WebDavSyncSettings>>(
        [](const core::AppSettings& s) { return s.webdav_sync; });
}
bool get_skip_claude_onboarding() {
    return read_field<bool>([](const core::AppSettings& s) { return s.skip_claude_onboarding; });
}
bool get_enable_claude_plugin_integration() {
    return read_field<bool>([](const core::AppSettings& s) { return s.enable_claude_plugin_integration; });
}
bool get_unify_codex_session_history() {
    return read_field<bool>([](const core::AppSettings& s) { return s.unify_codex_session_history; });
}
bool get_preserve_codex_official_auth_on_switch() {
    return read_field<bool>([](const core::AppSettings& s) { return s.preserve_codex_official_auth_on_switch; });
}
std::uint32_t get_backup_retain_count() {
    return read_field<std::uint32_t>([](const core::AppSettings& s) -> std::uint32_t {
        if (!s.backup_retain_count) return 10;
        return *s.backup_retain_count == 0 ? 1 : *s.backup_retain_count;
    });
}

Status set_current_provider(core::AppType app, const std::optional<std::string>& id) {
    return locked_update([&](core::AppSettings& s) { s.current_provider(app) = id; });
}

Status replace_visible_apps(const core::VisibleApps& apps) {
    if (auto st = validate_visible_apps(apps); !st) return st;
    return locked_update([&](core::AppSettings& s) { s.visible_apps = apps; });
}

Status webdav_password_usable(const core::WebDavSyncSettings& w) {
    if (!secret_box::is_protected(w.password)) return {};
    const std::string key = secret_box::key_path().string();
    return std::unexpected(error::core_error_localized(
        "webdav.password_sealed",
        "无法打开保存的 WebDAV 密码（密钥 " + key + " 缺失或不可用）；请找回密钥或重新设置密码",
        "The stored WebDAV password cannot be opened (its key " + key +
            " is missing or unusable); bring the key back or set the password again"));
}

Status set_webdav_sync_settings(std::optional<core::WebDavSyncSettings> webdav) {
    if (webdav) {
        normalize_webdav(*webdav);
        if (auto st = validate_webdav(*webdav); !st) return st;
    }
    return locked_update([&](core::AppSettings& s) { s.webdav_sync = webdav; });
}

Status set_webdav_sync_status(const core::WebDavSyncStatus& status) {
    return locked_update([&](core::AppSettings& s) {
        if (s.webdav_sync) s.webdav_sync->status = status;
    });
}

Status set_enable_claude_plugin_integration(bool enable) {
    return locked_update([&](core::AppSettings& s) { s.enable_claude_plugin_integration = enable; });
}
Status mark_common_config_confirmed() {
    return locked_update([](core::AppSettings& s) { s.common_config_confirmed = true; });
}
Status mark_usage_confirmed() {
    return locked_update([](core::AppSettings& s) { s.usage_confirmed = true; });
}

Status record_codex_third_party_history_bucket_migration(const core::CodexThirdPartyHistoryProviderBucketMigration& m) {
    return locked_update([&](core::AppSettings& s) {
        if (!s.local_migrations) s.local_migrations.emplace();
        s.local_migrations->codex_third_party_history_provider_bucket_v1 = m;
    });
}

Status record_codex_provider_template_migration(const core::CodexProviderTemplateMigration& m) {
    return locked_update([&](core::AppSettings& s) {
        if (!s.local_migrations) s.local_migrations.emplace();
        s.local_migrations->codex_provider_template_v1 = m;
    });
}

Result<bool> record_codex_official_history_unify_migration(const core::CodexOfficialHistoryUnifyMigration& m) {
    bool stored = false;
    auto st = locked_update([&](core::AppSettings& s) {
        stored = s.unify_codex_session_history && s.unify_codex_migrate_existing.value_or(false);
        if (stored) {
            if (!s.local_migrations) s.local_migrations.emplace();
            s.local_migrations->codex_official_history_unify_v1 = m;
        }
    });
    if (!st) return std::unexpected(st.error());
    return stored;
}

Status clear_codex_official_history_unify_migration() {
    return locked_update([](core::AppSettings& s) {
        if (s.local_migrations) s.local_migrations->codex_official_history_unify_v1.reset();
    });
}

Status clear_unify_codex_migrate_existing() {
    return locked_update([](core::AppSettings& s) { s.unify_codex_migrate_existing.reset(); });
}

// ---- Derived rules ----

fs::path resolve_override_dir(std::string_view text) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fs::path(text);
    if (text == "~") return fs::path(home);
    if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\'))
        return fs::path(home) / std::string(text.substr(2));
    return fs::path(text);
}

std::optional<core::AppType> next_visible_app(const core::VisibleApps& apps, core::AppType current,
                                              Direction direction) {
    core::AppSettings probe;
    probe.visible_apps = apps;
    if (!validate_visible_apps(apps)) return std::nullopt;
    int i = 0;
    for (int k = 0; k < 6; ++k)
        if (core::kAllApps[static_cast<std::size_t>(k)] == current) i = k;
    for (int k = 1; k <= 6; ++k) {
        int pos = direction == Direction::Forward ? (i + k) % 6 : ((i - k) % 6 + 6) % 6;
        core::AppType candidate = core::kAllApps[static_cast<std::size_t>(pos)];
        if (probe.is_visible(candidate)) return candidate;
    }
    return std::nullopt;
}

core::WebDavSyncSettings webdav_preset_settings(std::string_view username, std::string_view password) {
    core::WebDavSyncSettings w;
    w.enabled = true;
    w.auto_sync = false;
    w.base_url = "https://dav.jianguoyun.com/dav";
    w.remote_root = kDefaultWebdavRemoteRoot;
    w.profile = kDefaultWebdavProfile;
    w.username = std::string(username);
    w.password = std::string(password);
    normalize_webdav(w);
    return w;
}

} // namespace brindle::device_settings
