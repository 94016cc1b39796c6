// Every file brindle reads or writes, under everything a real machine may hold
// at its place, against every command that touches it, run on the built
// program: it ends in time, leaves every other file as it was, says the file
// and what is wrong with it in the session's language, and reports nothing as
// done that was not. A file or a command joins the table by one line; the
// cells run in parallel. BRINDLE_FULL_MATRIX=1 adds the 100 MB files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "machine.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

enum class Condition {
    LinkElsewhere, // a link into a dotfiles folder, the file whole there
    Dangling,      // a link to nothing
    Loop,          // two links leading to each other
    Pipe,
    Folder,
    Empty,
    Cut,        // the first half of the file
    NotUtf8,    // bytes no UTF-8 reader takes, in the middle
    Unreadable, // mode 000, the program run as a user who is not root
    FullDisk,   // its folder on a small file system that is full
    ReadOnly,   // its folder on a read-only file system
    Huge,       // 100 MB
};

const char* name_of(Condition c) {
    switch (c) {
        case Condition::LinkElsewhere: return "a link elsewhere";
        case Condition::Dangling: return "a dangling link";
        case Condition::Loop: return "a link loop";
        case Condition::Pipe: return "a pipe";
        case Condition::Folder: return "a folder";
        case Condition::Empty: return "empty";
        case Condition::Cut: return "cut short";
        case Condition::NotUtf8: return "not UTF-8";
        case Condition::Unreadable: return "unreadable";
        case Condition::FullDisk: return "a full disk";
        case Condition::ReadOnly: return "a read-only disk";
        case Condition::Huge: return "100 MB";
    }
    return "?";
}

using Paths = std::function<fs::path(const cli_test::Sandbox&)>;
using Check = std::function<void(const cli_test::Sandbox&, Condition, const testing_support::ProcessResult&)>;

struct Command {
    std::vector<std::string> args;
    bool writes; // changes files when it succeeds (a read-only command leaves every file as it was)
};

// One file of the table: where it is, a sound content (empty: the file the
// program made itself), what to set up first, the commands that touch it.
struct FileRow {
    const char* name;
    Paths where;
    std::string content;
    std::vector<Command> commands;
    std::vector<std::vector<std::string>> setup = {};
    // The settings file that cannot be read is moved aside whole (its bytes cannot be copied).
    bool may_move_aside = false;
    // What must hold whatever the command said.
    Check holds = nullptr;
    // Any text is a file of this kind (lines of a log, an env file): a cut or
    // damaged one is still one a successful command may rewrite.
    bool any_text_reads = false;
};

const std::string kSealedPrefix = "brindle-secret:v1:";

void password_still_sealed(const cli_test::Sandbox& box, Condition, const testing_support::ProcessResult& r) {
    const std::string settings = read_file(box.config() / "settings.json");
    EXPECT_NE(settings.find("\"password\": \"" + kSealedPrefix), std::string::npos)
        << "the WebDAV password was written back unsealed or empty\n"
        << settings << r.err;
}

