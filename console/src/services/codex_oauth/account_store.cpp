/*
 * Keeps the Codex OAuth accounts in one JSON file in the app configuration folder and serves
 * queries and changes on them. No copy stays in memory between calls: the overview and the two
 * account changes each load the file afresh. A change edits that loaded copy and hands it to save,
 * which settles the default account and swaps the whole file in by rename. Clearing skips this
 * path and deletes the file.
 */
#include "services/codex_oauth/account_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <spdlog/spdlog.h>

#include "core/auth_records.h"
#include "json/record.h"
#include "settings/config.h"

namespace brindle::services::codex_oauth {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFile = "codex_oauth_auth.json";

fs::path store_path() {
    return config::get_app_config_dir() / kFile;
}

CoreError io_error(const std::string& message) {
    return CoreError::message("IO 错误: " + message);
}
CoreError not_found(const std::string& id) {
    return CoreError::message("账号不存在: " + id);
}

// The stored accounts; a missing, unreadable or unparsable file gives none.
CodexOAuthStore load() {
    const fs::path path = store_path();
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that exists but cannot be opened ends here, with failbit set and eofbit not. The
    // stream carries no error code of its own, so the log shows a fixed EIO.
    if (!in.good() && !in.eof()) {
        spdlog::warn("[CodexOAuth] 加载存储失败: IO 错误: {}", CoreError::io_text({EIO, std::system_category()}));
        return {};
    }
    auto store = json::from_text<CodexOAuthStore>(text);
    if (!store) {
        spdlog::warn("[CodexOAuth] 加载存储失败: 解析错误: {}", store.error().to_string());
        return {};
    }
    return std::move(*store);
}

// Greatest authenticated_at; on a tie the smallest id.
std::optional<std::string> fallback_account(const CodexOAuthStore& s) {
    // Both pointers refer into `s.accounts`; the id is copied out on return. With b at 200, a at
    // 200 and c at 100 the result is a.
    const CodexAccountData* best = nullptr;
    const std::string* best_id = nullptr;
    for (const auto& [id, a] : s.accounts) {
        if (!best || a.authenticated_at > best->authenticated_at ||
            (a.authenticated_at == best->authenticated_at && id < *best_id)) {
            best = &a;
            best_id = &id;
        }
    }
    return best_id ? std::optional<std::string>(*best_id) : std::nullopt;
}

// A stored default that names no present account counts as unset. The result is empty only when
// there are no accounts.
std::optional<std::string> effective_default(const CodexOAuthStore& s) {
    if (s.default_account_id && s.accounts.contains(*s.default_account_id)) return s.default_account_id;
    return fallback_account(s);
}

// Written whole through a fresh owner-only file in the same folder, then
// renamed over the store.
error::Status save(CodexOAuthStore s) {
    s.version = 1;
    // Settled on each write, so the file never names a default that is not among its accounts.
    s.default_account_id = effective_default(s);
    const std::string text = json::to_pretty_text(s);
    const fs::path path = store_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(io_error(CoreError::io_text(ec)));
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Rename cannot cross filesystems, hence the store's own folder. The clock value makes the
    // name fresh, and O_EXCL below makes a clash fail instead of writing into an existing file.
    const fs::path temp =
        path.parent_path() / (std::string(kFile) + ".tmp." + std::to_string(std::max<long long>(nanos, 0)));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(io_error(CoreError::io_text({errno, std::system_category()})));
    std::size_t done = 0;
    // One write may take only part of the text: of 5000 bytes, if 4096 go first, the next call
    // asks for the remaining 904.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Copied first because close and unlink may overwrite errno.
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return std::unexpected(io_error(CoreError::io_text({err, std::system_category()})));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Readers see either the old store or the complete new one.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(io_error(CoreError::io_text({err, std::system_category()})));
    }
    return {};
}

} // namespace

AccountOverview account_overview() {
    const CodexOAuthStore s = load();
    AccountOverview out;
    out.default_account_id = effective_default(s);
    out.signed_in = !s.accounts.empty();
    for (const auto& [id, a] : s.accounts)
        out.accounts.push_back({id, a.email ? *a.email : "ChatGPT (" + id + ")", std::nullopt, a.authenticated_at});
    const auto& def = out.default_account_id;
    std::sort(out.accounts.begin(), out.accounts.end(), [&](const AccountSummary& x, const AccountSummary& y) {
        // The default account sorts first, then the latest sign-in, then the login in ascending
        // order.
        const bool dx = def && x.id == *def, dy = def && y.id == *def;
        if (dx != dy) return dx;
        if (x.authenticated_at != y.authenticated_at) return x.authenticated_at > y.authenticated_at;
        return x.login < y.login;
    });
    return out;
}

error::Status set_default_account(const std::string& id) {
    CodexOAuthStore s = load();
    if (!s.accounts.contains(id)) return std::unexpected(not_found(id));
    s.default_account_id = id;
    return save(std::move(s));
}

error::Status remove_account(const std::string& id) {
    CodexOAuthStore s = load();
    if (!s.accounts.erase(id)) return std::unexpected(not_found(id));
    // With a (100, default), b (300) and c (200), removing a makes b the default; removing c
    // leaves a.
    if (s.default_account_id == id) s.default_account_id = fallback_account(s);
    return save(std::move(s));
}

error::Status clear_all() {
    std::error_code ec;
    const fs::path path = store_path();
    if (!fs::exists(path, ec)) return {};
    // False without an error means the file vanished after the check above, which counts as
    // success.
    if (!fs::remove(path, ec) && ec) return std::unexpected(io_error(CoreError::io_text(ec)));
    return {};
}

} // namespace brindle::services::codex_oauth
