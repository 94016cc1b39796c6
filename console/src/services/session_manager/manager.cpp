// Listing, ordering, selectors, and the dispatch of reading and deleting to the
// tool that owns a session, behind the path guard.
#include <algorithm>
#include <thread>

#include "text/text.h"
#include "core/cli_values.h"
#include "core/drop.h"
#include "services/session_manager/providers/providers.h"
#include "services/session_manager/providers/reading.h"
#include "services/session_manager/session_manager.h"
#include "threads/threads.h"
#include "language/language.h"

namespace brindle::services::session_manager {

namespace u = providers::reading;
namespace p = providers;

namespace {

// Activity time wins, then creation time, then 0, so in the newest-first order a session with
// neither time falls behind those with a positive one.
std::int64_t sort_key(const SessionMeta& s) {
    return s.last_active_at.value_or(s.created_at.value_or(0));
}

std::vector<SessionMeta> scan_tool(core::AppType app) {
    switch (app) {
        case core::AppType::Claude: return p::claude::scan_sessions();
        case core::AppType::Codex: return p::codex::scan_sessions();
        case core::AppType::Gemini: return p::gemini::scan_sessions();
        case core::AppType::OpenCode: return p::opencode::scan_sessions();
        case core::AppType::Hermes: return p::hermes::scan_sessions();
        case core::AppType::OpenClaw: return p::openclaw::scan_sessions();
    }
    return {};
}

// The order in which the all-tools listing concatenates before sorting.
constexpr core::AppType kScanOrder[] = {core::AppType::Codex,    core::AppType::Claude, core::AppType::OpenCode,
                                        core::AppType::OpenClaw, core::AppType::Gemini, core::AppType::Hermes};

// Folders whose files a tool's sessions may be read from.
std::string outside_root(std::string_view source) {
    return "Session source path is outside provider root: " + std::string(source);
}

} // namespace

namespace providers {

// The prefix is seven characters and matched case-sensitively. A bare "sqlite:" passes too, so
// callers still have to cope with a reference that has nothing behind it.
bool is_sqlite_source(std::string_view source) {
    return source.size() >= 7 && source.substr(0, 7) == "sqlite:";
}

// On a shared session id the entry from the first list wins and the one from the second is
// dropped: ids {a, b} merged with {b, c} give a, b, c. Only the first list's ids are collected, so
// repeats inside the second list stay. The result is not sorted here.
std::vector<SessionMeta> merged_listing(std::vector<SessionMeta> first, std::vector<SessionMeta> rest) {
    if (first.empty()) return rest;
    std::set<std::string> ids;
    for (const auto& s : first) ids.insert(s.session_id);
    for (auto& s : rest)
        if (!ids.contains(s.session_id)) first.push_back(std::move(s));
    return first;
}

} // namespace providers

json::Value to_json(const SessionMeta& m) {
    json::Object o;
    o.push_back_unique("providerId", json::Value(m.provider_id));
    o.push_back_unique("sessionId", json::Value(m.session_id));
    // Optional fields are left out of the object when absent instead of being written as null, so
    // readers must test for the key. The time helper below does the same.
    auto text = [&](const char* key, const std::optional<std::string>& v) {
        if (v) o.push_back_unique(key, json::Value(*v));
    };
    auto time = [&](const char* key, const std::optional<std::int64_t>& v) {
        if (v) o.push_back_unique(key, json::Value(static_cast<long long>(*v)));
    };
    text("title", m.title);
    text("summary", m.summary);
    text("projectDir", m.project_dir);
    time("createdAt", m.created_at);
    time("lastActiveAt", m.last_active_at);
    text("sourcePath", m.source_path);
    text("resumeCommand", m.resume_command);
    return json::Value(std::move(o));
}

json::Value to_json(const SessionMessage& m) {
    json::Object o;
    o.push_back_unique("role", json::Value(m.role));
    o.push_back_unique("content", json::Value(m.content));
    if (m.ts) o.push_back_unique("ts", json::Value(static_cast<long long>(*m.ts)));
    return json::Value(std::move(o));
}

// The sort runs newest first and is stable, so sessions with equal keys, including all those
// without a time, keep the order in which they were scanned.
void sort_sessions(std::vector<SessionMeta>& sessions) {
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const SessionMeta& a, const SessionMeta& b) { return sort_key(a) > sort_key(b); });
}

