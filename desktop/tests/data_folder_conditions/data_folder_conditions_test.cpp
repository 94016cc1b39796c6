// The conditions matrix: every file the program keeps in its data folder and
// the user's configuration × every condition a disk or a user can leave it
// in, each cell a start of the real `pavo` as a user who is not root, on a
// display of its own, signed in, that sends a message in the conversation it
// opens (it holds a document), makes a conversation (Ctrl+N) and is closed by
// its red dot. Each cell asserts what the user meets: the window comes up, or
// a window says why (in Chinese, naming the file); a full disk is said; no
// text shown is the system's English; the message sent is saved or back in
// the composer; the conversation made is saved (on a full disk the close
// asks, and saves once there is room); the program ends; and the file is not
// replaced unread (left as it was, or set aside whole).
// A new file of the data folder joins the table by one line.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "billing_client/auth.h"
#include "pavo_base/json.h"
#include "pavo_base/small_digest.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uid_t kUser = 65534; // the user every cell's program runs as

// Mounts (a small disk, a read-only one) stay in this process's own mount
// namespace, made before any thread: they are gone with the test.
const bool own_mounts = [] {
    if (::geteuid() != 0) return false;
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

enum class Condition {
    Unreadable,
    LinkElsewhere,
    DanglingLink,
    LinkLoop,
    Pipe,
    Folder,
    Empty,
    CutShort,
    NotUtf8,
    Huge,
    FullDisk,
    ReadOnlyDisk,
};

const std::map<Condition, std::string> kConditionNames = {
    {Condition::Unreadable, "unreadable"},
    {Condition::LinkElsewhere, "a link elsewhere"},
    {Condition::DanglingLink, "a dangling link"},
    {Condition::LinkLoop, "a link loop"},
    {Condition::Pipe, "a pipe"},
    {Condition::Folder, "a folder (a file, for a folder)"},
    {Condition::Empty, "empty"},
    {Condition::CutShort, "cut short"},
    {Condition::NotUtf8, "not UTF-8"},
    {Condition::Huge, "100 MB"},
    {Condition::FullDisk, "on a full disk"},
    {Condition::ReadOnlyDisk, "on a read-only disk"},
};

// One file of the data folder: where it is under the home, whether it is a
// folder, and what a sound one holds (a file's bytes).
struct DataFile {
    std::string name;
    std::string path;
    bool folder = false;
    std::string content;
};

// The services' addresses every cell starts with: a loopback port that
// refuses, so no cell reaches a real service.
const std::string kLoopbackServices =
    R"({"billing_api_url": "http://127.0.0.1:9/billing", )"
    R"("payment_api_url": "http://127.0.0.1:9/pay", "model_api_url": "http://127.0.0.1:9/v1"})";

// The account every cell is signed in as, and its state file's folder (the
// account key: the first 32 hex digits of the SHA-256 of "id:<id>").
constexpr int kUserId = 7;
const std::string kAccountFolder =
    ".local/share/Pavo/data/accounts/" + pavo_base::small_sha256_hex("id:" + std::to_string(kUserId)).substr(0, 32);

// The conversation every cell opens holds a document: its chip in the state
// file, its record, chunks and stored copy under the documents' folder.
const std::string kDocumentScope = ".local/share/Pavo/documents/sessions/a";

// The table: one line a file.
const std::vector<DataFile> kFiles = {
    {"the state file", kAccountFolder + "/pavo_shell_state.json", false,
     R"({"active_session_id": "a", "sessions": [{"id": "a", "title": "我的工作", "updated_at": 1, "messages": []}]})"},
    {"the billing settings", ".local/share/Pavo/settings/billing_settings.json", false, kLoopbackServices},
    {"the installation id", ".local/share/Pavo/settings/device.json", false,
     R"({"device_id": "0b5c6a4e-3f1d-4c2b-9a8e-7d6f5e4c3b2a", "created_at": 1700000000})"},
    {"the cooldowns", ".local/share/Pavo/settings/verification-cooldowns.json", false, R"({"13800000000": 1})"},
    {"the sign-in", ".local/share/Pavo/auth/auth.json", false, R"({"token": "t", "phone": "13800000000"})"},
    {"the secret key", ".config/pavo/secret-protection.key", false, std::string(32, 'k')},
    {"the skills' state", ".local/share/Pavo/skill-catalog-state.json", false, R"({"installed": []})"},
    {"the lock", ".local/share/Pavo/pavo.lock", false, ""},
    {"the socket", ".local/share/Pavo/pavo.sock", false, ""},
    {"the documents", ".local/share/Pavo/documents", true, ""},
    {"the documents' copies", kDocumentScope + "/sources/d1--report.md", false, "# 周报\n本周完成了条件矩阵。\n"},
    {"the installed skills", ".local/share/Pavo/skills", true, ""},
    {"the runtimes", ".local/share/Pavo/runtimes", true, ""},
    {"the update stage", ".local/share/Pavo/updates", true, ""},
};

// What a condition means for a file of the table (nothing: it does not apply).
bool applies(const DataFile& file, Condition c) {
    const bool lock_or_socket = file.path.ends_with("pavo.lock") || file.path.ends_with("pavo.sock");
    if (file.folder || lock_or_socket)
        return c != Condition::Empty && c != Condition::CutShort && c != Condition::NotUtf8 && c != Condition::Huge;
    return true;
}

void own_tree(const fs::path& top) {
    std::error_code ec;
    ::lchown(top.c_str(), kUser, kUser);
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        ::lchown(it->path().c_str(), kUser, kUser);
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Puts `file` into the condition under `home`.
void make_condition(const fs::path& home, const DataFile& file, Condition c) {
    const fs::path at = home / file.path;
    fs::create_directories(at.parent_path());
    fs::remove_all(at); // the sign-in's own copy, for its row
    auto sound = [&] {
        if (file.folder) fs::create_directories(at);
        else write_bytes(at, file.content);
    };
    switch (c) {
        case Condition::Unreadable:
            sound();
            own_tree(home);
            fs::permissions(at, fs::perms::none);
            return;
        case Condition::LinkElsewhere: {
            const fs::path elsewhere = home / "dotfiles" / at.filename();
            fs::create_directories(elsewhere.parent_path());
            if (file.folder) fs::create_directories(elsewhere);
            else write_bytes(elsewhere, file.content);
            fs::create_symlink(elsewhere, at);
            break;
        }
        case Condition::DanglingLink: fs::create_symlink(home / "gone" / at.filename(), at); break;
        case Condition::LinkLoop:
            fs::create_symlink(at.parent_path() / (at.filename().string() + ".other"), at);
            fs::create_symlink(at, at.parent_path() / (at.filename().string() + ".other"));
            break;
        case Condition::Pipe: ::mkfifo(at.c_str(), 0600); break;
        case Condition::Folder:
            if (file.folder) write_bytes(at, "a file where the folder goes");
            else fs::create_directories(at);
            break;
        case Condition::Empty: write_bytes(at, ""); break;
        case Condition::CutShort: write_bytes(at, file.content.substr(0, file.content.size() / 2)); break;
        case Condition::NotUtf8:
            write_bytes(at, file.content.substr(0, 8) + "\xff\xfe" + file.content.substr(8));
            break;
        case Condition::Huge: {
            // Sparse: a hundred megabytes to read, none of the test disk's.
            const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);
            ::close(fd);
            break;
        }
        case Condition::FullDisk:
        case Condition::ReadOnlyDisk: break; // the disk's, made by the cell
    }
    own_tree(home);
}

// What the file is, to tell whether the start replaced it: its kind, inode,
// size, link target and (when a plain file) its bytes' digest.
struct Snapshot {
    fs::file_type kind = fs::file_type::none;
    ino_t inode = 0;
    off_t size = 0;
    std::string target;
    std::size_t digest = 0;
    bool operator==(const Snapshot&) const = default;
};

std::size_t digest_of(const fs::path& file, off_t size) {
    if (size > (200 << 20)) return 0;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return std::hash<std::string>{}(all.str());
}

Snapshot snapshot(const fs::path& at) {
    Snapshot s;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return s;
    s.kind = fs::symlink_status(at).type();
    s.inode = st.st_ino;
    s.size = st.st_size;
    if (S_ISLNK(st.st_mode)) s.target = fs::read_symlink(at).string();
    if (S_ISREG(st.st_mode)) s.digest = digest_of(at, st.st_size);
    return s;
}

// Whether what was at `at` is beside it now (moved aside: the same file,
// link or folder), or a plain file beside it holds its former bytes whole.
bool set_aside(const fs::path& at, const Snapshot& before) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(at.parent_path(), ec)) {
        if (e.path() == at) continue;
        if (snapshot(e.path()) == before) return true;
        if (before.kind != fs::file_type::regular || !e.is_regular_file()) continue;
        if (static_cast<off_t>(e.file_size()) == before.size && digest_of(e.path(), before.size) == before.digest)
            return true;
    }
    return false;
}

