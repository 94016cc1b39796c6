/*
 * Holds the agent catalog, the folders the installers use, and the small file, digest and version
 * helpers they share. The folder paths are derived from the data root, and the manifest path from
 * the agents folder. Whether an agent is installed is decided in one place,
 * read_installed_manifest; the yes/no check and the list of installed agents both go through it,
 * so they follow the disk at the time of the call. Writers that replace a JSON file go through
 * write_json_atomic, while the version helpers work on text alone and touch no file.
 */
#include "pavo_runtime/installs/agents/install_layout.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_base/small_digest.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::installs::agents {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;

// Built once on first use and never changed, so the references returned here and the pointers from
// find_agent_spec stay valid while the program runs. The order of the entries is also the order of
// installed_optional_agents.
const std::vector<AgentSpec>& agent_specs() {
    static const std::vector<AgentSpec> specs{
        // What npm fetches for OpenCode on x86-64 Linux: the package and both
        // of its native builds (the regular and the baseline one), 151 MB
        // (MiB, as the install dialog counts) for opencode-ai 1.19.5.
        {"opencode", "OpenCode", "约 150 MB", "面向软件开发的智能代码 Agent，支持项目分析、编码与调试。"},
        {"hermes", "Hermes", "约 300 MB+", "面向复杂任务的智能 Agent，支持研究、规划与多步骤执行。"},
    };
    return specs;
}

const AgentSpec* find_agent_spec(std::string_view agent_id) {
    for (const AgentSpec& s : agent_specs())
        if (s.agent_id == agent_id) return &s;
    return nullptr;
}

// The local static is set by the first call, and the language makes that safe across threads. A
// data root that changes later is not picked up.
const fs::path& agents_root() {
    static const fs::path root = pavo_runtime::core::pavo_data_root() / "agents";
    return root;
}
const fs::path& agent_data_root() {
    return pavo_runtime::core::agent_data_root();
}
const fs::path& downloads_root() {
    static const fs::path root = pavo_runtime::core::pavo_data_root() / "downloads";
    return root;
}
const fs::path& agent_tools_root() {
    static const fs::path root = pavo_runtime::core::pavo_data_root() / "tools";
    return root;
}
const fs::path& node_runtime_root() {
    static const fs::path root = agent_tools_root() / "node";
    return root;
}
const fs::path& agent_install_logs_root() {
    static const fs::path root = pavo_runtime::core::pavo_data_root() / "logs" / "agent-installs";
    return root;
}

// Folders that already exist are accepted, so this can run before each install; a folder that
// cannot be made throws.
void ensure_agent_directories() {
    for (const fs::path* p : {&agents_root(), &agent_data_root(), &downloads_root(), &agent_tools_root()})
        fs::create_directories(*p);
}

