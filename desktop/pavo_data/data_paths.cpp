#include "pavo_data/data_paths.h"

#include "pavo_base/file_error.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "platform/user_folders.h"

namespace fs = std::filesystem;
namespace pb = pavo_base;

namespace pavo_data {

fs::path local_appdata() {
    return platform::local_app_data();
}

PavoDataPaths PavoDataPaths::defaults() {
    return at(local_appdata() / "Pavo");
}

PavoDataPaths PavoDataPaths::at(const fs::path& root) {
    return PavoDataPaths{
        .root = root,
        .projects = root / "projects",
        .documents = root / "documents",
        .artifacts = root / "artifacts",
        .secrets = root / "secrets",
        .runtimes = root / "runtimes",
        .backups = root / "backups",
        .settings = root / "settings",
        .agent_sessions = root / "agent-sessions",
        .data = root / "data",
        .skills = root / "skills",
        .auth = root / "auth",
        .updates = root / "updates",
        .logs = root / "logs",
        .codex_home = root / "codex-home",
        .skill_repos = root / "skill-repos",
    };
}

void PavoDataPaths::ensure() const {
    // The folders that hold what the conversations said, or keys: the
    // agents' own stores, logs and rollouts are written inside with whatever
    // modes the agents choose, so the folder itself keeps every other user
    // out, whatever the umask. One that others can reach (made by an older
    // version, or under a wide umask) is narrowed; one of another owner is
    // left to its owner.
    const fs::path* const private_folders[] = {&secrets,   &runtimes, &agent_sessions, &codex_home, &data,
                                               &documents, &auth,     &logs,           &backups};
    for (const fs::path* folder :
         {&projects, &documents, &artifacts, &secrets, &runtimes, &backups, &settings, &agent_sessions, &data, &skills,
          &auth, &updates, &logs, &codex_home, &skill_repos}) {
        fs::create_directories(*folder);
        if (std::ranges::find(private_folders, folder) == std::end(private_folders)) continue;
        struct stat st {};
        if (::stat(folder->c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
            ::chmod(folder->c_str(), 0700);
    }
}

void atomic_json(const fs::path& target, const pb::Value& payload) {
    pb::atomic_write_file(target, pb::to_json(payload, pb::kJsonIndent2Crlf));
}

std::optional<std::string> canonical_uuid(std::string_view text) {
    std::string s(text);
    for (std::string_view drop : {"urn:", "uuid:"}) {
        for (std::size_t at; (at = s.find(drop)) != std::string::npos;) s.erase(at, drop.size());
    }
    std::string_view v = s;
    while (!v.empty() && (v.front() == '{' || v.front() == '}')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '{' || v.back() == '}')) v.remove_suffix(1);
    std::string hex;
    for (char c : v) {
        if (c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (hex.size() != 32) return std::nullopt;
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                       hex.substr(20));
}

namespace {

// The id file is some eighty bytes: one far larger is no id file.
constexpr std::size_t kMaxDeviceFile = 64u << 10;

std::optional<std::string> stored_id(const std::string& bytes) {
    auto doc = pb::parse_json(bytes); // a byte-order mark, bad UTF-8 or bad JSON: no id
    if (!doc || !doc->is_dict()) return std::nullopt;
    const pb::Value id = doc->get("device_id");
    const std::string text = pb::truthy(id) ? pb::to_str(id) : std::string();
    return canonical_uuid(pb::strip(text));
}

std::string new_uuid4() {
    unsigned char b[16];
    for (std::size_t got = 0; got < sizeof b;) {
        const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fs::filesystem_error("no random source", std::error_code(errno, std::generic_category()));
        }
        got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    std::string hex;
    for (unsigned char c : b) hex += fmt::format("{:02x}", c);
    return *canonical_uuid(hex);
}

} // namespace

std::string get_or_create_device_id(const std::optional<PavoDataPaths>& paths, std::optional<fs::path>* kept_aside) {
    const PavoDataPaths p = paths ? *paths : PavoDataPaths::defaults();
    p.ensure();
    const fs::path file = p.device_id_file();
    const auto bytes = pb::read_file_bytes(file, kMaxDeviceFile);
    if (bytes)
        if (auto stored = stored_id(*bytes)) return *stored;
    struct stat st {};
    if (bytes || ::lstat(file.c_str(), &st) == 0 || errno != ENOENT) {
        // Something stands there that gives no id: it is kept before the new
        // id goes in, or, when it cannot be, left as it is.
        const pb::FileProblem problem = bytes ? pb::FileProblem::other : pb::classify_file_error(file, bytes.error());
        if (problem == pb::FileProblem::not_a_file) pb::throw_file_error(file, bytes.error(), pb::FileAccess::read);
        const auto aside = pb::set_aside(file, bytes ? &*bytes : nullptr);
        if (!aside) pb::throw_file_error(file, aside.error(), pb::FileAccess::write);
        if (kept_aside) *kept_aside = *aside;
    }
    std::string id = new_uuid4();
    atomic_json(p.device_id_file(),
                pb::Dict{{"device_id", id}, {"created_at", static_cast<std::int64_t>(std::time(nullptr))}});
    return id;
}

} // namespace pavo_data