std::vector<SessionMeta> list_sessions(std::string_view provider_id) {
    auto app = core::app_from_id(provider_id);
    // An unknown id gives an empty list, which a caller can't tell from a tool without sessions.
    if (!app) return {};
    auto sessions = scan_tool(*app);
    sort_sessions(sessions);
    return sessions;
}

namespace detail {

// Runs each scanner on its own thread where possible, waits for them all, then joins the lists in
// scanner order and sorts. Because the joining order does not depend on which thread finishes
// first, ties in the stable sort come out the same for the same input.
std::vector<SessionMeta> scan_in_parallel(const std::vector<Scanner>& scanners) {
    // Sized before a thread starts and never resized, so each scan writes only its own slot and no
    // lock is needed.
    std::vector<std::vector<SessionMeta>> results(scanners.size());
    auto run = [&](std::size_t i) {
        try {
            results[i] = scanners[i]();
        } catch (...) {
            // A scanner that fails contributes nothing, and the listing never fails.
            brindle::core::drop_error(std::current_exception(), "a failed scanner counts as a tool without sessions");
            results[i].clear();
        }
    };
    std::vector<threads::Thread> scans;
    // With the room reserved, push_back does not have to allocate after a thread has already been
    // started.
    scans.reserve(scanners.size());
    for (std::size_t i = 0; i < scanners.size(); ++i) {
        try {
            // The index is captured by value because the loop goes on changing it; run is captured
            // by reference, which holds only because every started thread is joined before this
            // function reads the results or returns.
            scans.push_back(threads::start("brindle-scan", [&run, i] { run(i); }));
        } catch (const std::system_error&) {
            run(i); // no thread to be had: scan on the caller's thread
        }
    }
    for (auto& t : scans) t.join();
    std::vector<SessionMeta> all;
    for (auto& r : results) std::move(r.begin(), r.end(), std::back_inserter(all));
    sort_sessions(all);
    return all;
}

} // namespace detail

// With all set, the chosen tool is ignored, so callers that mean one tool must pass all as false.
// Otherwise the chosen tool is scanned, or the current one when none is chosen.
std::vector<SessionMeta> scan_sessions(core::AppType current, std::optional<core::AppType> chosen, bool all) {
    if (!all) return list_sessions(core::app_id(chosen.value_or(current)));
    std::vector<detail::Scanner> scanners;
    for (core::AppType app : kScanOrder) scanners.push_back([app] { return scan_tool(app); });
    return detail::scan_in_parallel(scanners);
}

std::vector<SessionMeta> list_sessions_for(std::optional<core::AppType> app, std::optional<core::AppType> provider,
                                           bool all) {
    // Naming a provider switches the all-tools listing off, and without an app the listing falls
    // back to Claude.
    return scan_sessions(app.value_or(core::AppType::Claude), provider, all && !provider);
}

std::optional<core::AppType> parse_provider(std::string_view text) {
    return core::cli_values::parse_loose_app(::brindle::text::unicode_trim(text));
}

// Names at most eight matches as tool:id, a form that resolve_session accepts back as a selector.
// Ten matches show eight and then ", ..."; exactly eight show no dots.
core::CoreError ambiguous_selector_error(std::string_view id_text, const std::vector<SessionMeta>& matches) {
    std::string list;
    for (std::size_t i = 0; i < matches.size() && i < 8; ++i) {
        if (i) list += ", ";
        list += matches[i].provider_id + ":" + matches[i].session_id;
    }
    if (matches.size() > 8) list += ", ...";
    return core::CoreError::message("会话选择器 '" + std::string(id_text) + "' 有歧义: " + list)
        .in_english("Session selector '" + std::string(id_text) + "' is ambiguous: " + list);
}