void write_json_atomic(const fs::path& path, const Dict& data) {
    // Serialised before any file is touched.
    const std::string text = pavo_base::to_json(Value(data), pavo_base::kJsonIndent2);
    // The write below is told not to create parents, so it is done here. A bare file name has no
    // parent, and create_directories would be handed an empty path.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // Readable by all, as the manifests and logs always were.
    constexpr auto readable =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    pavo_base::atomic_write_file(path, text, {.mode = readable, .create_parents = false});
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// The regular-file test is needed too: on a folder, X_OK means it may be searched, so access alone
// would accept folders.
bool is_program(const fs::path& p) {
    return is_file(p) && ::access(p.c_str(), X_OK) == 0;
}

std::vector<std::pair<std::string, std::string>> xdg_folders_in(const fs::path& folder) {
    return {{"XDG_CONFIG_HOME", (folder / "config").string()},
            {"XDG_DATA_HOME", (folder / "data").string()},
            {"XDG_CACHE_HOME", (folder / "cache").string()},
            {"XDG_STATE_HOME", (folder / "state").string()}};
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// The handle and the digest context are owned by smart pointers, so the throws below release them.
std::string sha256_file(const fs::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw InstallError("无法读取文件：" + path.string());
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), n);
        // A short read means the end or an error, and ferror tells which; without it, a failed
        // read would yield the digest of a partial file. A file of exactly 1 MiB fills the first
        // read and ends on a second one of 0 bytes.
        if (n < buffer.size()) {
            if (std::ferror(file.get())) throw InstallError("无法读取文件：" + path.string());
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return pavo_base::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

fs::path current_manifest_path(std::string_view agent_id) {
    return agents_root() / std::string(agent_id) / "current.json";
}

// The truthiness test comes first so that null or false gives an empty string, not its written
// form; callers can then use empty() as their test for absence.
std::string member_text(const Dict& d, std::string_view key) {
    const Value v = d.get(key);
    return pavo_base::truthy(v) ? pavo_base::text_form(v) : std::string();
}

std::optional<Dict> read_installed_manifest(std::string_view agent_id) {
    try {
        const fs::path file = current_manifest_path(agent_id);
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) return std::nullopt;
        auto bytes = pavo_base::read_file_bytes(file);
        if (!bytes) return std::nullopt;
        // Strict: invalid UTF-8 and a leading byte-order mark both fail.
        auto parsed = pavo_base::parse_json(*bytes);
        if (!parsed || !parsed->is_dict()) return std::nullopt;
        Dict manifest = parsed->as_dict();
        const std::string dir = member_text(manifest, "install_dir");
        // An agent whose folder or program was deleted by hand counts as not installed, even
        // though its manifest still parses. The error code keeps a failed lookup from throwing;
        // the false result is enough.
        if (dir.empty() || !fs::is_directory(dir, ec)) return std::nullopt;
        const std::string exe = member_text(manifest, "executable");
        if (exe.empty() || !fs::is_regular_file(exe, ec)) return std::nullopt;
        return manifest;
    } catch (...) {
        // Not installed: the manifest's reader never fails.
        pavo_base::drop_error(std::current_exception(), "an unreadable manifest means not installed");
        return std::nullopt;
    }
}

bool is_agent_installed(std::string_view agent_id) {
    return read_installed_manifest(agent_id).has_value();
}

std::vector<std::string> installed_optional_agents() {
    std::vector<std::string> out;
    for (const AgentSpec& s : agent_specs())
        if (is_agent_installed(s.agent_id)) out.push_back(s.agent_id);
    return out;
}

// "v1.2 (beta)" becomes "v1.2-beta-" in the loop, as the space and the bracket form one run, and
// then "v1.2-beta". Trimming dots as well means ".." cannot come out as a folder name: nothing is
// left of it, so the result is "latest".
std::string safe_version(std::string_view value) {
    std::string_view text = pavo_base::strip(value.empty() ? std::string_view("latest") : value);
    std::string out;
    bool in_run = false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        // A hyphen from the input is an allowed character and ends the run, so "a -b" gives
        // "a--b": just the replaced runs collapse.
        if (ok) {
            out += c;
            in_run = false;
        } else if (!in_run) {
            out += '-';
            in_run = true;
        }
    }
    std::string trimmed(pavo_base::strip_chars(out, ".-"));
    return trimmed.empty() ? "latest" : trimmed;
}

// "v1.19.5" gives 1, 19, 5. Letters and punctuation merely separate the runs, and text without
// digits gives an empty list.
std::vector<unsigned long long> version_numbers(std::string_view value) {
    // Every run of decimal digits, of any script ("١٢" is 12), read by value.
    std::vector<unsigned long long> out;
    bool in_run = false;
    for (std::size_t i = 0; i < value.size();) {
        // Moves i past the whole character, which is why the loop header has no increment.
        const char32_t cp = pavo_base::decode_utf8(value, i);
        if (u_charType(static_cast<UChar32>(cp)) != U_DECIMAL_DIGIT_NUMBER) {
            in_run = false;
            continue;
        }
        if (!in_run) out.push_back(0);
        in_run = true;
        out.back() = out.back() * 10 + static_cast<unsigned>(u_charDigitValue(static_cast<UChar32>(cp)));
    }
    return out;
}

// Compared as numbers, "1.9" is older than "1.10", which plain text order would reverse.
bool is_newer_version(std::string_view installed, std::string_view latest) {
    auto current = version_numbers(installed);
    auto target = version_numbers(latest);
    // Without this, a label with no digits would be padded to zeros and any real version would
    // look newer than it.
    if (current.empty() || target.empty()) return false;
    const std::size_t n = std::max(current.size(), target.size());
    // Padding makes "1.2" and "1.2.0" equal; unpadded, the shorter list would sort as older and
    // offer an update that is none.
    current.resize(n, 0);
    target.resize(n, 0);
    return current < target;
}

// Four random bytes make the 8 hex digits. A failure of the generator throws, so unset bytes are
// never used as a name.
std::string random_hex8() {
    unsigned char raw[4];
    if (RAND_bytes(raw, sizeof raw) != 1) throw InstallError("无法生成随机标识。");
    return pavo_base::hex_encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
}

// Taken from the wall clock, so it can jump when the system time is set; it suits timestamps, not
// measuring durations.
long long unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace pavo_runtime::installs::agents