// What the display shows: each top-level window of every program on it,
// its title and the texts of its mapped widgets (labels, buttons, canvas
// texts), read through Tk's own `send`.
constexpr std::string_view kReader = R"(wm withdraw .
foreach app [winfo interps] {
    if {$app eq [tk appname]} continue
    # Only the program named, when one is: another may not answer at all.
    if {$argc > 0 && $app ne [lindex $argv 0]} continue
    if {[catch {send $app {
        set out {}
        proc walk {w} {
            upvar out out
            foreach c [winfo children $w] {
                if {![winfo ismapped $c]} continue
                set x [expr {[winfo rootx $c] + [winfo width $c] / 2}]
                set y [expr {[winfo rooty $c] + [winfo height $c] / 2}]
                # A box's own line breaks (a long path is cut where it must) are taken out.
                if {![catch {$c cget -text} text]} {
                    if {$text eq "确定"} { lappend out "OK $x $y" }
                    if {$text eq "重试"} { lappend out "RETRY $x $y" }
                    lappend out [string map {"\n" ""} $text]
                }
                # What a text box holds (the composer's message), on one line.
                if {[winfo class $c] eq "Text"} { lappend out "BOX [string map {"\n" " "} [$c get 1.0 end-1c]]" }
                if {[winfo class $c] eq "Canvas"} {
                    # The title bar's dots: small round buttons, the red one rightmost.
                    set size [winfo width $c]
                    if {$size == [winfo height $c] && $size >= 12 && $size <= 16} { lappend out "DOT $x $y" }
                    foreach it [$c find all] {
                        if {[$c type $it] ne "text"} continue
                        set text [$c itemcget $it -text]
                        if {$text eq "确定"} { lappend out "OK $x $y" }
                        lappend out [string map {"\n" ""} $text]
                    }
                }
                walk $c
            }
        }
        foreach top [wm stackorder .] {
            lappend out "TITLE [wm title $top]"
            walk $top
        }
        join $out "\n"
    }} shown]} continue
    puts "APP $app"
    puts $shown
}
exit
)";

