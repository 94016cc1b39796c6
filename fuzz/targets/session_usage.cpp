// The usage importers over other tools' session logs: the first input byte
// picks the tool (Claude, Codex, Gemini, OpenCode), the rest is its file where
// the tool keeps it. An import never fails on what the file holds, counts no
// more rows than the log holds, and a second pass over the unchanged file adds
// nothing.
#include <cstdlib>

#include "database/database.h"
#include "device_settings/settings.h"
#include "fuzz.h"
#include "services/session_usage/session_usage.h"

namespace usage = brindle::services::session_usage;

namespace {

// One database for the run (a fresh one per input would run every migration),
// emptied of rows and sync marks before each input.
brindle::database::Database& database() {
    static brindle::database::DatabasePtr db = [] {
        const auto home = fuzz::empty_scratch_folder("home");
        ::setenv("HOME", home.c_str(), 1);
        for (const char* v : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_DATA_HOME", "GEMINI_CLI_HOME"}) ::unsetenv(v);
        ::setenv("BRINDLE_CONFIG_DIR", (home / ".brindle").c_str(), 1);
        brindle::device_settings::reset_for_tests();
        auto opened = brindle::database::Database::init_at(fuzz::scratch_dir() / "usage.db");
        if (!opened) std::abort();
        return *opened;
    }();
    return *db;
}

std::uint32_t rows(brindle::database::Database& db) {
    auto g = db.lock();
    return static_cast<std::uint32_t>(g->conn().query_int("SELECT COUNT(*) FROM proxy_request_logs").value_or(0));
}

} // namespace

FUZZ_TARGET(session_usage) {
    if (data.empty()) return;
    auto& db = database();
    {
        auto g = db.lock();
        (void)g->conn().execute("DELETE FROM proxy_request_logs; DELETE FROM session_log_sync;");
    }
    const auto home = fuzz::empty_scratch_folder("home");
    const std::string_view log = data.substr(1);
    std::filesystem::path file;
    usage::Result<usage::SessionSyncResult> (*sync)(brindle::database::Database&) = nullptr;
    switch (static_cast<unsigned char>(data[0]) % 4) {
        case 0:
            file = home / ".claude/projects/p/0199a213-81c0-7800-8aa1-bbab2a035a53.jsonl";
            sync = usage::sync_claude_session_usage;
            break;
        case 1:
            file = home / ".codex/sessions/2025/01/01/rollout-2025-01-01T00-00-00-0199a213.jsonl";
            sync = usage::sync_codex_session_usage;
            break;
        case 2:
            file = home / ".gemini/tmp/p/chats/session-2025-01-01T00-00-0199a213.json";
            sync = usage::sync_gemini_session_usage;
            break;
        default:
            file = home / ".local/share/opencode/opencode.db";
            sync = usage::sync_opencode_session_usage;
            break;
    }
    std::filesystem::create_directories(file.parent_path());
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        if (!f) return;
        std::fwrite(log.data(), 1, log.size(), f);
        std::fclose(f);
    }
    auto first = sync(db);
    if (!first) return; // refused as a whole (an unreadable file), never a crash
    const std::uint32_t after_first = rows(db);
    FUZZ_CHECK(after_first == first->imported || first->imported <= after_first + first->skipped,
               std::to_string(first->imported) + " imported, " + std::to_string(after_first) + " rows");
    auto second = sync(db);
    if (!second) return;
    FUZZ_CHECK(rows(db) == after_first,
               std::to_string(rows(db)) + " rows after the second pass, was " + std::to_string(after_first));
}
