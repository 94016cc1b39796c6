// The sessions group: the conversations the managed tools saved on this
// machine, listed, shown, resumed and deleted through the session manager.
#include <spdlog/spdlog.h>

#include <cstdio>
#include <ctime>

#include "cli/base/i18n.h"
#include "cli/ui/text.h"
#include "cli/commands/commands.h"
#include "cli/commands/sessions_resume.h"
#include "cli/ui/colors.h"
#include "cli/ui/prompt.h"
#include "cli/ui/table.h"
#include "database/database.h"
#include "json/writer.h"
#include "services/session_usage/session_usage.h"
#include "services/session_manager/providers/reading.h"
#include "services/session_manager/session_manager.h"
#include "text/clock.h"

namespace brindle::cli::commands::sessions {

namespace {

namespace sm = services::session_manager;
namespace u = services::session_manager::providers::reading;

void print_line(const std::string& text) {
    std::fputs((ui::clean_line(text) + "\n").c_str(), stdout);
}
void print_json(const json::Value& v) {
    print_line(json::to_pretty_string(v));
}

bool present(const std::optional<std::string>& text) {
    return text && !u::is_blank(*text);
}

std::optional<std::int64_t> session_time(const sm::SessionMeta& s) {
    return s.last_active_at ? s.last_active_at : s.created_at;
}

// Local time "%Y/%m/%d %H:%M"; "-" when absent or beyond what the calendar holds.
std::string format_session_time(std::optional<std::int64_t> ms) {
    if (!ms) return "-";
    std::int64_t seconds = *ms / 1000 - (*ms % 1000 < 0 ? 1 : 0);
    if (seconds < -8'000'000'000'000LL || seconds > 8'000'000'000'000LL) return "-";
    return text::format_time(seconds, "%Y/%m/%d %H:%M", text::Zone::Local).value_or("-");
}

// The content on one line, cut to 160 characters.
std::string table_content(const std::string& content) {
    std::string joined;
    std::size_t pos = 0;
    bool first = true;
    while (pos < content.size()) {
        auto nl = content.find('\n', pos);
        std::string_view line(content.data() + pos, (nl == std::string::npos ? content.size() : nl) - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!first) joined += ' ';
        joined += line;
        first = false;
        pos = nl == std::string::npos ? content.size() : nl + 1;
    }
    if (u::char_count(joined) <= 160) return joined;
    return u::first_chars(joined, 160) + "...";
}

void print_messages_table(const std::vector<sm::SessionMessage>& messages) {
    if (messages.empty()) {
        print_line(ui::colors::info("No messages found."));
        return;
    }
    auto table = ui::create_table();
    table.set_header({"Role", "Time", "Content"});
    for (const auto& m : messages) table.add_row({m.role, format_session_time(m.ts), table_content(m.content)});
    std::fputs(table.render().c_str(), stdout);
}

struct Scope {
    OptionalApp app;
    std::optional<core::AppType> provider;
    bool all = false;
};

error::Result<Scope> scope_of(const Matches& m, OptionalApp app) {
    Scope scope{app, std::nullopt, m.flag("all")};
    if (auto typed = m.get("provider")) {
        scope.provider = sm::parse_provider(*typed);
        if (!scope.provider)
            return std::unexpected(
                core::CoreError::invalid_input("不支持的供应商 '" + *typed + "'。可选: " + sm::kAllowedProviders)
                    .in_english("unsupported provider '" + *typed + "'. Allowed: " + sm::kAllowedProviders));
    }
    return scope;
}

error::Result<sm::SessionMeta> resolve(const Matches& m, const Scope& scope) {
    return sm::resolve_session(scope.app, scope.provider, scope.all, m.get_or("selector", ""));
}

error::Result<std::string> required_source(const sm::SessionMeta& s) {
    if (!present(s.source_path))
        return std::unexpected(
            core::CoreError::message("会话源路径不可用，无法继续此操作。")
                .in_english("Session source path is not available; this operation cannot continue."));
    return *s.source_path;
}

// A yes/no question, default no. Nothing (with "Cancelled." printed) when the
// answer is no.
error::Result<bool> ask(const std::string& question) {
    auto answer = ui::confirm({.message = question, .default_yes = false});
    if (!answer) return std::unexpected(ui::confirm_failed(answer.error(), question));
    if (!*answer) print_line(ui::colors::info("Cancelled."));
    return *answer;
}

error::Status list(const Matches& m, const Scope& scope) {
    auto sessions = sm::list_sessions_for(scope.app, scope.provider, scope.all);
    if (m.flag("json")) {
        json::Array arr;
        for (const auto& s : sessions) arr.push_back(sm::to_json(s));
        print_json(json::Value(std::move(arr)));
        return {};
    }
    if (sessions.empty()) {
        print_line(ui::colors::info("No sessions found."));
        return {};
    }
    auto table = ui::create_table();
    table.set_header({"Provider", "Session", "Title", "Updated", "Workdir"});
    for (const auto& s : sessions)
        table.add_row({s.provider_id, u::first_chars(s.session_id, 12), sm::display_title(s),
                       format_session_time(session_time(s)), present(s.project_dir) ? *s.project_dir : "-"});
    std::fputs(table.render().c_str(), stdout);
    return {};
}

error::Status show(const Matches& m, const Scope& scope) {
    auto s = resolve(m, scope);
    if (!s) return std::unexpected(s.error());
    std::optional<std::vector<sm::SessionMessage>> messages;
    std::optional<std::string> messages_error;
    if (present(s->source_path)) {
        auto loaded = sm::load_session_messages(s->provider_id, *s->source_path);
        if (loaded) messages = std::move(*loaded);
        else messages_error = loaded.error();
    } else {
        messages_error = "Session source path is not available; messages cannot be loaded.";
    }
    if (m.flag("json")) {
        json::Object out;
        out.push_back_unique("session", sm::to_json(*s));
        if (messages) {
            json::Array arr;
            for (const auto& msg : *messages) arr.push_back(sm::to_json(msg));
            out.push_back_unique("messages", json::Value(std::move(arr)));
        }
        if (messages_error) out.push_back_unique("messagesError", json::Value(*messages_error));
        print_json(json::Value(std::move(out)));
        return {};
    }
    auto or_dash = [](const std::optional<std::string>& v) { return present(v) ? *v : std::string("-"); };
    print_line("Provider: " + s->provider_id);
    print_line("Session:  " + s->session_id);
    print_line("Title:    " + sm::display_title(*s));
    print_line("Summary:  " + or_dash(s->summary));
    print_line("Time:     " + format_session_time(session_time(*s)));
    print_line("Workdir:  " + or_dash(s->project_dir));
    print_line("Source:   " + or_dash(s->source_path));
    print_line("Resume:   " + or_dash(s->resume_command));
    print_line("");
    if (messages) print_messages_table(*messages);
    else if (messages_error) print_line(ui::colors::warning(*messages_error));
    else print_line(ui::colors::info("Messages are not available."));
    return {};
}

error::Status messages(const Matches& m, const Scope& scope) {
    auto s = resolve(m, scope);
    if (!s) return std::unexpected(s.error());
    auto source = required_source(*s);
    if (!source) return std::unexpected(source.error());
    auto loaded = sm::load_session_messages(s->provider_id, *source);
    if (!loaded) return std::unexpected(core::CoreError::message(loaded.error()));
    if (m.flag("json")) {
        json::Array arr;
        for (const auto& msg : *loaded) arr.push_back(sm::to_json(msg));
        print_json(json::Value(std::move(arr)));
        return {};
    }
    print_messages_table(*loaded);
    return {};
}

error::Status resume(const Matches& m, const Scope& scope) {
    auto s = resolve(m, scope);
    if (!s) return std::unexpected(s.error());
    if (!present(s->resume_command))
        return std::unexpected(
            core::CoreError::message("该会话没有恢复命令。").in_english("Session does not have a resume command."));
    const std::string& command = *s->resume_command;
    if (m.flag("print")) {
        print_line(command);
        return {};
    }
    auto argv = resume_argv(command, s->session_id);
    if (!argv)
        return std::unexpected(core::CoreError::message("恢复命令无法拆分为参数: " + command)
                                   .in_english("Resume command cannot be split into arguments: " + command));
    const std::optional<std::string> cwd =
        present(s->project_dir) ? std::optional<std::string>(*s->project_dir) : std::nullopt;
    // The command comes from the tool's own files: it runs only once the user
    // has seen it and agreed.
    print_line("Command:  " + command);
    print_line("Workdir:  " + cwd.value_or("(current directory)"));
    std::fflush(stdout);
    auto yes = ask("Run this command?");
    if (!yes) return std::unexpected(yes.error());
    if (!*yes) return {};
    return run_resume_command(command, *argv, cwd);
}

error::Status remove(const Matches& m, const Scope& scope) {
    auto s = resolve(m, scope);
    if (!s) return std::unexpected(s.error());
    auto source = required_source(*s);
    if (!source) return std::unexpected(source.error());
    const std::string title = sm::display_title(*s);
    if (!m.flag("yes")) {
        std::fflush(stdout);
        auto yes = ask("Delete session '" + title + "' from " + s->provider_id + "?");
        if (!yes) return std::unexpected(yes.error());
        if (!*yes) return {};
    }
    auto deleted = sm::delete_session(s->provider_id, s->session_id, *source);
    if (!deleted) return std::unexpected(core::CoreError::message(deleted.error()));
    if (!*deleted)
        return std::unexpected(core::CoreError::message("会话未被删除。").in_english("Session was not deleted."));
    print_line(ui::colors::success("Deleted session '" + title + "' from " + s->provider_id + "."));
    return {};
}

error::Status sync_usage(const Matches& m, const Scope& scope) {
    namespace su = services::session_usage;
    auto db = database::Database::init();
    if (!db) return std::unexpected(db.error());
    std::optional<std::string> backfill_error;
    auto filled = services::usage_stats::backfill_missing_costs(**db);
    if (!filled) backfill_error = "Usage cost backfill failed: " + cli::base::i18n::error_for_ui(filled.error());
    else if (*filled > 0) spdlog::info("Manual session usage sync backfilled costs for {} usage row(s)", *filled);

    std::optional<core::AppType> one = scope.provider ? scope.provider : scope.app;
    error::Result<su::SessionSyncResult> result = su::SessionSyncResult{};
    if (scope.all || !one) result = su::sync_all_session_usage(**db);
    else if (*one == core::AppType::Claude) result = su::sync_claude_session_usage(**db);
    else if (*one == core::AppType::Codex) result = su::sync_codex_session_usage(**db);
    else if (*one == core::AppType::Gemini) result = su::sync_gemini_session_usage(**db);
    else if (*one == core::AppType::OpenCode) result = su::sync_opencode_session_usage(**db);
    else
        return std::unexpected(
            core::CoreError::invalid_input("会话用量同步仅支持 claude、codex、gemini 和 opencode，收到 " +
                                           std::string(core::app_id(*one)))
                .in_english("session usage sync is only supported for claude, codex, gemini, and opencode; got " +
                            std::string(core::app_id(*one))));
    if (!result) return std::unexpected(result.error());
    if (backfill_error) result->errors.push_back(*backfill_error);

    if (m.flag("json")) {
        print_json(result->to_json());
        return {};
    }
    print_line(ui::colors::success("Synced usage: imported " + std::to_string(result->imported) + ", skipped " +
                                   std::to_string(result->skipped) + ", scanned " +
                                   std::to_string(result->files_scanned) + " file(s)."));
    constexpr std::size_t kShown = 8;
    for (std::size_t i = 0; i < result->errors.size() && i < kShown; ++i)
        print_line(ui::colors::warning(result->errors[i]));
    if (result->errors.size() > kShown)
        print_line(ui::colors::warning("... and " + std::to_string(result->errors.size() - kShown) + " more error(s)"));
    return {};
}

} // namespace

error::Status execute(const Matches& m, OptionalApp app) {
    auto scope = scope_of(m, app);
    if (!scope) return std::unexpected(scope.error());
    const std::string sub = m.word(1);
    if (sub == "list") return list(m, *scope);
    if (sub == "show") return show(m, *scope);
    if (sub == "messages") return messages(m, *scope);
    if (sub == "resume") return resume(m, *scope);
    if (sub == "delete") return remove(m, *scope);
    if (sub == "sync-usage") return sync_usage(m, *scope);
    return not_built(m, "the sessions command");
}

} // namespace brindle::cli::commands::sessions
