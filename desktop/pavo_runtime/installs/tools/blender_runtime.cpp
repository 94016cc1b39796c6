/*
 * Puts a private uv and the blender-mcp server under the program's data folder and tells whether
 * they are there. Control runs through install: it returns early when the manifest and both
 * programs are present, otherwise it fetches uv, creates the folders uv is pointed at, lets uv
 * install the server and writes the manifest. The steps share one BlenderRuntimePaths value, so
 * the places given to uv through its environment are the ones looked at afterwards. Errors leave
 * as exceptions, and one thrown before the manifest step means that no manifest is written in that
 * run.
 */
#include "pavo_runtime/installs/tools/blender_runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/temporary_folder.h"
#include "pavo_base/text.h"
#include "pavo_runtime/bridge/brindle_folders.h"
#include "pavo_runtime/installs/tools/archive_entries.h"
#include "pavo_runtime/installs/tools/child_run.h"
#include "pavo_runtime/installs/tools/fetch.h"
#include "pavo_runtime/installs/tools/tool_settings.h"
#include "pavo_update/file_digest.h"

extern char** environ;

namespace fs = std::filesystem;

namespace pavo_runtime::installs::tools::blender_runtime {
namespace {

using pavo_base::RuntimeError;

// Invalid UTF-8 sequences become U+FFFD.
std::string to_valid_utf8(std::string_view bytes) {
    // Text that is already valid is copied whole; the loop below runs just for broken input.
    if (pavo_base::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the expected length: 0xC3 >> 5 is 6, so two bytes. A continuation
        // byte or an impossible lead gives 0 and is replaced alone.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length test comes first, so a sequence cut off at the end is not taken as whole.
        // After a bad sequence only one byte is skipped: E4 BD 41 gives two U+FFFD and then "A",
        // so the good letter is kept.
        if (len > 0 && i + len <= bytes.size() && pavo_base::is_valid_utf8(bytes.substr(i, len))) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

// An empty callback is allowed. Whatever the callback throws passes through to the caller, which
// install_tool relies on to stop uv.
void notify(const Progress& progress, const std::string& message) {
    if (progress) progress(message);
}

void download_uv(const BlenderRuntimePaths& paths, const Progress& progress) {
    std::error_code ec;
    // A uv already in place is kept, so a run that failed in a later step goes on without a second
    // download.
    if (fs::is_regular_file(paths.uv_executable, ec)) return;
    // The digest is read before any network traffic, so a missing setting ends the step with
    // nothing fetched or written.
    const std::string digest = installs::tools::tool_settings().uv_archive_sha256;
    if (digest.empty())
        throw RuntimeError("未配置 uv 压缩包的 SHA-256 校验值（tool_installers.json 的 uv_archive_sha256），"
                           "为保护程序安全，已停止下载。");
    notify(progress, "正在下载 Blender MCP 所需的官方 uv 运行时…");
    std::string body;
    try {
        // The body is held in memory, which is why it has an upper bound; passing it is turned
        // into an error the user can read.
        body = installs::tools::fetch(
            {uv_archive_url(),
             {{"User-Agent", "Pavo-Blender-MCP-Installer/1.0"}, {"Accept", "application/octet-stream"}},
             90,
             MAX_UV_ARCHIVE_BYTES});
    } catch (const installs::tools::TooLargeError&) {
        throw pavo_base::ArgumentError("uv 下载超过 Pavo 安全大小限制");
    }
    if (body.empty()) throw pavo_base::ArgumentError("uv 下载内容为空");
    // Only the configured digest is lowercased, so a setting in capitals works as long as
    // bytes_sha256 gives lowercase hex. The check stands before the first write: nothing is
    // unpacked from a body that fails it.
    if (pavo_update::bytes_sha256(body) != pavo_base::lower(digest))
        throw pavo_base::ArgumentError("uv 下载内容的 SHA-256 与配置不一致，已停止安装。");
    fs::create_directories(paths.uv_dir);
    // The archive reader wants a path, so the checked body goes through a temporary file that is
    // needed only until the entries are in memory.
    const pavo_base::TemporaryFolder temp("pavo-uv-");
    pavo_base::atomic_write_file(temp.path() / "uv.tar.gz", body);
    auto entries = installs::tools::read_named_entries(temp.path() / "uv.tar.gz", {"uv", "uvx"});
    for (const char* name : {"uv", "uvx"}) {
        auto it = entries.find(name);
        // A name that was not found as a regular file has no key in the map, so a missing program
        // shows up here.
        if (it == entries.end()) throw ToolFileMissing(std::string("官方 uv 压缩包缺少 ") + name);
        // Mode 0755: the owner may write, everyone may read and run. Without the execute bits
        // start_child could not run uv.
        pavo_base::atomic_write_file(paths.uv_dir / name, it->second,
                                     {.mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec});
    }
}

// Runs uv in a process group of its own, its output and errors merged into
// one pipe read line by line.
void install_tool(const BlenderRuntimePaths& paths, const Progress& progress) {
    notify(progress, "正在安装隔离的 Blender MCP 服务…");
    int pipe_fds[2];
    // O_CLOEXEC keeps both ends out of unrelated programs started meanwhile. A stray copy of the
    // write end would keep the read loop below from seeing the end of the output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    installs::tools::Child child;
    try {
        // --force lets uv replace a blender-mcp left by an earlier, unfinished run. On a failed
        // start both pipe ends are closed here, since no later code gets to do it.
        child = installs::tools::start_child(
            {{paths.uv_executable.string(), "tool", "install", "--python", "3.11", "--force", "blender-mcp"},
             tool_environment(paths),
             paths.root,
             pipe_fds[1]});
    } catch (...) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        throw;
    }
    ::close(pipe_fds[1]);
    // `pending` holds the bytes after the last line break; `last` holds the latest non-empty line,
    // which becomes the error text if uv fails.
    std::string last, pending;
    auto take_line = [&](std::string_view line) {
        std::string text(pavo_base::strip(line));
        if (text.empty()) return;
        last = text;
        notify(progress, text);
    };
    char buffer[8192];
    ssize_t n = 0;
    try {
        // read gives 0 once the last write end is closed, which is why the parent gave up its own
        // copy above; with it open this loop would never end.
        while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t cut = 0;
            while ((cut = pending.find_first_of("\r\n")) != std::string::npos) {
                // "\r\n" is skipped as one break. When a read ends between the two, "\r" is cut
                // alone and the "\n" of the next read makes an empty line, which take_line drops.
                size_t skip = (pending[cut] == '\r' && cut + 1 < pending.size() && pending[cut + 1] == '\n') ? 2 : 1;
                // Decoding waits for a whole line, so a character split across two reads is joined
                // again before it is checked.
                take_line(to_valid_utf8(pending.substr(0, cut)));
                pending.erase(0, cut + skip);
            }
        }
        // Output may end without a line break; what is left counts as the final line.
        take_line(to_valid_utf8(pending));
    } catch (...) {
        // A failing progress report stops uv and its children too.
        installs::tools::stop_child(child);
        ::close(pipe_fds[0]);
        throw;
    }
    ::close(pipe_fds[0]);
    // A child that yields no exit code counts as 255 and so takes the failure path.
    auto code = static_cast<unsigned>(installs::tools::wait_child(child, 0).value_or(255));
    if (code != 0) throw RuntimeError(last.empty() ? "Blender MCP 安装失败，退出码 " + std::to_string(code) : last);
    std::error_code ec;
    // An exit code of 0 is not enough: is_ready looks for this very file, so its absence has to
    // stop the manifest from being written.
    if (!fs::is_regular_file(paths.server_executable, ec)) throw ToolFileMissing("uv 已结束，但没有生成 blender-mcp");
}

void write_manifest(const BlenderRuntimePaths& paths) {
    // is_ready reads "installed" and "package" back; a change to either value here must be made
    // there too, or each install call would do the work again.
    pavo_base::Dict manifest{
        {"schema_version", 1},
        {"installed", true},
        {"package", "blender-mcp"},
        {"uv_version", std::string(UV_VERSION)},
        {"command", paths.server_executable.string()},
        {"manual_requirement", "在 Blender 中安装并启用 addon.py，然后启动 BlenderMCP socket server。"}};
    // No parent folders are made here, because install has already created the root.
    pavo_base::atomic_write_file(paths.manifest, pavo_base::to_json(manifest, pavo_base::kJsonIndent2),
                                 {.create_parents = false});
}

} // namespace

std::string uv_archive_url() {
    // No slash is added after the base, so the setting has to end in one: "B/" gives
    // "B/0.11.30/uv-x86_64-unknown-linux-gnu.tar.gz".
    return installs::tools::tool_settings().uv_release_base + std::string(UV_VERSION) + "/" + std::string(UV_ARCHIVE);
}

BlenderRuntimePaths runtime_paths() {
    // bin/blender-mcp is not written by this code: uv puts it there because bin is passed as
    // UV_TOOL_BIN_DIR. Renaming one without the other makes the check after the uv run fail.
    fs::path root = pavo_runtime::bridge::get_pavo_data_dir() / "runtimes" / "blender-mcp";
    return BlenderRuntimePaths{root,
                               root / "uv",
                               root / "uv" / "uv",
                               root / "tool",
                               root / "bin",
                               root / "bin" / "blender-mcp",
                               root / "python",
                               root / "cache",
                               root / "manifest.json"};
}

// The manifest alone does not decide: if uv or the server was deleted since, the answer is false
// and install runs again. An unreadable, unparsable or non-object manifest also reads as not
// ready.
bool is_ready(const BlenderRuntimePaths& paths) {
    auto bytes = pavo_base::read_file_bytes(paths.manifest);
    if (!bytes) return false;
    auto parsed = pavo_base::parse_json(*bytes);
    if (!parsed || !parsed->is_dict()) return false;
    const pavo_base::Value* installed = parsed->as_dict().find("installed");
    const pavo_base::Value* package = parsed->as_dict().find("package");
    if (!installed || !installed->is_bool() || !installed->as_bool()) return false;
    if (!package || !package->is_string() || package->as_string() != "blender-mcp") return false;
    std::error_code ec;
    return fs::is_regular_file(paths.uv_executable, ec) && fs::is_regular_file(paths.server_executable, ec);
}

std::map<std::string, std::string> tool_environment(const BlenderRuntimePaths& paths) {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        size_t eq = kv.find('=');
        // The cut is at the first "=", so "A=b=c" gives A the value "b=c".
        if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    // Set after the copy, so these folders win over UV_ values inherited from the user's shell and
    // uv stays inside the runtime folder.
    env["UV_TOOL_DIR"] = paths.tool_dir.string();
    env["UV_TOOL_BIN_DIR"] = paths.bin_dir.string();
    env["UV_PYTHON_INSTALL_DIR"] = paths.python_dir.string();
    env["UV_CACHE_DIR"] = paths.cache_dir.string();
    env["UV_NO_MODIFY_PATH"] = "1";
    // Progress bars would redraw one line over and over, and each redraw would reach the user as a
    // message.
    env["UV_NO_PROGRESS"] = "1";
    return env;
}

BlenderRuntimePaths install(const Progress& progress) {
    BlenderRuntimePaths paths = runtime_paths();
    fs::create_directories(paths.root);
    if (is_ready(paths)) {
        notify(progress, "Blender MCP 伴随工具已安装。");
        return paths;
    }
    download_uv(paths, progress);
    // uv itself and its folder come from download_uv; these four are the folders named in the
    // child environment.
    for (const fs::path& p : {paths.tool_dir, paths.bin_dir, paths.python_dir, paths.cache_dir})
        fs::create_directories(p);
    install_tool(paths, progress);
    write_manifest(paths);
    notify(progress, "Blender MCP 工具已就绪；Blender 插件仍需手动启用。");
    return paths;
}

} // namespace pavo_runtime::installs::tools::blender_runtime