struct Point {
    int x = -1, y = -1;
};

struct Shown {
    std::vector<std::string> titles, texts;
    std::vector<std::string> boxes; // what the text boxes hold
    Point close_dot;                // the window's red dot (the rightmost of its three)
    Point ok;                       // a 确定 button
    Point retry;                    // a 重试 button
    std::string app;                // the Tk name of the program's interpreter
    std::string all() const {
        std::string out;
        for (const auto& t : titles) out += "[" + t + "]\n";
        for (const auto& t : texts) out += t + "\n";
        return out;
    }
};

Shown read_display(const std::string& display, const fs::path& scratch, const std::string& only = {}) {
    const fs::path script = scratch / "reader.tcl";
    write_bytes(script, std::string(kReader));
    Shown shown;
    try {
        const auto run = testing_support::run_process(
            {.argv = only.empty() ? std::vector<std::string>{"wish", script.string()}
                                  : std::vector<std::string>{"wish", script.string(), only},
             .env = {{"DISPLAY", display}}},
            {}, 15s);
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("APP ")) shown.app = line.substr(4);
            else if (line.starts_with("TITLE ")) shown.titles.push_back(line.substr(6));
            else if (line.starts_with("BOX ")) shown.boxes.push_back(line.substr(4));
            else if (line.starts_with("DOT ") || line.starts_with("OK ") || line.starts_with("RETRY ")) {
                std::istringstream at(line.substr(line.find(' ') + 1));
                Point p;
                at >> p.x >> p.y;
                Point& kept = line.starts_with("DOT ")  ? shown.close_dot
                              : line.starts_with("OK ") ? shown.ok
                                                        : shown.retry;
                if (!line.starts_with("DOT ") || p.x > kept.x) kept = p;
            } else if (!line.empty()) shown.texts.push_back(line);
        }
    } catch (const std::exception&) {
        // A reader that did not end in time: the display read as showing nothing yet.
    }
    return shown;
}

