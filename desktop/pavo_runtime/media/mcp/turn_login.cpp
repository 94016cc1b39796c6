/*
 * Passes a login that is not stored from the window to the media tools, and from there to a
 * worker. `hand_over_turn_login` writes it with the turn's id into a file beside the context file,
 * and `adopt_turn_login` reads that file before a generation. `worker_login_entry` and
 * `adopt_worker_login` carry it on through an environment variable. A map guarded by a mutex
 * remembers which file was written for which turn, so that the withdraw functions can remove it
 * when the login is no longer wanted.
 */
#include "pavo_runtime/media/mcp/turn_login.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include "billing_client/auth.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/mcp/paths.h"

namespace pavo_runtime::media::mcp {

namespace fs = std::filesystem;
using pavo_base::Dict;

namespace {

std::mutex& written_lock() {
    static std::mutex m;
    return m;
}

// The files this process wrote, by the turn they were written for.
std::map<std::string, fs::path>& written() {
    static std::map<std::string, fs::path> files;
    return files;
}

// The file's record, read without following a link and only from a regular
// file that belongs to this user alone; none otherwise.
std::optional<Dict> read_login(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    struct stat st {};
    // The checks use the open descriptor, so they apply to the very file that is read. Mode 0600
    // passes, as 0600 & 077 is 0; 0644 leaves 044 and is refused. A refused file leaves `bytes`
    // empty, which is no JSON, and so ends as no record.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
        st.st_size < 64 * 1024) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    auto parsed = pavo_base::parse_json(bytes);
    if (!parsed || !parsed->is_dict()) return std::nullopt;
    return parsed->as_dict();
}

std::string text_at(const Dict& record, const char* key) {
    return std::string(pavo_base::strip(pavo_base::text_form(record.get(key))));
}

// Removes `file` when it still holds the login written for `turn_id`.
void remove_for(const fs::path& file, const std::string& turn_id) {
    const auto record = read_login(file);
    // Turns with the same context path share one file. If t2 has overwritten the login of t1,
    // withdrawing t1 finds the id t2 and leaves the file in place. A file that gives no record is
    // removed as well.
    if (record && text_at(*record, "turn_id") != turn_id) return;
    std::error_code ec;
    fs::remove(file, ec);
}

} // namespace

fs::path turn_login_file(const fs::path& context) {
    fs::path file = context;
    file += ".login";
    return file;
}

fs::path turn_login_file() {
    return turn_login_file(context_file());
}

void hand_over_turn_login(const fs::path& context, const std::string& turn_id) {
    const fs::path file = turn_login_file(context);
    const std::string token = billing_client::unstored_access_token();
    // With nothing to hand over, a file left by an earlier turn must go too, or its login would be
    // adopted for this one.
    if (token.empty()) {
        std::error_code ec;
        fs::remove(file, ec);
        return;
    }
    pavo_base::atomic_write_file(
        file, pavo_base::to_json(pavo_base::Value(Dict{{"turn_id", turn_id}, {"access_token", token}})),
        {.secret = true});
    std::lock_guard lock(written_lock());
    written()[turn_id] = file;
}

void withdraw_turn_login(const std::string& turn_id) {
    fs::path file;
    {
        // The lock covers only the map; the file is read and removed after it is released. A turn
        // with no entry, or one already withdrawn, is a no-op.
        std::lock_guard lock(written_lock());
        auto it = written().find(turn_id);
        if (it == written().end()) return;
        file = it->second;
        written().erase(it);
    }
    remove_for(file, turn_id);
}

void withdraw_turn_logins() {
    std::map<std::string, fs::path> files;
    {
        std::lock_guard lock(written_lock());
        // The swap empties the map in one step, so a later withdrawal of one of these turns finds
        // nothing to do.
        files.swap(written());
    }
    for (const auto& [turn, file] : files) remove_for(file, turn);
}

void adopt_turn_login() {
    // Read afresh at every call: the file goes when the turn ends, and a
    // login handed for an earlier turn is no longer this one's.
    const auto record = read_login(turn_login_file());
    static std::mutex adopted_lock;
    static bool adopted = false;
    std::lock_guard lock(adopted_lock);
    const std::string token = record ? text_at(*record, "access_token") : std::string();
    if (!token.empty()) {
        billing_client::adopt_session_token(token);
        // Remembers that the session token came from a turn file. Only then does a later call
        // without a login clear it; a token adopted by `adopt_worker_login` does not set this flag
        // and is left alone.
        adopted = true;
    } else if (adopted) {
        billing_client::adopt_session_token("");
        adopted = false;
    }
}

std::optional<std::pair<std::string, std::string>> worker_login_entry() {
    std::string token = billing_client::unstored_access_token();
    if (token.empty()) return std::nullopt;
    return std::make_pair(std::string(WORKER_LOGIN_VARIABLE), std::move(token));
}

void adopt_worker_login() {
    const std::string name(WORKER_LOGIN_VARIABLE);
    const char* value = std::getenv(name.c_str());
    if (!value) return;
    // Copied before the variable is unset, since `value` points into the environment. Unsetting it
    // keeps the login from being inherited by processes started later.
    const std::string token(pavo_base::strip(value));
    ::unsetenv(name.c_str());
    if (!token.empty()) billing_client::adopt_session_token(token);
}

} // namespace pavo_runtime::media::mcp