// Accepts a plain id, the start of an id, or either one with a tool in front. "codex:ab12"
// searches only Codex for "ab12", even when the caller asked for all tools. Exact matches are
// judged before prefix matches, and more than one match at the deciding stage is an error, never a
// silent pick.
error::Result<SessionMeta> resolve_session(std::optional<core::AppType> app, std::optional<core::AppType> provider,
                                           bool all, std::string_view selector) {
    std::string_view id_text = selector;
    std::optional<core::AppType> chosen = provider;
    // A slash is looked for first and a colon only when there is no slash; the split is at the
    // first one found.
    auto cut = selector.find('/');
    if (cut == std::string_view::npos) cut = selector.find(':');
    if (cut != std::string_view::npos) {
        std::string_view left = ::brindle::text::unicode_trim(selector.substr(0, cut));
        std::string_view right = ::brindle::text::unicode_trim(selector.substr(cut + 1));
        // The split counts only if both sides hold text and the left one names a tool. Otherwise
        // the whole selector, separator included, is looked up as an id.
        if (!left.empty() && !right.empty())
            if (auto tool = parse_provider(left)) {
                chosen = tool;
                id_text = right;
            }
    }
    auto candidates = scan_sessions(app.value_or(core::AppType::Claude), chosen, all && !chosen);
    id_text = ::brindle::text::unicode_trim(id_text);
    // Every id starts with the empty text, so without this check a lone session would match a
    // blank selector.
    if (id_text.empty())
        return std::unexpected(
            core::CoreError::invalid_input("会话选择器不能为空").in_english("session selector cannot be empty"));
    std::vector<SessionMeta> exact, prefixed;
    for (const auto& s : candidates) {
        // Ids "abc" and "abcd" show why the two lists are separate: "abc" resolves to the first,
        // while "ab" is ambiguous. The comparison is case-sensitive.
        if (s.session_id == id_text) exact.push_back(s);
        else if (s.session_id.starts_with(id_text)) prefixed.push_back(s);
    }
    if (exact.size() == 1) return exact.front();
    // Several exact matches can occur when two tools hold the same id; a tool prefix in the
    // selector narrows the search.
    if (exact.size() > 1) return std::unexpected(ambiguous_selector_error(id_text, exact));
    // An exact id is also a prefix of itself, so the prefix matches are the
    // exact ones (none here) and those that only begin with the text.
    if (prefixed.size() == 1) return prefixed.front();
    if (prefixed.size() > 1) return std::unexpected(ambiguous_selector_error(id_text, prefixed));
    return std::unexpected(core::CoreError::message("未找到会话 '" + std::string(id_text) + "'。")
                               .in_english("Session '" + std::string(id_text) + "' was not found."));
}

// Falls from a non-blank title to the last part of the project folder, and then to the start of
// the session id.
std::string display_title(const SessionMeta& meta) {
    if (meta.title && !u::is_blank(*meta.title)) return *meta.title;
    if (meta.project_dir)
        if (auto last = u::path_basename(*meta.project_dir)) return *last;
    return u::first_chars(meta.session_id, 12);
}

// The folder that delete_session requires a file to lie in. An id without an entry here can't have
// files deleted, so a new tool needs a line here as well as in the dispatch there.
std::optional<fs::path> session_provider_root(std::string_view provider_id) {
    if (provider_id == "claude") return p::claude::projects_dir();
    if (provider_id == "codex") return p::codex::sessions_dir();
    if (provider_id == "gemini") return p::gemini::tmp_dir();
    if (provider_id == "hermes") return p::hermes::sessions_dir();
    if (provider_id == "openclaw") return p::openclaw::agents_dir();
    if (provider_id == "opencode") return p::opencode::opencode_storage_dir();
    return std::nullopt;
}