bool has_title(const Shown& s, std::string_view title) {
    return std::ranges::find(s.titles, title) != s.titles.end();
}
bool main_window_up(const Shown& s) {
    return has_title(s, "Pavo") &&
           std::ranges::any_of(s.texts, [](const std::string& t) { return t.find("新建任务") != std::string::npos; });
}
bool start_notice_up(const Shown& s) {
    return has_title(s, "Pavo 无法启动");
}
// Signed out (a sign-in or key that could not be used): the window offers
// to sign in, and keeps its conversations in no file.
bool signed_out(const Shown& s) {
    return std::ranges::any_of(s.texts, [](const std::string& t) { return t.find("登录/注册") != std::string::npos; });
}

// What every cell's send types.
constexpr std::string_view kSent = "matrix send 7";

// The system's words that must never reach the user.
const std::vector<std::string> kEnglish = {
    "error", "Error", "failed", "Failed", "No such file", "Permission denied", "filesystem", "Secret encryption"};

void click(const std::string& display, Point at) {
    testing_support::run_process(
        {.argv = {"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"},
         .env = {{"DISPLAY", display}}},
        {}, 15s);
}

// The conversations the state file holds; nothing when it cannot be read.
std::optional<std::size_t> conversations_in(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    const auto state = pavo_base::parse_json(testing_support::read_file(file));
    if (!state || !state->is_dict() || !state->get("sessions").is_list()) return std::nullopt;
    return state->get("sessions").as_list().size();
}

// The account signed in, as the program's own sign-in leaves it: the
// stored login and the key that protects it, made once under `home`, with
// the services' addresses.
void sign_in_under(const fs::path& home) {
    testing_support::ScopedEnv env;
    env.set("HOME", home.string());
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    billing_client::save_auth(pavo_base::Dict{{"access_token", "t"}, {"user", pavo_base::Dict{{"id", kUserId}}}});
    fs::create_directories(home / ".local/share/Pavo/settings");
    write_bytes(home / ".local/share/Pavo/settings/billing_settings.json", kLoopbackServices);
}

