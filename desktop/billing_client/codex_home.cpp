#include "billing_client/codex_home.h"

#include "billing_client/local_data.h"
#include "pavo_base/environment.h"
#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "platform/user_folders.h"

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;

namespace billing_client {

namespace {

fs::path expand_home(const std::string& text) {
    if (text == "~") return platform::home_dir();
    if (text.starts_with("~/")) return platform::home_dir() / text.substr(2);
    return text;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
    auto normal = [](const fs::path& p) {
        std::error_code ignored;
        fs::path n = fs::weakly_canonical(p, ignored).lexically_normal();
        if (!n.has_filename() && n.has_parent_path()) n = n.parent_path(); // "dir/" is "dir"
        return n;
    };
    return normal(a) == normal(b);
}

CodexHomeSource& source() {
    static CodexHomeSource s;
    return s;
}

fs::path process_wide_codex_home() {
    return source().process_wide ? source().process_wide() : fs::path();
}

} // namespace

fs::path folder_override(const char* name) {
    const std::string value = pavo_base::env_trimmed(name);
    return value.empty() ? fs::path() : expand_home(value);
}

void set_codex_home_source(CodexHomeSource s) {
    source() = std::move(s);
}

bool has_codex_home_source() {
    const CodexHomeSource& s = source();
    return s.process_wide && s.wipe_bridges;
}

fs::path get_pavo_data_dir() {
    if (auto dir = pavo_base::env_trimmed("PAVO_DATA_DIR"); !dir.empty()) return expand_home(dir);
    return pavo_data::local_appdata() / "Pavo";
}

fs::path user_codex_home() {
    if (auto dir = pavo_base::env_trimmed("CODEX_HOME"); !dir.empty()) return expand_home(dir);
    return platform::home_dir() / ".codex";
}

fs::path get_pavo_codex_home() {
    // Once the window's conversation has fixed its home, that one home is
    // the program's.
    return get_pavo_codex_home(process_wide_codex_home());
}

fs::path get_pavo_codex_home(const fs::path& active_home) {
    if (!active_home.empty()) return active_home;
    if (auto dir = pavo_base::env_trimmed("PAVO_CODEX_HOME"); !dir.empty()) {
        fs::path home = expand_home(dir);
        if (!same_folder(home, user_codex_home())) return home;
    }
    return get_pavo_data_dir() / "codex-home";
}

std::vector<fs::path> managed_codex_homes() {
    std::vector<fs::path> homes;
    auto add = [&](const fs::path& p) {
        if (p.empty() || same_folder(p, user_codex_home())) return;
        for (const auto& h : homes)
            if (same_folder(h, p)) return;
        homes.push_back(p);
    };
    add(get_pavo_codex_home());
    add(get_pavo_data_dir() / "codex-home");
    add(process_wide_codex_home());
    std::error_code ec;
    for (const auto& conversations :
         {data_paths().runtimes / "conversations", get_pavo_data_dir() / "runtimes" / "conversations"}) {
        for (fs::directory_iterator it(conversations, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec)) add(it->path() / "codex-home");
        }
        ec.clear();
    }
    return homes;
}

void wipe_managed_codex_credentials() noexcept {
    try {
        for (const auto& home : managed_codex_homes()) {
            for (const char* name : {"auth.json", "config.toml"}) {
                std::error_code ec;
                fs::remove(home / name, ec);
            }
        }
        if (source().wipe_bridges) source().wipe_bridges();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "signing out goes on whatever a Codex home's state is");
    }
}

} // namespace billing_client
