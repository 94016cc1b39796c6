/*
 * Edits the installed Hermes api_server.py so that its Runs endpoint also streams reasoning
 * deltas, and leaves an already bridged source alone. The install folder is checked first, then
 * the edit is worked out as pure text from exact anchors, and an anchor that does not match throws
 * before anything is written. Under a folder lock the source is read again, backed up and written
 * to a temporary file. The install's own Python must compile that file before it replaces the
 * target, and a target that then fails to compile is restored from the backup.
 */
#include "pavo_runtime/hermes/hermes_runtime_compat.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/core/agent_values.h"
#include "pavo_runtime/installs/agents/install_layout.h"

namespace pavo_runtime::hermes {
using namespace pavo_runtime::core;

namespace fs = std::filesystem;
using pavo_base::Dict;

namespace hermes_runtime_compat {

namespace {

// Lines of the reasoning callback inserted before the Runs handler's first status write.
constexpr std::string_view kReasoningCallback = "        def _reasoning_cb(delta: Optional[str]) -> None:\n"
                                                "            if not delta:\n"
                                                "                return\n"
                                                "            try:\n"
                                                "                loop.call_soon_threadsafe(q.put_nowait, {\n"
                                                "                    \"event\": \"reasoning.delta\",\n"
                                                "                    \"run_id\": run_id,\n"
                                                "                    \"timestamp\": time.time(),\n"
                                                "                    \"delta\": delta,\n"
                                                "                })\n"
                                                "            except Exception:\n"
                                                "                pass\n"
                                                "\n";

// One replacement: old_text must match the source byte for byte, indentation and line breaks
// included, and new_text repeats it with a line added. label serves only the error messages.
struct Fragment {
    std::string_view label;
    std::string_view old_text;
    std::string_view new_text;
};

// The new parameter defaults to None, so callers of the method that do not pass it keep working.
constexpr Fragment kSignature = {"callback signature",
                                 "        stream_delta_callback=None,\n        tool_progress_callback=None,",
                                 "        stream_delta_callback=None,\n        reasoning_callback=None,\n"
                                 "        tool_progress_callback=None,"};
// This and the next fragment cover two ways of writing the same wiring, as keyword arguments or as
// dict entries. bridge_source applies just one of them.
constexpr Fragment kDirectWiring = {
    "AIAgent callback wiring",
    "            stream_delta_callback=stream_delta_callback,\n            "
    "tool_progress_callback=tool_progress_callback,",
    "            stream_delta_callback=stream_delta_callback,\n            reasoning_callback=reasoning_callback,\n"
    "            tool_progress_callback=tool_progress_callback,"};
constexpr Fragment kMappingWiring = {"AIAgent callback mapping wiring",
                                     "            \"stream_delta_callback\": stream_delta_callback,\n"
                                     "            \"tool_progress_callback\": tool_progress_callback,",
                                     "            \"stream_delta_callback\": stream_delta_callback,\n"
                                     "            \"reasoning_callback\": reasoning_callback,\n"
                                     "            \"tool_progress_callback\": tool_progress_callback,"};

// Anchors in the Runs handler. Their leading spaces are part of the match, so the same words at a
// shallower depth do not count.
constexpr std::string_view kCreationCall = "                agent = self._create_agent(";
constexpr std::string_view kTextCallback = "        def _text_cb(delta: Optional[str]) -> None:";
constexpr std::string_view kStatusWrite = "        self._set_run_status(";
// Has no leading spaces, unlike the anchors above, because its indentation is taken from the
// source.
constexpr std::string_view kRunsToken = "stream_delta_callback=_text_cb,";

std::size_t count_of(std::string_view text, std::string_view part) {
    // An empty part would be found at the same position again and again, and the loop would never
    // end.
    if (part.empty()) return 0;
    std::size_t n = 0;
    for (std::size_t pos = text.find(part); pos != std::string_view::npos; pos = text.find(part, pos + part.size()))
        ++n;
    return n;
}

// [start, end) of the method block of `function_name`, or npos.
std::pair<std::size_t, std::size_t> method_block(std::string_view text, std::string_view function_name) {
    // The opening parenthesis keeps a method whose name merely begins with function_name from
    // matching.
    const std::string start_marker = "    def " + std::string(function_name) + "(";
    const std::size_t start = text.find(start_marker);
    if (start == std::string_view::npos) return {std::string_view::npos, std::string_view::npos};
    // The block stops at the newline before the next "def" of the same depth, or at the end of the
    // text for the last method.
    std::size_t end = text.find("\n    def ", start + start_marker.size());
    if (end == std::string_view::npos) end = text.size();
    return {start, end};
}

// The last occurrence of `part` that ends at or before `limit`.
std::size_t last_ending_by(std::string_view text, std::string_view part, std::size_t limit) {
    // Guards the unsigned subtraction below. With limit 10 and a part of 4 characters, the latest
    // start allowed is 6, so the match ends at 10 at most.
    if (limit < part.size()) return std::string_view::npos;
    return text.rfind(part, limit - part.size());
}

void copy_with_times(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::status(from).permissions());
    // The time is set last because writing the contents would renew it.
    fs::last_write_time(to, fs::last_write_time(from));
}

// Holds an exclusive flock on the target's folder itself for its lifetime, so
// that no lock file is left beside the source.
class FolderLock {
public:
    explicit FolderLock(const fs::path& path) {
        // O_CLOEXEC matters because Python is started while the lock is held: an inherited
        // descriptor would share the lock and could keep it after this process closes its own.
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
        // Blocks until the current holder lets go. An interrupting signal just repeats the wait.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // errno is saved before close can change it. The close is done by hand because the
                // destructor does not run for an object whose constructor throws.
                const int err = errno;
                ::close(fd_);
                throw std::system_error(err, std::generic_category(), "cannot lock " + path.string());
            }
        }
    }
    ~FolderLock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    // A copy would unlock and close the same descriptor a second time.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace

// Returns the install folder with symbolic links resolved, so that assert_pavo_owned compares real
// locations. An empty install_dir stands for the current folder.
fs::path install_root(const Dict& manifest) {
    const std::string dir = agent_values::id_text(manifest.get("install_dir"));
    std::error_code ec;
    if (!fs::is_directory(dir.empty() ? fs::path(".") : fs::path(dir), ec))
        throw HermesCompatibilityError("Hermes install directory is missing: " + dir);
    return fs::canonical(dir.empty() ? fs::path(".") : fs::path(dir));
}

// Compares whole path components, so a sibling such as "hermes2" is refused although its text
// begins with "hermes". The expected folder itself passes, as does anything below it.
void assert_pavo_owned(const fs::path& root) {
    const fs::path expected = fs::weakly_canonical(pavo_runtime::installs::agents::agents_root() / "hermes");
    auto r = root.begin();
    for (auto e = expected.begin(); e != expected.end(); ++e, ++r) {
        // The end test comes first because root may be shorter than the expected path, and its end
        // must not be read.
        if (r == root.end() || *r != *e)
            throw HermesCompatibilityError(
                "Refusing to modify a Hermes runtime outside Pavo's isolated agents directory.");
    }
}

// Replaces old_text inside one method and returns a new string. It insists on exactly one match
// there, since none or several would leave the right place in doubt; matches in other methods do
// not matter.
std::string replace_in_function(const std::string& text, std::string_view function_name, std::string_view old_text,
                                std::string_view new_text, std::string_view label) {
    const auto [start, end] = method_block(text, function_name);
    if (start == std::string_view::npos)
        throw HermesCompatibilityError("Hermes source is missing " + std::string(function_name) + "().");
    const std::string_view block = std::string_view(text).substr(start, end - start);
    const std::size_t count = count_of(block, old_text);
    if (count != 1)
        throw HermesCompatibilityError("Hermes reasoning bridge could not find one stable " + std::string(label) +
                                       " marker in " + std::string(function_name) + "() (found " +
                                       std::to_string(count) + ").");
    // The find result is relative to the block, so start is added back: a method at 100 with a
    // match at 20 gives 120.
    const std::size_t at = start + block.find(old_text);
    std::string out = text.substr(0, at);
    out += new_text;
    out += text.substr(at + old_text.size());
    return out;
}

// Returns the text and whether it was changed, without touching any file. The caller can therefore
// use it both to ask whether an edit is needed and to make it. It expects LF line ends, as the
// anchors contain "\n".
std::pair<std::string, bool> bridge_source(const std::string& source) {
    // A source that already emits reasoning events and wires the callback needs no edit, even
    // without the marker. Both strings must be there; one alone does not count.
    if (source.find("\"event\": \"reasoning.delta\"") != std::string::npos &&
        source.find("reasoning_callback=_reasoning_cb") != std::string::npos)
        return {source, false};
    if (source.find(BRIDGE_MARKER) != std::string::npos) return {source, false};

    std::string text =
        replace_in_function(source, "_create_agent", kSignature.old_text, kSignature.new_text, kSignature.label);
    {
        // The method is located again because the signature edit has made the text longer. It is
        // surely found, as the replacement above would have thrown otherwise.
        const std::size_t start = text.find("    def _create_agent(");
        std::size_t end = start == std::string::npos ? std::string::npos : text.find("\n    def ", start + 1);
        if (end == std::string::npos) end = text.size();
        const std::string_view block = std::string_view(text).substr(start, end - start);
        // Picks the form this source uses, with keyword arguments taking precedence if both occur.
        // replace_in_function then still checks that the chosen one is unique.
        const Fragment* wiring = nullptr;
        if (block.find(kDirectWiring.old_text) != std::string_view::npos) wiring = &kDirectWiring;
        else if (block.find(kMappingWiring.old_text) != std::string_view::npos) wiring = &kMappingWiring;
        if (!wiring)
            throw HermesCompatibilityError(
                "Hermes reasoning bridge could not find stable AIAgent callback wiring in _create_agent().");
        text = replace_in_function(text, "_create_agent", wiring->old_text, wiring->new_text, wiring->label);
    }
    if (count_of(text, kRunsToken) != 1)
        throw HermesCompatibilityError("Hermes reasoning bridge could not find one Runs callback wiring marker.");
    const std::size_t token = text.find(kRunsToken);
    // The guard keeps token - 1 from wrapping around when the token is at the very start of the
    // text.
    const std::size_t line_feed = token == 0 ? std::string::npos : text.rfind('\n', token - 1);
    const std::size_t line_start = line_feed == std::string::npos ? 0 : line_feed + 1;
    // Whatever precedes the token on its line is reused for the neighbouring lines, so 20 spaces
    // in the source give 20 spaces in the inserted line. If code stands before the token, that
    // code must also begin the next line for the match, which normally ends in the adjacency
    // error.
    const std::string indent = text.substr(line_start, token - line_start);
    const std::string old_wiring =
        indent + std::string(kRunsToken) + "\n" + indent + "tool_progress_callback=event_cb,";
    const std::size_t wiring_at = text.find(old_wiring);
    if (wiring_at == std::string::npos)
        throw HermesCompatibilityError("Hermes Runs callback lines no longer have the expected adjacency.");
    // Searching backwards from the wiring finds the creation call nearest above it, not an earlier
    // one elsewhere in the file. The same is then done for _text_cb, starting from that call.
    const std::size_t creation = last_ending_by(text, kCreationCall, wiring_at);
    if (creation == std::string::npos)
        throw HermesCompatibilityError("Hermes Runs endpoint is missing its AIAgent creation call.");
    const std::size_t text_cb = last_ending_by(text, kTextCallback, creation);
    if (text_cb == std::string::npos) throw HermesCompatibilityError("Hermes Runs endpoint is missing _text_cb().");
    const std::size_t status = text.find(kStatusWrite, text_cb);
    // The status write must lie wholly between _text_cb and the creation call. The callback is
    // inserted there, so it is defined before the call that passes it.
    if (status == std::string::npos || status + kStatusWrite.size() > creation)
        throw HermesCompatibilityError("Hermes Runs endpoint is missing its initial status write.");

    text.insert(status, kReasoningCallback);
    // The insertion above has moved everything after it, so the old wiring_at no longer holds and
    // the lines are looked up again. They are still unique, because the inserted callback does not
    // contain the token.
    const std::size_t wiring_now = text.find(old_wiring);
    text.replace(wiring_now, old_wiring.size(),
                 indent + std::string(kRunsToken) + "\n" + indent + "reasoning_callback=_reasoning_cb,\n" + indent +
                     "tool_progress_callback=event_cb,");
    const std::string marker(BRIDGE_MARKER);
    // With a module docstring at the top, the marker goes after its closing quotes, so the
    // docstring stays first in the file. The search begins at 3 to step over the opening quotes;
    // with no closing quotes found, the marker goes on the first line.
    if (text.starts_with("\"\"\"")) {
        if (const std::size_t close = text.find("\"\"\"", 3); close != std::string::npos) {
            text.insert(close + 3, "\n" + marker);
            return {text, true};
        }
    }
    return {marker + "\n" + text, true};
}

fs::path install_python(const fs::path& root) {
    return root / "venv" / "bin" / "python";
}

// Returns an empty string when the file compiles, and otherwise a text that says why not. A
// missing interpreter and a timeout count as failures too, so a source that could not be checked
// is not accepted.
std::string compile_error(const fs::path& python, const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(python, ec)) return "Hermes Python interpreter is missing: " + python.string();
    // Compile only: -I keeps the user's site and variables out, -B writes no cache.
    static constexpr const char* kCheck =
        "import sys\n"
        "path = sys.argv[1]\n"
        "try:\n"
        "    compile(open(path, 'rb').read(), path, 'exec', dont_inherit=True)\n"
        "except SyntaxError as error:\n"
        "    sys.stderr.write('%s: %s (%s, line %s)' % (type(error).__name__, error.msg, error.filename, "
        "error.lineno))\n"
        "    sys.exit(1)\n"
        "except Exception as error:\n"
        "    sys.stderr.write('%s: %s' % (type(error).__name__, error))\n"
        "    sys.exit(1)\n";
    StdioPipes pipes;
    SpawnOptions options;
    // The file path travels as an argument and is not spliced into the script, so quotes or spaces
    // in it need no escaping.
    options.argv = {python.string(), "-I", "-B", "-c", kCheck, file.string()};
    options.pipes = &pipes;
    std::shared_ptr<OwnedProcess> child = OwnedProcess::spawn(options);
    ::close(pipes.stdin_fd);
    ::close(pipes.stdout_fd);
    std::string error_text;
    char buffer[4096];
    // stderr is drained to its end before the wait, because a child blocked on a full pipe would
    // never exit.
    for (;;) {
        const ssize_t n = ::read(pipes.stderr_fd, buffer, sizeof buffer);
        if (n > 0) {
            // Reading goes on past the cap and only the storing stops. The last append may start
            // at 65535 bytes, so at most 65535 + 4096 = 69631 are kept.
            if (error_text.size() < (1u << 16)) error_text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(pipes.stderr_fd);
    int code = -1;
    try {
        // The 30 seconds begin only after stderr has closed, not when the child starts.
        code = child->wait(30.0);
    } catch (const ProcessTimeout&) {
        terminate_owned_process(child);
        return "Python compile check did not finish.";
    }
    if (code == 0) return {};
    const std::string trimmed(pavo_base::strip(error_text));
    // A failure without output still needs a text, since an empty result would be read as success.
    return trimmed.empty() ? "Python exited with " + std::to_string(code) : trimmed;
}

} // namespace hermes_runtime_compat

// Returns whether the source was changed, along with its path and the marker; the backup path is
// added only after a change. Failures are thrown, and no edited text reaches the target before it
// has compiled once.
Dict ensure_hermes_reasoning_bridge(const Dict& manifest) {
    using namespace hermes_runtime_compat;
    const fs::path root = install_root(manifest);
    // Comes before the source is read or anything is written, so an install elsewhere is left
    // untouched.
    assert_pavo_owned(root);
    const fs::path folder = root / "gateway" / "platforms";
    const fs::path target = folder / "api_server.py";
    std::error_code ec;
    if (!fs::is_regular_file(target, ec))
        throw HermesCompatibilityError("Hermes API server source is missing: " + target.string());
    const fs::path backup = folder / ("api_server.py" + std::string(BACKUP_SUFFIX));
    const Dict unchanged{{"changed", false}, {"path", target.string()}, {"marker", std::string(BRIDGE_MARKER)}};

    // Used once before the lock and once under it. Bytes that are not valid UTF-8 are refused
    // rather than edited.
    auto read_source = [&target] {
        auto bytes = pavo_base::read_file_bytes(target);
        if (!bytes) throw std::system_error(bytes.error(), "cannot read " + target.string());
        if (!pavo_base::is_valid_utf8(*bytes))
            throw pavo_base::RuntimeError("'utf-8' codec can't decode " + target.string());
        return std::move(*bytes);
    };
    // A bridged source is told by one read: nothing is written.
    if (!bridge_source(pavo_base::lf_newlines(read_source())).second) return unchanged;

    // Two conversations may start Hermes at once: one edit at a time per install,
    // on the source as it stands once the lock is held.
    FolderLock lock(folder);
    // Another process may have bridged the file while this one waited for the lock, so the earlier
    // read is not relied on. In that case the second call to bridge_source reports no change.
    const std::string bytes = read_source();
    // The raw bytes are kept for the comparison with the backup, while the edit works on LF line
    // ends, which the written file then has throughout.
    auto [text, changed] = bridge_source(pavo_base::lf_newlines(bytes));
    if (!changed) return unchanged;

    // The target is upstream here (no marker): a backup of an older version is
    // refreshed, so a roll-back never puts an earlier version's source back.
    const auto old_backup = pavo_base::read_file_bytes(backup);
    if (!old_backup || *old_backup != bytes) copy_with_times(target, backup);

    static std::atomic<unsigned> counter{0};
    // The process id separates processes and the counter separates calls within one. The file sits
    // in the target's own folder, so the later rename stays on one file system and replaces the
    // target in a single step.
    const fs::path temp =
        folder / ("api_server.py.pavo-tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)));
    pavo_base::atomic_write_file(
        temp, text,
        {.mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
         .create_parents = false});
    const fs::path python = install_python(root);
    // The target has not been touched at this point, so a failure only costs the temporary file.
    // An error while removing it goes into ec, so the syntax error is still the one reported.
    if (const std::string error = compile_error(python, temp); !error.empty()) {
        fs::remove(temp, ec);
        throw HermesCompatibilityError("Hermes reasoning bridge failed syntax validation: " + error);
    }
    fs::rename(temp, target);
    if (const std::string error = compile_error(python, target); !error.empty()) {
        // The backup matches the bytes read under the lock, as it was refreshed above if it
        // differed, so this brings back the source as it stood before the edit.
        copy_with_times(backup, target);
        throw HermesCompatibilityError("Hermes reasoning bridge was rolled back: " + error);
    }
    return Dict{{"changed", true},
                {"path", target.string()},
                {"backup", backup.string()},
                {"marker", std::string(BRIDGE_MARKER)}};
}

} // namespace pavo_runtime::hermes