// The conversation every cell opens ("a"), with the document attached: its
// chip in the state file, and the document service's record, chunks and copy.
void attach_document(const fs::path& home) {
    const fs::path scope = home / kDocumentScope;
    const std::string copy = (scope / "sources" / "d1--report.md").string();
    const std::string text = "# 周报\n本周完成了条件矩阵。\n";
    const std::string fields = R"("file_id": "d1", "file_name": "report.md", "file_type": ".md", "source_path": ")" +
                               copy + R"(", "stored_path": ")" + copy + R"(", "size_bytes": )" +
                               std::to_string(text.size()) + R"(, "parser": "text", "status": "ready")";
    fs::create_directories(scope / "sources");
    fs::create_directories(scope / "records");
    fs::create_directories(scope / "chunks");
    write_bytes(scope / "sources" / "d1--report.md", text);
    write_bytes(scope / "records" / "d1.json", "{" + fields + R"(, "chunk_count": 1, "summary": "周报"})");
    write_bytes(
        scope / "chunks" / "d1.json",
        R"({"schema_version": 1, "chunks": [{"id": "d1-0", "file_id": "d1", "text": "本周完成了条件矩阵。", "ordinal": 0}]})");
    fs::create_directories((home / kAccountFolder));
    write_bytes(home / kAccountFolder / "pavo_shell_state.json",
                R"({"active_session_id": "a", "sessions": [{"id": "a", "title": "我的工作", "updated_at": 1, )"
                R"("messages": [], "attachments": [{)" +
                    fields + "}]}]}");
}