const std::vector<FileRow>& table() {
    static const std::vector<FileRow> rows = {
        {"settings.json",
         [](const auto& b) { return b.config() / "settings.json"; },
         R"({"language": "en", "visibleApps": {"claude": true, "codex": true}})",
         {{{"-a", "claude", "use", "claude-official"}, true}, {{"-a", "claude", "provider", "list"}, false}},
         {},
         true},
        // A backup stands beside it: an empty file is what a crash during a copy leaves.
        {"brindle.db",
         [](const auto& b) { return b.config() / "brindle.db"; },
         "",
         {{{"-a", "claude", "provider", "list"}, false}, {{"-a", "claude", "use", "claude-official"}, true}},
         {{"config", "backup"}}},
        {"secret.key",
         [](const auto& b) { return b.home() / ".local" / "state" / "brindle" / "secret.key"; },
         "",
         {{{"settings", "language", "en"}, true}, {{"-a", "claude", "provider", "list"}, false}},
         {{"config", "webdav", "set", "--base-url", "http://127.0.0.1:9/dav", "--username", "u", "--password", "pw",
           "--enable"}},
         false,
         password_still_sealed},
        {"codex_oauth_auth.json",
         [](const auto& b) { return b.config() / "codex_oauth_auth.json"; },
         R"({"version": 1, "accounts": {}})",
         {{{"auth", "list"}, false}, {{"auth", "status"}, false}}},
        {"SKILL.md",
         [](const auto& b) { return b.home() / ".claude" / "skills" / "demo" / "SKILL.md"; },
         "---\nname: demo\ndescription: A skill of the user's own\n---\nBody\n",
         {{{"skills", "scan-unmanaged"}, false}}},
        {"Claude settings.json",
         [](const auto& b) { return b.home() / ".claude" / "settings.json"; },
         R"({"theme": "dark", "env": {"ANTHROPIC_AUTH_TOKEN": "sk-mine"}})",
         {{{"-a", "claude", "use", "claude-official"}, true}, {{"-a", "claude", "provider", "list"}, false}}},
        {"Codex auth.json",
         [](const auto& b) { return b.home() / ".codex" / "auth.json"; },
         R"({"OPENAI_API_KEY": "sk-mine"})",
         {{{"-a", "codex", "use", "codex-official"}, true}}},
        {"Claude transcript",
         [](const auto& b) { return b.home() / ".claude" / "projects" / "p" / "s.jsonl"; },
         R"({"type":"assistant","sessionId":"s1","message":{"id":"m1","model":"claude-sonnet-4","usage":{"input_tokens":3,"output_tokens":5}}})"
         "\n",
         {{{"-a", "claude", "sessions", "sync-usage"}, true}}},
        {"Codex session log",
         [](const auto& b) { return b.home() / ".codex" / "sessions" / "2025" / "01" / "01" / "rollout-a.jsonl"; },
         R"({"type":"session_meta","payload":{"id":"a1"}})"
         "\n",
         {{{"-a", "codex", "sessions", "sync-usage"}, true}, {{"-a", "codex", "sessions", "list"}, false}}},
        {"Codex config.toml",
         [](const auto& b) { return b.home() / ".codex" / "config.toml"; },
         "model = \"gpt-5\"\n[projects.\"/repo\"]\ntrust_level = \"trusted\"\n",
         {{{"-a", "codex", "use", "codex-official"}, true}}},
        {"Gemini .env",
         [](const auto& b) { return b.home() / ".gemini" / ".env"; },
         "GEMINI_API_KEY=mine\nOTHER=kept\n",
         {{{"-a", "gemini", "use", "gemini-official"}, true}},
         {},
         false,
         nullptr,
         true},
        {"Claude MCP file",
         [](const auto& b) { return b.home() / ".claude.json"; },
         R"({"mcpServers": {"mine": {"command": "echo"}}, "theme": "dark"})",
         {{{"mcp", "list"}, false}, {{"mcp", "import"}, true}}},
    };
    return rows;
}

bool root() {
    return ::geteuid() == 0;
}

bool full_run() {
    const char* v = std::getenv("BRINDLE_FULL_MATRIX");
    return v && *v && std::string(v) != "0";
}

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::to_string(text.size()) + ":" + std::to_string(std::hash<std::string>{}(text));
}

// Every file, link and pipe under `dir` with what it holds (its size and a
// hash), to tell what a command changed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code kec;
        const auto kind = fs::symlink_status(p, kec).type();
        if (kind == fs::file_type::symlink) out[p.string()] = "link:" + fs::read_symlink(p, kec).string();
        else if (kind == fs::file_type::fifo) out[p.string()] = "fifo";
        else if (kind == fs::file_type::regular) out[p.string()] = bytes_of(p);
    }
    return out;
}

