#include "cli/entry/entry.h"
#include "cli/ui/text.h"
#include "cli/base/i18n.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "cli/commands/commands.h"
#include "cli/grammar/parser.h"
#include "cli/startup/startup_services.h"
#include "cli/tui/loop/run.h"
#include "config_dir/config.h"
#include "database/database.h"
#include "app_state/app_state.h"
#include "app_state/services.h"
#include "self_update/update.h"
#include "threads/threads.h"

namespace brindle::cli::entry {

using startup::startup_tasks;
using startup::state_services;

namespace {

using commands::Matches;

// What each command word needs before its handler runs.
struct Route {
    const char* word;
    bool folder_check;
    bool state_startup;
};

constexpr Route kRoutes[] = {
    {"auth", true, false},     {"provider", true, true}, {"use", true, true},         {"mcp", true, true},
    {"prompts", true, true},   {"skills", true, true},   {"config", true, true},      {"proxy", true, true},
    {"settings", true, true},  {"failover", true, true}, {"sessions", true, false},   {"hermes", true, true},
    {"env", true, true},       {"update", false, false}, {"interactive", true, true}, {"completions", false, false},
    {"internal", true, false}, {"", true, true}, // no command: the interactive mode
};

const Route& route_of(const std::string& word) {
    for (const auto& r : kRoutes)
        if (word == r.word) return r;
    return kRoutes[std::size(kRoutes) - 1];
}

// Filter from BRINDLE_LOG ("warn", "info,proxy=debug" ...: a default level and
// per-logger levels); without it "debug" under --verbose, else "error".
// BRINDLE_LOG_STYLE chooses colours: "always", "never" or "auto".
void install_logger(bool verbose) {
    auto style = std::getenv("BRINDLE_LOG_STYLE");
    spdlog::color_mode mode = spdlog::color_mode::automatic;
    if (style && std::string(style) == "always") mode = spdlog::color_mode::always;
    if (style && std::string(style) == "never") mode = spdlog::color_mode::never;
    auto logger = spdlog::stderr_color_mt("brindle", mode);
    logger->set_pattern("[%Y-%m-%dT%H:%M:%S%z %^%l%$ %n] %v");
    spdlog::set_default_logger(logger);
    const char* filter = std::getenv("BRINDLE_LOG");
    if (filter) spdlog::cfg::helpers::load_levels(filter);
    else spdlog::set_level(verbose ? spdlog::level::debug : spdlog::level::err);
}

// `startup_import`: the start-up work the interactive mode runs once its first data are shown.
error::Status dispatch(const Matches& m, commands::OptionalApp app, std::function<void()> startup_import) {
    const std::string word = m.word(0);
    if (word == "provider" || word == "use") return commands::provider::execute(m, app);
    if (word == "completions") return commands::completions::execute(m);
    if (word == "proxy") return commands::proxy::execute(m, app);
    if (word == "env") return commands::env::execute(m, app);
    if (word == "settings") return commands::settings::execute(m);
    if (word.empty() || word == "interactive") return tui::loop::run_interactive(app, std::move(startup_import));
    if (word == "auth") return commands::auth::execute(m);
    if (word == "sessions") return commands::sessions::execute(m, app);
    if (word == "update") return commands::update::execute(m);
    if (word == "config" && m.word(1) == "webdav") return commands::webdav::execute(m);
    if (word == "config" && m.word(1) == "openclaw") return commands::openclaw::execute(m);
    if (word == "config") return commands::config_command::execute(m, app);
    if (word == "mcp") return commands::mcp::execute(m, app);
    if (word == "prompts") return commands::prompts::execute(m, app);
    if (word == "skills") return commands::skills::execute(m, app);
    if (word == "failover") return commands::failover::execute(m, app);
    if (word == "hermes") return commands::hermes::execute(m);
    if (word == "internal") return commands::internal::execute(m);
    return commands::not_built(m, "the command handler");
}

int run_command(int argc, char** argv) {
    // A self-update keeps the replaced program beside the new one until the
    // new one has run once; this is that run (a folder the user may not
    // write keeps it, and the next run tries again).
    std::error_code gone;
    if (auto self = self_update::installed_executable({});
        self && std::filesystem::exists(self_update::backup_path_for(*self), gone))
        (void)self_update::finish_pending_update(*self);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto& root = grammar::brindle_command();
    auto outcome = grammar::parse(root, args);
    if (outcome.kind != grammar::ParseOutcome::Kind::Matched) {
        std::fputs(ui::clean_line(outcome.text).c_str(), outcome.to_stderr() ? stderr : stdout);
        std::fflush(stdout);
        return outcome.exit_code();
    }
    const Matches& m = outcome.matches;
    commands::OptionalApp app;
    if (auto typed = m.get("app")) app = commands::app_from_cli(*typed);

    install_logger(m.flag("verbose"));

    auto fail = [](const core::CoreError& e) {
        std::fflush(stdout);
        // An error may quote outside text (a name, a file's content): cleaned like every line.
        std::fprintf(stderr, "Error: %s\n", ui::clean_line(base::i18n::error_for_ui(e)).c_str());
        return 1;
    };
    const Route& route = route_of(m.word(0));
    std::function<void()> startup_import;
    if (route.folder_check) {
        if (auto ok = config_dir::validate_config_dir_override(); !ok) return fail(ok.error());
    }
    // The settings' language is known before the command runs: a module that
    // makes a text before anything is shown makes it in that language.
    (void)base::i18n::current_language();

    if (route.state_startup) {
        // The interactive mode takes the screen first: the import of new
        // session-log usage runs on a worker once the first data are shown.
        const bool interactive = m.word(0).empty() || m.word(0) == "interactive";
        app_state::StartupTasks tasks = startup_tasks();
        if (interactive && tasks.sync_and_backfill) {
            startup_import = [sync = std::move(tasks.sync_and_backfill)] {
                if (auto db = database::Database::init()) sync(**db, "startup-recovery");
            };
            tasks.sync_and_backfill = nullptr;
        }
        auto state = app_state::AppState::new_with_startup_tasks(state_services(), tasks);
        // Showing the paths, restoring and importing are how a user gets out of
        // an unreadable database: they run without it.
        const bool repairs =
            m.word(0) == "config" && (m.word(1) == "path" || m.word(1) == "restore" || m.word(1) == "import");
        if (!state && !(repairs && state.error().key() == "database.unreadable")) return fail(state.error());
    }
    auto result = dispatch(m, app, std::move(startup_import));
    std::fflush(stdout);
    if (!result) return fail(result.error());
    return 0;
}

} // namespace

int run_main(int argc, char** argv) {
    const int status = run_command(argc, argv);
    // A thread whose body ended its own handle is joined here at the latest.
    (void)threads::reap_for(std::chrono::seconds(2));
    return status;
}

} // namespace brindle::cli::entry