// Copies what `template_home` holds into `home` (the sign-in).
void copy_sign_in(const fs::path& template_home, const fs::path& home) {
    fs::copy(template_home, home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Closes the program's window as the user does: 确定 when a box or the
// window saying why has one, else the red dot; clicked again while the
// program runs (a click as the window still settles may go astray).
void close_as_the_user(testing_support::ChildProcess& program, Shown shown, const std::string& display,
                       const fs::path& scratch, const std::string& only = {}) {
    for (int attempt = 0; attempt < 6 && program.running(); ++attempt) {
        if (attempt > 0) shown = read_display(display, scratch, only);
        const Point at = shown.ok.x >= 0 ? shown.ok : shown.close_dot;
        if (at.x < 0) {
            std::this_thread::sleep_for(500ms);
            continue;
        }
        click(display, at);
        for (int wait = 0; wait < 20 && program.running(); ++wait) std::this_thread::sleep_for(100ms);
    }
}

// Answers the boxes over the window (确定, up to three one after the other);
// what the display shows then.
Shown answer_boxes(const std::string& display, const fs::path& scratch, Shown shown) {
    for (int answered = 0; answered < 3 && shown.ok.x >= 0; ++answered) {
        click(display, shown.ok);
        std::this_thread::sleep_for(300ms);
        shown = read_display(display, scratch);
    }
    return shown;
}

struct Cell {
    const DataFile* file;
    Condition condition;
    const fs::path* signed_in; // the home that holds the sign-in, copied into the cell's
    std::string label() const { return file->name + " " + kConditionNames.at(condition); }
};

// Runs one cell; what failed, one line each (nothing: it held).
std::vector<std::string> run_cell(const Cell& cell) {
    std::vector<std::string> failed;
    testing_support::TempDir scratch;
    const fs::path home = scratch.path() / "home";
    fs::create_directories(home);
    fs::permissions(scratch.path(), fs::perms::all);
    const fs::path share = home / ".local" / "share";
    const fs::path at = home / cell.file->path;
    bool mounted = false;
    if (cell.condition == Condition::FullDisk) {
        fs::create_directories(share);
        if (::mount("tmpfs", share.c_str(), "tmpfs", 0, "size=8m,uid=65534,gid=65534,mode=0755") != 0)
            return {"the small disk could not be mounted"};
        mounted = true;
    }
    copy_sign_in(*cell.signed_in, home);
    attach_document(home);
    make_condition(home, *cell.file, cell.condition);
    if (cell.condition == Condition::FullDisk) {
        // The disk filled to its last byte; the file has yet to be written.
        std::ofstream fill(share / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {}
    }
    if (cell.condition == Condition::ReadOnlyDisk) {
        fs::create_directories(share / "Pavo");
        fs::create_directories(home / ".config");
        own_tree(home);
        for (const fs::path& top : {share, home / ".config"}) {
            if (::mount(top.c_str(), top.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, top.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                return {"the read-only disk could not be mounted"};
        }
        mounted = true;
    }
    const Snapshot before = snapshot(at);
    bool main_window_started = false;
    bool sent_in_composer = false; // the message was back in the composer after its send
    std::optional<std::size_t> conversations_before;
    {
        testing_support::XvfbDisplay own(/*always_own=*/true);
        testing_support::ChildProcess pavo({.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                                     (fs::path(PAVO_BIN_DIR) / "pavo").string()},
                                            .env = {{"HOME", home.string()},
                                                    {"DISPLAY", own.display()},
                                                    {"XDG_DATA_HOME", std::nullopt},
                                                    {"XDG_CONFIG_HOME", std::nullopt},
                                                    {"XDG_CACHE_HOME", std::nullopt},
                                                    {"TMPDIR", std::nullopt}}});
        Shown shown;
        const auto limit = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < limit) {
            shown = read_display(own.display(), scratch.path());
            if (main_window_up(shown) || start_notice_up(shown)) break;
            if (!pavo.running()) break;
            std::this_thread::sleep_for(300ms);
        }
        if (!main_window_up(shown) && !start_notice_up(shown))
            failed.push_back("neither the window nor a window saying why came up; stderr: " + pavo.stderr_text());
        if (start_notice_up(shown)) {
            const std::string said = shown.all();
            // The folder or file in the way is named (a whole-disk condition names the data folder).
            if (said.find(home.string()) == std::string::npos)
                failed.push_back("the window saying why names no file: " + said);
        }
        // A moment for what the start does once the window is up (the
        // account's refresh, the settings it repairs), then what it shows.
        if (main_window_up(shown)) {
            std::this_thread::sleep_for(1500ms);
            shown = read_display(own.display(), scratch.path());
        }
        if (cell.condition == Condition::FullDisk && main_window_up(shown) &&
            std::ranges::none_of(shown.texts, [](const std::string& t) { return t.starts_with("磁盘空间已满"); }))
            failed.push_back("the window does not say the disk is full: " + shown.all());
        for (const std::string& text : shown.texts)
            for (const std::string& word : kEnglish)
                if (text.find(word) != std::string::npos) failed.push_back("the system's own words shown: " + text);
        // A send and a new conversation (Ctrl+N over the window, a box over
        // it answered first), then the close: on a full disk the close asks,
        // and once there is room 重试 saves it and closes.
        const bool notice = start_notice_up(shown);
        const fs::path state_file = home / kAccountFolder / "pavo_shell_state.json";
        if (main_window_up(shown)) {
            shown = answer_boxes(own.display(), scratch.path(), std::move(shown));
            main_window_started = !signed_out(shown);
            // A send in the conversation shown (the one with the document),
            // then a new conversation (Ctrl+N).
            testing_support::run_process(
                {.argv = {"xdotool", "mousemove", "200", "400"}, .env = {{"DISPLAY", own.display()}}}, {}, 15s);
            for (const std::vector<std::string>& keys :
                 {std::vector<std::string>{"type", "--delay", "10", std::string(kSent)},
                  std::vector<std::string>{"key", "Return"}}) {
                std::vector<std::string> argv{"xdotool"};
                argv.insert(argv.end(), keys.begin(), keys.end());
                testing_support::run_process({.argv = argv, .env = {{"DISPLAY", own.display()}}}, {}, 15s);
            }
            std::this_thread::sleep_for(1500ms);
            shown = read_display(own.display(), scratch.path());
            // A box that says why the send failed (a full disk) is answered.
            shown = answer_boxes(own.display(), scratch.path(), std::move(shown));
            sent_in_composer = std::ranges::any_of(
                shown.boxes, [](const std::string& b) { return b.find(kSent) != std::string::npos; });
            for (const std::string& text : shown.texts)
                for (const std::string& word : kEnglish)
                    if (text.find(word) != std::string::npos)
                        failed.push_back("the system's own words shown after the send: " + text);
            conversations_before = conversations_in(state_file);
            testing_support::run_process({.argv = {"xdotool", "key", "ctrl+n"}, .env = {{"DISPLAY", own.display()}}},
                                         {}, 15s);
            std::this_thread::sleep_for(500ms);
            if (cell.condition == Condition::FullDisk && main_window_started) {
                click(own.display(), shown.close_dot);
                std::this_thread::sleep_for(1000ms);
                shown = read_display(own.display(), scratch.path());
                if (!pavo.running() || std::ranges::none_of(shown.texts, [](const std::string& t) {
                        return t.find("会话尚未保存") != std::string::npos;
                    }))
                    failed.push_back("a close on the full disk asked nothing: " + shown.all());
                fs::remove(share / "filler");
                if (shown.retry.x >= 0) click(own.display(), shown.retry);
                for (int wait = 0; wait < 50 && pavo.running(); ++wait) std::this_thread::sleep_for(100ms);
            }
        }
        close_as_the_user(pavo, shown, own.display(), scratch.path());
        const std::optional<testing_support::ExitStatus> ended = pavo.wait(30s);
        if (!ended) failed.push_back("the program did not end after its window was closed");
        else if (ended->code != (notice ? 1 : 0))
            failed.push_back("closed, the program ended with " + std::to_string(ended->code) +
                             (ended->signal ? " (signal " + std::to_string(ended->signal) + ")" : std::string()) +
                             "; stderr: " + pavo.stderr_text());
    }
    // What was made is on disk once the signed-in window closed (the state
    // file's own damaged cells keep theirs aside and begin anew: not counted).
    if (main_window_started && cell.file->path != kFiles[0].path && cell.condition != Condition::ReadOnlyDisk) {
        const std::optional<std::size_t> saved = conversations_in(home / kAccountFolder / "pavo_shell_state.json");
        if (!saved || *saved < (conversations_before ? *conversations_before + 1 : 1))
            failed.push_back("the conversation made before the close was not saved");
        std::error_code ec;
        const fs::path state_file = home / kAccountFolder / "pavo_shell_state.json";
        const bool sent_saved = fs::is_regular_file(state_file, ec) &&
                                testing_support::read_file(state_file).find(kSent) != std::string::npos;
        if (!sent_saved && !sent_in_composer)
            failed.push_back("the message sent was lost: neither saved nor back in the composer");
    }
    const Snapshot after = snapshot(at);
    const bool unread = cell.condition != Condition::FullDisk && cell.condition != Condition::ReadOnlyDisk &&
                        before.kind != fs::file_type::none;
    if (unread && !(after == before) && !set_aside(at, before))
        failed.push_back("the file was replaced without being read or set aside");
    if (mounted) {
        ::umount2(share.c_str(), MNT_DETACH);
        ::umount2((home / ".config").c_str(), MNT_DETACH);
    }
    return failed;
}

} // namespace

// Every cell of the table, four at a time (each a display, a window and its
// helpers: more at once crowd a machine that runs the rest of the suite too);
// each failure names its cell.
TEST(DataFolderConditions, EveryFileUnderEveryConditionComesUpOrSaysWhyAndIsNotReplacedUnread) {
    if (!own_mounts) GTEST_SKIP() << "needs root: runs the program as another user and mounts small disks";
    testing_support::TempDir signed_in;
    sign_in_under(signed_in.path());
    std::vector<Cell> cells;
    for (const DataFile& file : kFiles)
        for (const auto& [condition, name] : kConditionNames)
            if (applies(file, condition)) cells.push_back({&file, condition, &signed_in.path()});
    if (const char* only = std::getenv("CONDITIONS_ONLY"))
        std::erase_if(cells, [&](const Cell& c) { return c.label().find(only) == std::string::npos; });
    std::mutex lock;
    std::map<std::string, std::vector<std::string>> results;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < cells.size();) {
                std::vector<std::string> failed;
                try {
                    failed = run_cell(cells[i]);
                } catch (const std::exception& e) {
                    failed = {std::string("the cell could not be run: ") + e.what()};
                }
                std::lock_guard hold(lock);
                results[cells[i].label()] = std::move(failed);
            }
        });
    for (auto& worker : workers) worker.join();
    for (const auto& [label, failed] : results)
        for (const std::string& line : failed) ADD_FAILURE() << label << ": " << line;
}