// Turns a path into its canonical form, with symbolic links and ".." resolved, so that
// delete_session compares real locations and not spellings. The label only fills the error text.
std::expected<fs::path, std::string> resolve_existing_path(const fs::path& path, std::string_view label) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    // A failed status call is reported as not found as well, and so is a link whose target is
    // gone, since status follows links.
    if (ec || st.type() == fs::file_type::not_found)
        return std::unexpected(language::text(std::string(label) + " not found: " + u::path_text(path),
                                              "未找到" + std::string(label) + ": " + u::path_text(path)));
    fs::path canonical = fs::canonical(path, ec);
    if (ec)
        return std::unexpected(language::text(
            "Failed to resolve " + std::string(label) + " " + u::path_text(path) + ": " + u::os_error_text(ec),
            "解析" + std::string(label) + " " + u::path_text(path) + " 失败: " + u::os_error_text(ec)));

    return canonical;
}

// A listed session is read wherever its source points; only deletion is held
// to the app's own folder.
std::expected<std::vector<SessionMessage>, std::string> load_session_messages(std::string_view provider_id,
                                                                              std::string_view source) {
    if (provider_id == "claude") return p::claude::load_messages(fs::path(std::string(source)));
    if (provider_id == "codex") return p::codex::load_messages(fs::path(std::string(source)));
    if (provider_id == "gemini") return p::gemini::load_messages(fs::path(std::string(source)));
    if (provider_id == "openclaw") return p::openclaw::load_messages(fs::path(std::string(source)));
    // Hermes and OpenCode get the source text untouched, because it may be a "sqlite:" reference
    // instead of a file path.
    if (provider_id == "hermes") return p::hermes::load_messages(source);
    if (provider_id == "opencode") return p::opencode::load_messages(source);
    return std::unexpected(language::text("Unsupported provider: " + std::string(provider_id),
                                          "不支持的供应商: " + std::string(provider_id)));
}

std::expected<bool, std::string> delete_session(std::string_view provider_id, std::string_view session_id,
                                                std::string_view source) {
    const bool database = p::is_sqlite_source(source);
    // Database references go first because they name no file and could not pass the path checks
    // below. For the other tools such a text is treated as an ordinary path.
    if (provider_id == "hermes" && database) return p::hermes::delete_sqlite_session(source, session_id);
    if (provider_id == "opencode" && database) return p::opencode::delete_sqlite_session(source, session_id);
    auto root = session_provider_root(provider_id);
    if (!root)
        return std::unexpected(language::text("Unsupported provider: " + std::string(provider_id),
                                              "不支持的供应商: " + std::string(provider_id)));
    auto canonical_root = resolve_existing_path(*root, language::text("session root", "会话根目录"));
    if (!canonical_root) return std::unexpected(canonical_root.error());
    auto file = resolve_existing_path(fs::path(std::string(source)), language::text("session source", "会话来源"));
    if (!file) return std::unexpected(file.error());
    // Both sides are canonical by now, so a link inside the root that points elsewhere is refused.
    // The deleters then receive this same canonical file and not the source text.
    if (!u::strictly_inside(*file, *canonical_root)) return std::unexpected(outside_root(source));
    if (provider_id == "opencode") return p::opencode::delete_session(*canonical_root, *file, session_id);
    if (provider_id == "openclaw") return p::openclaw::delete_session(*file, session_id);
    if (provider_id == "claude") return p::claude::delete_session(*file, session_id);
    if (provider_id == "gemini") return p::gemini::delete_session(*file, session_id);
    if (provider_id == "hermes") return p::hermes::delete_session_file(*file);
    // Codex is the only id left: unknown ids returned at the root lookup and the others were
    // handled above. A tool added to session_provider_root without its own line here would end up
    // in the Codex deleter.
    return p::codex::delete_session(*file, session_id);
}

} // namespace brindle::services::session_manager
