// What the two sign-in managers (ChatGPT's device flow, GitHub Copilot) run the
// same way: loading and saving their account store, the default account when
// none is stored, reading a service's JSON reply, one refresh at a time per
// account, and one manager per configuration folder. A manager's error type
// has a `Kind` with `Io` and `Parse`, is built from a kind and a text, and
// shows itself with `display()`.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "json/codec.h"
#include "json/record.h"
#include "json/writer.h"
#include "services/sign_in/http.h"
#include "services/sign_in/store_file.h"

namespace brindle::services::sign_in {

// The account signed in last (ties go to the smaller id); none when empty.
template <class Account>
std::optional<std::string> latest_authenticated_account_id(const json::OrderedMap<Account>& accounts) {
    const std::string* best_id = nullptr;
    std::int64_t best_at = 0;
    for (const auto& [id, a] : accounts)
        if (!best_id || a.authenticated_at > best_at || (a.authenticated_at == best_at && id < *best_id)) {
            best_id = &id;
            best_at = a.authenticated_at;
        }
    return best_id ? std::optional<std::string>(*best_id) : std::nullopt;
}

// The stored default when it still names an account, else the account signed
// in last.
template <class Account>
std::optional<std::string> default_account_id(const std::optional<std::string>& stored,
                                              const json::OrderedMap<Account>& accounts) {
    if (stored && accounts.contains(*stored)) return stored;
    return latest_authenticated_account_id(accounts);
}

// Why a store was not loaded, as the manager's own error shows it.
enum class LoadFailure { Io, Parse };

// Reads the store at `path`: none when it is missing; when it cannot be read
// or parsed, none after `report(failure, text)`, and `unreadable` is set so the
// first save keeps the old file aside.
template <class Store, class Report>
std::optional<Store> load_store(const std::filesystem::path& path, std::atomic<bool>& unreadable, Report&& report) {
    auto text = read_store(path);
    if (text.outcome == ReadOutcome::Missing) return std::nullopt;
    if (text.outcome == ReadOutcome::Failed) {
        report(LoadFailure::Io, text.error);
        unreadable = true;
        return std::nullopt;
    }
    auto store = json::from_text<Store>(text.text);
    if (!store) {
        report(LoadFailure::Parse, store.error().to_string());
        unreadable = true;
        return std::nullopt;
    }
    return std::move(*store);
}

// `load_store` for a manager: a store that cannot be read or parsed is
// reported as a warning "<log_tag> 加载存储失败: <the manager's error>".
template <class Store, class Error>
std::optional<Store> load_store_or_warn(const std::filesystem::path& path, std::atomic<bool>& unreadable,
                                        std::string_view log_tag) {
    return load_store<Store>(path, unreadable, [&](LoadFailure failure, std::string text) {
        const auto kind = failure == LoadFailure::Io ? Error::Kind::Io : Error::Kind::Parse;
        spdlog::warn("{} 加载存储失败 ({}): {}", log_tag, path.string(), Error{kind, std::move(text)}.display());
    });
}

// The stored default (read under `default_lock`) while it still names one of
// the accounts (read under `accounts_lock`), else the account signed in last.
template <class Account>
std::optional<std::string> default_account_id(std::shared_mutex& default_lock, const std::optional<std::string>& stored,
                                              std::shared_mutex& accounts_lock,
                                              const json::OrderedMap<Account>& accounts) {
    std::optional<std::string> copy;
    {
        std::shared_lock guard(default_lock);
        copy = stored;
    }
    std::shared_lock guard(accounts_lock);
    return default_account_id(copy, accounts);
}

// A reply's body read as `T`; a body that does not parse is the manager's
// `Parse` error.
template <class T, class Error>
std::expected<T, Error> decode_reply(const Reply& reply) {
    auto parsed = json::from_bytes<T>(reply.body);
    if (!parsed) return std::unexpected(Error{Error::Kind::Parse, parsed.error().to_string()});
    return std::move(*parsed);
}

// Writes `store` in its pretty form, keeping an unreadable old file aside
// first (once). The error names the store, in the interface's language.
template <class Store>
std::expected<void, std::string> save_store(const std::filesystem::path& path, const Store& store,
                                            std::atomic<bool>& unreadable, std::string_view log_prefix) {
    const std::string text = json::to_pretty_text(store);
    if (unreadable.exchange(false))
        if (auto kept = keep_unreadable_copy(path, log_prefix); !kept) {
            unreadable = true;
            return std::unexpected(store_error_text(kept.error()));
        }
    if (auto st = write_store_atomic(path, text); !st) return std::unexpected(store_error_text(st.error()));
    return {};
}

// Saves the accounts (copied under `accounts_lock`) as a store of `version`
// whose default is `default_id()`; the number of accounts saved, or the
// operating system's text.
template <class Store, class Account>
std::expected<std::size_t, std::string> save_accounts(const std::filesystem::path& path,
                                                      std::shared_mutex& accounts_lock,
                                                      const json::OrderedMap<Account>& accounts, json::u32 version,
                                                      const std::function<std::optional<std::string>()>& default_id,
                                                      std::atomic<bool>& unreadable, std::string_view log_prefix) {
    Store store;
    {
        std::shared_lock guard(accounts_lock);
        store.accounts = accounts;
    }
    store.version = version;
    store.default_account_id = default_id();
    if (auto st = save_store(path, store, unreadable, log_prefix); !st) return std::unexpected(st.error());
    return store.accounts.size();
}

// One mutex per account, so that one refresh runs at a time for it while other
// accounts go on.
class PerAccountLocks {
public:
    std::shared_ptr<std::mutex> get(const std::string& account) {
        {
            std::shared_lock guard(lock_);
            if (auto it = by_account_.find(account); it != by_account_.end()) return it->second;
        }
        std::unique_lock guard(lock_);
        auto& slot = by_account_[account];
        if (!slot) slot = std::make_shared<std::mutex>();
        return slot;
    }
    void erase(const std::string& account) {
        std::unique_lock guard(lock_);
        by_account_.erase(account);
    }
    void clear() {
        std::unique_lock guard(lock_);
        by_account_.clear();
    }

private:
    std::shared_mutex lock_;
    std::map<std::string, std::shared_ptr<std::mutex>> by_account_;
};

// The manager of the configuration folder `dir`, created on first use and kept;
// a changed folder gets a fresh one.
template <class Manager>
std::shared_ptr<Manager> manager_for_folder(const std::filesystem::path& dir) {
    static std::shared_mutex slot_lock;
    static std::optional<std::pair<std::filesystem::path, std::shared_ptr<Manager>>> slot;
    {
        std::shared_lock guard(slot_lock);
        if (slot && slot->first == dir) return slot->second;
    }
    std::unique_lock guard(slot_lock);
    if (slot && slot->first == dir) return slot->second;
    auto manager = std::make_shared<Manager>(dir);
    slot.emplace(dir, manager);
    return manager;
}

} // namespace brindle::services::sign_in