// `pavo --help` (or -h) prints what the program is and how to start it, and
// ends with 0: no window on the display, nothing written in the home.
TEST(ProgramHelp, PrintsItsHelpAndOpensNoWindow) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        testing_support::TempDir scratch;
        const fs::path home = scratch.path() / "home";
        fs::create_directories(home);
        testing_support::XvfbDisplay own(/*always_own=*/true);
        const auto run = testing_support::run_process(
            {.argv = {(fs::path(PAVO_BIN_DIR) / "pavo").string(), flag},
             .env = {{"HOME", home.string()}, {"DISPLAY", own.display()}, {"XDG_DATA_HOME", std::nullopt}}},
            {}, 30s);
        EXPECT_EQ(run.status.code, 0) << run.err;
        EXPECT_NE(run.out.find("用法：pavo"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("--help"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find((home / ".local" / "share" / "Pavo").string()), std::string::npos)
            << "the help names the data folder: " << run.out;
        EXPECT_TRUE(fs::is_empty(home)) << "the help wrote in the home";
        EXPECT_TRUE(read_display(own.display(), scratch.path()).titles.empty());
    }
}

// A later start over a window that cannot answer (stopped) does not end as
// if the window came forward: once its patience is spent it says, in a
// window of its own, that the open window did not answer, naming its
// process, and ends with 1. The window, let go on, is asked again and comes.
// (A stopped child is still ended with the test: its group is killed.)
TEST(HungWindow, ALaterStartSaysTheWindowDidNotAnswer) {
    testing_support::TempDir scratch;
    const fs::path home = scratch.path() / "home";
    fs::create_directories(home);
    testing_support::XvfbDisplay own(/*always_own=*/true);
    const testing_support::ChildOptions start{
        .argv = {(fs::path(PAVO_BIN_DIR) / "pavo").string()},
        .env = {{"HOME", home.string()}, {"DISPLAY", own.display()}, {"XDG_DATA_HOME", std::nullopt}}};
    testing_support::ChildProcess first(start);
    const auto limit = std::chrono::steady_clock::now() + 90s;
    while (!main_window_up(read_display(own.display(), scratch.path())) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(main_window_up(read_display(own.display(), scratch.path()))) << first.stderr_text();
    ::kill(first.pid(), SIGSTOP);
    testing_support::ChildProcess later(start);
    Shown shown;
    while (!start_notice_up(shown) && later.running() && std::chrono::steady_clock::now() < limit + 60s) {
        std::this_thread::sleep_for(500ms);
        // The stopped window's program answers nothing: only the later start is read.
        shown = read_display(own.display(), scratch.path(), "tk #2");
    }
    ASSERT_TRUE(start_notice_up(shown)) << "the later start ended without saying: " << later.stderr_text();
    EXPECT_NE(shown.all().find("没有应答"), std::string::npos) << shown.all();
    EXPECT_NE(shown.all().find("进程 " + std::to_string(first.pid())), std::string::npos) << shown.all();
    ASSERT_GE(shown.ok.x, 0);
    close_as_the_user(later, shown, own.display(), scratch.path(), "tk #2");
    const std::optional<testing_support::ExitStatus> ended = later.wait(30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->code, 1);
    // Going again (it comes forward for the request it had taken, over where
    // the notice was), the window answers the next start, which ends with 0.
    ::kill(first.pid(), SIGCONT);
    const auto again = testing_support::run_process(start, {}, 60s);
    EXPECT_EQ(again.status.code, 0) << again.err;
    EXPECT_TRUE(first.running());
}