// What the program may change beside the file of the cell whatever the
// command does: its database (a read opens it), its locks and logs, the
// filler of a full disk.
bool always_may_change(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    return name.starts_with("brindle.db") || name.ends_with(".lock") || path.find("/logs/") != std::string::npos ||
           name == "fill";
}

bool has_letters(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// An English session's text is English, or Chinese followed by its whole
// English form in brackets: no Chinese after the English half begins.
bool english_or_both_halves(std::string text) {
    // The replacement character a damaged file's own bytes show as is no language.
    for (auto at = text.find("\xEF\xBF\xBD"); at != std::string::npos; at = text.find("\xEF\xBF\xBD", at))
        text.erase(at, 3);
    if (!machine_test::has_chinese(text)) return true;
    for (std::size_t at = text.find(" ("); at != std::string::npos; at = text.find(" (", at + 1)) {
        const std::string rest = text.substr(at + 2);
        if (!machine_test::has_chinese(rest) && has_letters(rest)) return true;
    }
    return false;
}

// A small file system mounted over `folder` (what was in it copied in), in
// the test's own mount namespace; full or read-only as asked.
struct DiskOver {
    fs::path at;
    bool mounted = false;
    DiskOver(const fs::path& folder, Condition c) : at(folder) {
        const fs::path held = folder.string() + ".held";
        fs::create_directories(folder);
        fs::rename(folder, held);
        fs::create_directories(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
            fs::remove(folder);
            fs::rename(held, folder);
            return;
        }
        mounted = true;
        fs::copy(held, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove_all(held);
        if (c == Condition::FullDisk) {
            std::ofstream fill(folder / "fill", std::ios::binary);
            const std::string block(1024, 'x');
            while (fill.write(block.data(), block.size())) {}
        } else {
            // A command another cell starts at this moment inherits the files
            // the copy above holds open for writing and keeps them until it
            // ends, and the disk cannot be made read-only meanwhile: wait for it.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                if (errno != EBUSY || std::chrono::steady_clock::now() > until) {
                    ::umount2(folder.c_str(), MNT_DETACH);
                    mounted = false;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    ~DiskOver() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
    DiskOver(const DiskOver&) = delete;
    DiskOver& operator=(const DiskOver&) = delete;
};

struct Cell {
    const FileRow* row;
    Condition condition;
    const Command* command;
    std::string label() const {
        std::string args;
        for (const auto& a : command->args) args += " " + a;
        return std::string(row->name) + " as " + name_of(condition) + " under `brindle" + args + "`";
    }
};

// Puts the condition at the cell's file; what stands there afterwards must
// still stand (a link with its target, a pipe, a folder).
void make_condition(const cli_test::Sandbox& box, const fs::path& file, Condition c, const std::string& sound) {
    const fs::path elsewhere = box.dir.path() / "dotfiles" / file.filename();
    switch (c) {
        case Condition::LinkElsewhere:
            fs::create_directories(elsewhere.parent_path());
            fs::copy_file(file, elsewhere);
            fs::remove(file);
            fs::create_symlink(elsewhere, file);
            break;
        case Condition::Dangling:
            fs::remove(file);
            fs::create_symlink(box.dir.path() / "nowhere" / file.filename(), file);
            break;
        case Condition::Loop: {
            fs::remove(file);
            const fs::path other = file.string() + ".other";
            fs::create_symlink(other, file);
            fs::create_symlink(file, other);
            break;
        }
        case Condition::Pipe:
            fs::remove(file);
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            break;
        case Condition::Folder:
            fs::remove(file);
            fs::create_directories(file);
            write_file(file / "inside", "kept");
            break;
        case Condition::Empty: write_file(file, ""); break;
        case Condition::Cut: write_file(file, sound.substr(0, sound.size() / 2)); break;
        case Condition::NotUtf8:
            write_file(file, sound.substr(0, sound.size() / 2) + "\xff\xfe\xc3" + sound.substr(sound.size() / 2));
            break;
        case Condition::Huge: {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            const std::string block(1 << 20, ' ');
            out << sound.substr(0, sound.size() / 2);
            for (int i = 0; i < 100; ++i) out.write(block.data(), block.size());
            break;
        }
        case Condition::Unreadable:
        case Condition::FullDisk:
        case Condition::ReadOnly: break;
    }
}

// Cells that ran to their checks, and those this machine could not set up.
std::atomic<int> g_cells_checked{0};
std::atomic<int> g_cells_not_set_up{0};

void run_cell(const Cell& cell) {
    SCOPED_TRACE(cell.label());
    const FileRow& row = *cell.row;
    const Condition c = cell.condition;
    cli_test::Sandbox box;
    ASSERT_EQ(box.run({"settings", "language", "en"}).status.code, 0);
    for (const auto& step : row.setup) ASSERT_EQ(box.run(step).status.code, 0) << box.run(step).err;
    const fs::path file = row.where(box);
    fs::create_directories(file.parent_path());
    if (!row.content.empty()) write_file(file, row.content);
    ASSERT_TRUE(fs::exists(file)) << "the table's file is there before its condition";
    const std::string sound = read_file(file);
    make_condition(box, file, c, sound);
    if (::testing::Test::HasFatalFailure()) return;

    std::optional<machine_test::AsNobody> nobody;
    if (c == Condition::Unreadable) {
        nobody.emplace(box);
        if (!nobody->why_not.empty()) {
            ++g_cells_not_set_up;
            return;
        }
        nobody->give_away();
        ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    }
    std::optional<DiskOver> disk;
    if (c == Condition::FullDisk || c == Condition::ReadOnly) {
        disk.emplace(file.parent_path(), c);
        if (!disk->mounted) {
            ++g_cells_not_set_up;
            return;
        }
    }

    const auto before = snapshot(box.dir.path());
    const std::string file_before = before.contains(file.string()) ? before.at(file.string()) : "";
    testing_support::ProcessResult r;
    try {
        if (nobody) {
            testing_support::ChildOptions o = box.options(cell.command->args);
            o.argv.insert(o.argv.begin(), {"setpriv", "--reuid=nobody",
                                           "--regid=" + std::to_string(nobody->user->pw_gid), "--clear-groups"});
            r = testing_support::run_process(std::move(o), {}, std::chrono::seconds(60));
        } else {
            r = testing_support::run_process(box.options(cell.command->args), {}, std::chrono::seconds(60));
        }
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << "the command did not end: " << e.what();
        return;
    }
    const std::string said = r.out + r.err;
    const auto after = snapshot(box.dir.path());

    // The exit status is honest: a failure reports nothing as done.
    if (r.status.code != 0) {
        EXPECT_EQ(said.find("✓"), std::string::npos) << said;
    }
    // What stands at the file still stands: a link keeps its target, a pipe
    // and a folder are never replaced.
    std::error_code ec;
    const auto kind = fs::symlink_status(file, ec).type();
    switch (c) {
        case Condition::LinkElsewhere:
        case Condition::Dangling:
        case Condition::Loop:
            EXPECT_EQ(kind, fs::file_type::symlink) << "the link was replaced\n" << said;
            EXPECT_EQ(after.count(file.string()) ? after.at(file.string()) : "", file_before) << said;
            break;
        case Condition::Pipe: EXPECT_EQ(kind, fs::file_type::fifo) << said; break;
        case Condition::Folder:
            EXPECT_EQ(kind, fs::file_type::directory) << said;
            EXPECT_EQ(read_file(file / "inside"), "kept");
            break;
        default: break;
    }
    // A file it could not use is never replaced unless its bytes are kept beside it.
    const bool unusable = c != Condition::LinkElsewhere;
    const bool rewritten_as_read = row.any_text_reads && r.status.code == 0 && cell.command->writes;
    if (unusable && !rewritten_as_read && kind == fs::file_type::regular && after.at(file.string()) != file_before &&
        !file_before.starts_with("0:")) {
        bool kept = false;
        for (const auto& [path, held] : after)
            kept = kept || (path != file.string() && held == file_before && !before.contains(path));
        EXPECT_TRUE(kept) << "the file was replaced and its bytes are nowhere\n" << said;
    }
    if (kind == fs::file_type::not_found && file_before.size() && !file_before.starts_with("link:")) {
        EXPECT_TRUE(row.may_move_aside) << "the file is gone\n" << said;
        bool kept = false;
        for (const auto& [path, held] : after) kept = kept || held == file_before;
        EXPECT_TRUE(kept) << "the file was moved and its bytes are nowhere\n" << said;
    }
    // Every other file as it was when the command failed or only reads.
    if (r.status.code != 0 || !cell.command->writes) {
        for (const auto& [path, held] : before) {
            if (path == file.string() || always_may_change(path)) continue;
            if (path == (box.dir.path() / "dotfiles" / file.filename()).string())
                continue; // the file, through its link
            EXPECT_EQ(after.count(path) ? after.at(path) : "(gone)", held) << path << " changed\n" << said;
        }
    }
    // A refusal names the file (or where its link leads), in the session's language.
    if (r.status.code != 0) {
        const bool named = said.find(file.string()) != std::string::npos ||
                           said.find(file.parent_path().string()) != std::string::npos;
        EXPECT_TRUE(named) << "the refusal does not say which file\n" << said;
        // And what stands there, in the words of the session's language.
        const char* what = c == Condition::Pipe       ? "pipe"
                           : c == Condition::Folder   ? "folder"
                           : c == Condition::Loop     ? "loop"
                           : c == Condition::Dangling ? "does not exist"
                           : c == Condition::FullDisk ? "disk is full"
                                                      : nullptr;
        if (what) {
            EXPECT_NE(said.find(what), std::string::npos) << "the refusal does not say it is " << what << "\n" << said;
        }
        EXPECT_TRUE(english_or_both_halves(r.err)) << "not whole in English\n" << r.err;
    }
    EXPECT_EQ(said.find("panicked"), std::string::npos) << said;
    if (row.holds) row.holds(box, c, r);
    ++g_cells_checked;
}

std::vector<Condition> conditions() {
    std::vector<Condition> all = {Condition::LinkElsewhere, Condition::Dangling, Condition::Loop, Condition::Pipe,
                                  Condition::Folder,        Condition::Empty,    Condition::Cut,  Condition::NotUtf8};
    if (root()) all.insert(all.end(), {Condition::Unreadable, Condition::FullDisk, Condition::ReadOnly});
    if (full_run()) all.push_back(Condition::Huge);
    return all;
}

TEST(ConditionsMatrix, EveryFileUnderEveryConditionAgainstEveryCommandThatTouchesIt) {
    // Mounts stay in this test's own namespace and go with it.
    if (root()) {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    }
    std::vector<Cell> cells;
    for (const FileRow& row : table())
        for (Condition c : conditions())
            for (const Command& command : row.commands) cells.push_back({&row, c, &command});
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < cells.size(); i = next++) run_cell(cells[i]);
    };
    std::vector<std::thread> workers;
    const unsigned lanes = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
    for (unsigned i = 0; i < lanes; ++i) workers.emplace_back(worker);
    for (auto& w : workers) w.join();
    EXPECT_EQ(g_cells_checked + g_cells_not_set_up, static_cast<int>(cells.size()));
    std::printf("%d cells checked, %d not set up on this machine\n", g_cells_checked.load(), g_cells_not_set_up.load());
    if (!root()) GTEST_SKIP() << "unreadable files, full and read-only disks need root (run as nobody, tmpfs)";
}

} // namespace
