// A temporary home in which each managed tool keeps its session files, and the
// small builders of those files the tests share.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "database/sqlite.h"
#include "testing/temp_env.h"

namespace session_test {

namespace fs = std::filesystem;

struct SessionHome {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;

    SessionHome() {
        env.set("CLAUDE_CONFIG_DIR", std::nullopt);
        env.set("CODEX_HOME", std::nullopt);
        env.set("BRINDLE_CONFIG_DIR", (home.home() / ".brindle").string());
    }
    fs::path root() const { return home.home(); }
    fs::path claude() const { return root() / ".claude" / "projects"; }
    fs::path codex() const { return root() / ".codex"; }
    fs::path gemini() const { return root() / ".gemini" / "tmp"; }
    fs::path hermes() const { return root() / ".hermes"; }
    fs::path openclaw() const { return root() / ".openclaw" / "agents"; }
    fs::path opencode() const { return root() / ".local" / "share" / "opencode"; }
};

inline std::string lines(const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\n";
    return out;
}

inline void write(const fs::path& p, const std::string& text) {
    testing_support::write_file(p, text);
}

// Runs each statement on a new or existing SQLite file.
inline void sql(const fs::path& db, const std::vector<std::string>& statements) {
    namespace s = brindle::database::sqlite;
    fs::create_directories(db.parent_path());
    auto conn = s::Connection::open(db.string(), s::kReadWrite | s::kCreate);
    if (!conn) throw std::runtime_error(conn.error().message);
    for (const auto& st : statements)
        if (auto r = conn->exec(st); !r) throw std::runtime_error(r.error().message + " in " + st);
}

} // namespace session_test
