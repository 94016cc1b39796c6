// The agent browser's install pipeline: the release asset downloaded with a
// bound and its digest, put in place in one rename; a browser found (or
// Chrome for Testing fetched by the tool); the wrapper; "--version" and a
// short session on about:blank; the manifest last.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <ios>
#include <thread>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/temporary_folder.h"
#include "pavo_base/text.h"
#include "pavo_process/collect.h"
#include "pavo_runtime/installs/tools/browser_runtime.h"
#include "pavo_runtime/installs/tools/child_run.h"
#include "pavo_runtime/installs/tools/fetch.h"
#include "pavo_update/file_digest.h"

namespace fs = std::filesystem;

namespace pavo_runtime::installs::tools::browser_runtime {
namespace {

using pavo_base::RuntimeError;
using Clock = std::chrono::steady_clock;

constexpr const char* kSource = "https://github.com/vercel-labs/agent-browser";

// A progress report; a report that fails to be written out (the callback's
// stream error) does not stop the installation.
void notify(const Progress& progress, const std::string& message) {
    // Unlike a stream failure, any other exception from the callback leaves this function and
    // reaches the caller.
    if (!progress) return;
    try {
        progress(message);
    } catch (const std::ios_base::failure& e) {
        pavo_base::drop_error(e, "a progress line that cannot be written does not stop the install");
    }
}

// One download into `staged`, a piece at a time (one piece of the body in
// memory), checked against the release.
void download_binary(const Release& release, const fs::path& staged, const Progress& progress) {
    // O_TRUNC empties the file, so a repeated attempt never appends to an earlier one. Mode 0600
    // is enough here, as put_in_place sets the final rights on its own copy.
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + staged.string());
    // Closes the descriptor on each way out, a throw from the write callback included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::int64_t total = 0;
    bool too_large = false;
    installs::tools::fetch_stream(
        {release.url,
         {{"User-Agent", "Pavo-Agent-Browser-Installer/1.0"}, {"Accept", "application/octet-stream"}},
         60,
         0,
         524288},
        {{}, [&](std::string_view piece) {
             // Tested before writing, so the piece that would cross the bound never reaches the
             // disk. The flag lets the code after the transfer tell this stop from a body that
             // merely came up short.
             if (total + static_cast<std::int64_t>(piece.size()) > static_cast<std::int64_t>(MAX_BINARY_BYTES)) {
                 too_large = true;
                 return false;
             }
             // write may take only part of a piece: if 4 of 10 bytes go out, the next round starts
             // at offset 4 with 6 left. An interrupted call is repeated without moving on.
             for (std::size_t done = 0; done < piece.size();) {
                 const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
                 if (n < 0 && errno == EINTR) continue;
                 if (n < 0) throw std::system_error(errno, std::generic_category(), "write " + staged.string());
                 done += static_cast<std::size_t>(n);
             }
             total += static_cast<std::int64_t>(piece.size());
             // release_of has refused sizes of zero or less, so the division is defined. With a
             // size of 200, a total of 50 gives 25; a body longer than announced, say 300, gives
             // 150 and is shown as 100.
             long long percent = std::min<long long>(100, total * 100 / release.size);
             notify(progress, "下载浏览器控制组件 " + std::to_string(percent) + "%");
             return true;
         }});
    // Comes before the size comparison, which an oversized body would fail as well, with a less
    // helpful message.
    if (too_large) throw RuntimeError("agent-browser 下载超过安全大小限制");
    if (total != release.size)
        throw RuntimeError("agent-browser 下载大小不一致：" + std::to_string(total) + "/" +
                           std::to_string(release.size));
    // The descriptor is still open here, but write has no user-space buffer, so the digest covers
    // everything received.
    if (pavo_update::file_sha256(staged) != release.sha256) throw RuntimeError("agent-browser SHA-256 校验失败");
}

// Runs one agent-browser command in the runtime folder, in a process group of
// its own (a time-out stops the group, the browser it started included);
// returns its output lines joined with "\n".
std::string run(const std::vector<std::string>& command, const BrowserRuntimePaths& paths, const Progress& progress,
                int timeout_seconds, const std::optional<fs::path>& browser = {}) {
    Environment env = runtime_env(paths, browser);
    // Output goes to an unnamed file, not a pipe: nobody has to read while the command runs, so it
    // cannot block on a full pipe. The name is removed at once and the file lives as long as a
    // descriptor to it. mkostemp fills in the X's, so the string must be writable.
    std::string out_name = (fs::temp_directory_path() / "pavo-agent-browser-out-XXXXXX").string();
    int out = ::mkostemp(out_name.data(), O_CLOEXEC);
    if (out < 0) throw std::system_error(errno, std::generic_category(), "mkstemp");
    ::unlink(out_name.c_str());
    std::optional<int> code;
    try {
        // The child starts in paths.root, which install has created by way of the bin folder
        // inside it.
        code =
            installs::tools::wait_child(installs::tools::start_child({command, env, paths.root, out}), timeout_seconds);
    } catch (...) {
        ::close(out);
        throw;
    }
    // No exit code means the time ran out; the output so far is dropped and the limit is named
    // instead.
    if (!code) {
        ::close(out);
        throw RuntimeError("agent-browser 运行超时（" + std::to_string(timeout_seconds) + " 秒）");
    }
    // The child wrote through the same open file, so the shared offset stands at the end of its
    // output. Without the rewind below, the read loop would get nothing.
    std::string text;
    char buffer[8192];
    ::lseek(out, 0, SEEK_SET);
    for (ssize_t n = 0; (n = ::read(out, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(out);
    std::vector<std::string> lines;
    // Invalid UTF-8 reads as U+FFFD, so what is shown is always text.
    text = pavo_process::decode_output(text);
    for (std::string_view line : pavo_base::splitlines(text)) lines.emplace_back(line);
    // Lines are reported only after the command has ended, and blank ones are left out of the
    // reports but stay in the returned text.
    for (const std::string& line : lines)
        if (auto t = pavo_base::strip(line); !t.empty()) notify(progress, std::string(t));
    // The last line of the output serves as the reason for the failure; a command that printed
    // nothing is reported by its exit code.
    if (*code != 0) throw RuntimeError(lines.empty() ? "agent-browser 退出码 " + std::to_string(*code) : lines.back());
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
    return joined;
}

// Single quotes around a path for the shell, so that no path breaks out of it.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
    // added and a new string opened: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Builds the wrapper that starts the tool with its two variables set. The runtime folder is worked
// out from $0 at each start, while the browser path is fixed now, so another browser needs a new
// wrapper. "$@" keeps arguments with spaces whole, and exec hands the process over, so signals and
// the exit code are the tool's own.
void write_command(const BrowserRuntimePaths& paths, const fs::path& browser) {
    std::string content = "#!/bin/sh\n"
                          "AGENT_BROWSER_RUNTIME=\"$(dirname \"$0\")/..\"\n"
                          "AGENT_BROWSER_EXECUTABLE_PATH=" +
                          shell_quoted(browser.string()) +
                          "\n"
                          "export AGENT_BROWSER_RUNTIME AGENT_BROWSER_EXECUTABLE_PATH\n"
                          "exec \"$(dirname \"$0\")/agent-browser\" \"$@\"\n";
    pavo_base::atomic_write_file(paths.command, content, {.mode = fs::perms::owner_all});
}

// The staged program, once it is a Linux executable, replaces the installed
// one in a single rename from "agent-browser.new" beside it.
void put_in_place(const BrowserRuntimePaths& paths, const fs::path& staged) {
    std::string head(4, '\0');
    {
        std::ifstream in(staged, std::ios::binary);
        in.read(head.data(), 4);
        // Cut to what was really read, so a file shorter than four bytes, or one that did not
        // open, fails the comparison below.
        head.resize(static_cast<std::size_t>(in.gcount()));
    }
    // The literal is split because a hex escape takes in every hex digit that follows: in
    // "\x7fELF" the E would become part of the number.
    if (head != "\x7f"
                "ELF")
        throw RuntimeError("agent-browser Linux 文件格式校验失败");
    // The staged file may lie on another filesystem, where rename fails, so it is first copied
    // next to its target. A leftover "agent-browser.new" from an interrupted run is overwritten.
    const fs::path next = paths.bin_dir / "agent-browser.new";
    fs::copy_file(staged, next, fs::copy_options::overwrite_existing);
    // The rights are set before the rename, so the final name never stands for a file that cannot
    // be run.
    fs::permissions(next, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::rename(next, paths.executable);
}

// Looks in the home folder of this process. run() passes HOME on unchanged, so the tool's own
// "install" command sees the same one.
std::optional<fs::path> downloaded_chrome() {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    fs::path folder = fs::path(home) / ".agent-browser" / "browsers";
    std::vector<fs::path> found;
    std::error_code ec;
    // With an error code a missing folder gives an empty range instead of a throw, and the result
    // is then nullopt.
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().starts_with("chrome-") && fs::is_regular_file(e.path() / "chrome", ec))
            found.push_back(e.path() / "chrome");
    // Directory order is unspecified; sorting in descending path order makes the choice the same
    // on every call.
    std::sort(found.begin(), found.end(), std::greater<>());
    if (found.empty()) return std::nullopt;
    return found.front();
}

} // namespace

// Brings the tool, browser, wrapper and manifest up to date in that order. Each step needs the one
// before: the tool fetches the browser if none is found, the wrapper contains the browser's path,
// and the manifest is written only after a page was opened.
pavo_base::Dict install(const Progress& progress, const std::vector<fs::path>& browser_candidates) {
    BrowserRuntimePaths paths = runtime_paths();
    fs::create_directories(paths.bin_dir);
    notify(progress, "读取 agent-browser 官方 release ...");
    Release release = resolve_linux_release();
    // Stays empty when no program is there or it cannot be read. An empty text never equals a
    // 64-digit digest, so that case leads to a download.
    std::string current;
    std::error_code ec;
    if (fs::is_regular_file(paths.executable, ec)) {
        try {
            current = pavo_update::file_sha256(paths.executable);
        } catch (const fs::filesystem_error&) {
            // Gone or unreadable since the check: taken as not installed, so it is fetched again.
        }
    }
    if (current == release.sha256) {
        notify(progress, "agent-browser 已是最新版，跳过重复下载");
    } else {
        const pavo_base::TemporaryFolder staging("pavo-agent-browser-");
        const fs::path staged = staging.path() / LINUX_ASSET;
        // Three tries in all. A failure of any kind counts, a wrong size or digest included: the
        // first two report 1/3 and 2/3, the third passes its exception on. Leaving the loop by
        // break therefore means a checked file.
        for (int attempt = 1;; ++attempt) {
            try {
                download_binary(release, staged, progress);
                break;
            } catch (const std::exception& incomplete) {
                std::error_code gone;
                // The error-code form does not throw, so a failed removal cannot take the place of
                // the download's own error.
                fs::remove(staged, gone);
                if (attempt == 3) throw;
                pavo_base::drop_error(incomplete, "an incomplete download is tried again, as the user is told");
                notify(progress, "下载不完整，正在重试（" + std::to_string(attempt) + "/3）...");
            }
        }
        put_in_place(paths, staged);
    }
    std::optional<fs::path> browser = trusted_browser(browser_candidates);
    std::string source = "system";
    if (!browser) {
        notify(progress, "未检测到系统 Chrome/Edge，正在下载 Chrome for Testing ...");
        // Needs the program put in place above. No browser is passed, as none is known yet.
        run({paths.executable.string(), "install"}, paths, progress, 900);
        browser = downloaded_chrome();
        source = "downloaded";
        if (!browser) throw RuntimeError("浏览器运行环境安装完成，但没有找到可执行的 Chrome/Edge");
    }
    // Written even when the download was skipped, because the browser found this time may differ
    // from the last.
    write_command(paths, *browser);
    // Also shows that the program starts at all; its text is recorded only if the release has no
    // tag. The empty callback keeps it out of the progress reports.
    std::string version = run({paths.executable.string(), "--version"}, paths, {}, 30);
    notify(progress, "正在验证浏览器控制：" + browser->filename().string());
    // Process id and time keep the check apart from sessions already open: id 4321 at second 1000
    // gives "pavo-install-4321-1000".
    const std::string session =
        "pavo-install-" + std::to_string(::getpid()) + "-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    // The failure is held back, not thrown at once, so that the close below runs either way; an
    // open that failed halfway may have left a session behind.
    std::exception_ptr opened;
    try {
        run({paths.executable.string(), "--session", session, "open", "about:blank"}, paths, {}, 60, browser);
    } catch (...) {
        opened = std::current_exception();
    }
    try {
        run({paths.executable.string(), "--session", session, "close"}, paths, {}, 30, browser);
    } catch (const std::exception& caught) {
        // Ignored: the check's verdict is the open step's.
        pavo_base::drop_error(caught, "the check session's close has no say in the verdict");
    }
    if (opened) std::rethrow_exception(opened);
    // is_ready depends on "installed", "chrome_installed" and "browser_executable"; the two flags
    // must stay real booleans, since is_true accepts nothing else.
    pavo_base::Dict record{{"installed", true},
                           {"chrome_installed", true},
                           {"version", std::string(pavo_base::strip(release.tag.empty() ? version : release.tag))},
                           {"sha256", release.sha256},
                           {"source", kSource},
                           {"executable", paths.executable.string()},
                           {"command", paths.command.string()},
                           {"browser_executable", browser->string()},
                           {"browser_source", source},
                           {"installed_at", static_cast<long long>(std::time(nullptr))}};
    pavo_base::atomic_write_file(paths.manifest, pavo_base::to_json(record, pavo_base::kJsonIndent2),
                                 {.create_parents = false});
    notify(progress, "浏览器控制环境安装完成");
    return record;
}

} // namespace pavo_runtime::installs::tools::browser_runtime
