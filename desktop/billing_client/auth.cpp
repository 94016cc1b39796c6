#include "billing_client/auth.h"

#include "billing_client/codex_home.h"
#include "billing_client/local_data.h"
#include "billing_client/settings.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_base/errors.h"
#include "pavo_base/file_error.h"
#include "pavo_security/secret_store.h"
#include "platform/secret_protection.h"

#include <mutex>

namespace fs = std::filesystem;

namespace billing_client {

using pavo_base::Dict;
using pavo_base::Value;

namespace {

std::mutex session_mutex;
Dict& session_record() {
    static Dict record;
    return record;
}

Dict shallow_copy(const Dict& d) {
    Dict copy;
    copy.update(d);
    return copy;
}

} // namespace

fs::path auth_file() {
    return data_paths().auth / "auth.json";
}
fs::path logged_out_marker() {
    return data_paths().auth / "logged-out";
}
fs::path legacy_auth_file() {
    return legacy_account_home() / "auth.json";
}

namespace detail {
void set_session_auth(const Dict& record) {
    Dict copy = shallow_copy(record);
    std::lock_guard lock(session_mutex);
    session_record() = copy;
}
} // namespace detail

namespace {
// The login as stored for every process of the user: auth.json and the
// secret store (or the legacy file).
Dict load_stored_auth();
} // namespace

Dict load_auth() {
    {
        std::lock_guard lock(session_mutex);
        const Dict& session = session_record();
        if (pavo_base::truthy(session.get("access_token"))) return shallow_copy(session);
    }
    return load_stored_auth();
}

std::string unstored_access_token() {
    std::string token;
    {
        std::lock_guard lock(session_mutex);
        token = std::string(pavo_base::strip(pavo_base::text_form(session_record().get("access_token"))));
    }
    if (token.empty()) return {};
    const std::string stored(pavo_base::strip(pavo_base::text_form(load_stored_auth().get("access_token"))));
    return stored == token ? std::string() : token;
}

void adopt_session_token(std::string_view token) {
    const std::string trimmed(pavo_base::strip(token));
    detail::set_session_auth(trimmed.empty() ? Dict() : Dict{{"access_token", trimmed}});
}

namespace {
// A stored login is a few hundred bytes.
constexpr std::size_t kMaxAuthFile = 1u << 20;

// Whether anything stands at `path` (a link that leads nowhere too).
bool there(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found ||
           (ec && ec != std::errc::no_such_file_or_directory);
}

Dict load_stored_auth() {
    if (fs::exists(logged_out_marker())) return Dict();
    fs::path source = there(auth_file()) ? auth_file() : legacy_auth_file();
    if (!fs::exists(source)) return Dict();
    try {
        // A record that cannot be read or is damaged is left as it is
        // (stored_login_problem says why; the next sign-in keeps it aside).
        auto bytes = pavo_base::read_file_bytes(source, kMaxAuthFile);
        if (!bytes) return Dict();
        auto parsed = pavo_base::parse_json(*bytes);
        if (!parsed || !parsed->is_dict()) return Dict();
        Dict record = parsed->as_dict();
        auto plain = record.pop("access_token");
        std::string token(pavo_base::strip(plain ? pavo_base::text_form(*plain) : std::string()));
        if (!token.empty()) {
            // A token kept in clear is moved into the secret store.
            local_data::save_secret(AUTH_TOKEN_REFERENCE, token);
            record.set("access_token_ref", AUTH_TOKEN_REFERENCE);
            try {
                write_auth_metadata(record);
            } catch (const fs::filesystem_error&) {
                // The token is in the store already; the next read retries the rewrite.
            }
        }
        std::string reference(pavo_base::strip(pavo_base::text_form(record.get("access_token_ref"))));
        if (!reference.empty() && local_data::has_secret(reference))
            record.set("access_token", local_data::load_secret(reference));
        return record;
    } catch (const std::exception&) {
        pavo_base::drop_error(std::current_exception(), "a login whose token cannot be read counts as signed out");
        // A login whose token cannot be read counts as signed out.
        return Dict();
    }
}
} // namespace

void save_auth(const Dict& data) {
    detail::set_session_auth(data);
    Dict metadata = shallow_copy(data);
    auto plain = metadata.pop("access_token");
    std::string token(pavo_base::strip(plain ? pavo_base::text_form(*plain) : std::string()));
    if (!token.empty()) {
        local_data::save_secret(AUTH_TOKEN_REFERENCE, token);
        metadata.set("access_token_ref", AUTH_TOKEN_REFERENCE);
    }
    write_auth_metadata(metadata);
    std::error_code ec;
    fs::remove(logged_out_marker(), ec);
}

void write_auth_metadata(const Dict& data) {
    // A record that cannot be read or is damaged is kept aside whole before
    // the new one goes in.
    if (there(auth_file())) {
        const auto bytes = pavo_base::read_file_bytes(auth_file(), kMaxAuthFile);
        const bool usable = bytes && [&] {
            const auto parsed = pavo_base::parse_json(*bytes);
            return parsed && parsed->is_dict();
        }();
        if (!usable) {
            const auto aside = pavo_base::set_aside(auth_file(), bytes ? &*bytes : nullptr);
            if (!aside) pavo_base::throw_file_error(auth_file(), aside.error(), pavo_base::FileAccess::write);
        }
    }
    pavo_data::atomic_json(auth_file(), Value(data));
}

std::string stored_login_problem() {
    if (fs::exists(logged_out_marker())) return {};
    const fs::path file = auth_file();
    if (!there(file)) return {};
    auto bytes = pavo_base::read_file_bytes(file, kMaxAuthFile);
    if (!bytes)
        return pavo_base::file_error_text(file, bytes.error(), pavo_base::FileAccess::read) +
               "已按未登录处理：请重新登录。";
    auto parsed = pavo_base::parse_json(*bytes);
    if (!parsed || !parsed->is_dict())
        return "保存的登录信息 " + file.string() + " 已损坏，已按未登录处理。请重新登录；登录前原文件会另存一份。";
    const std::string reference(pavo_base::strip(pavo_base::text_form(parsed->get("access_token_ref"))));
    if (reference.empty() || !local_data::has_secret(reference)) return {};
    try {
        (void)local_data::load_secret(reference);
        return {};
    } catch (const std::exception& e) {
        if (const auto aside = platform::damaged_key_kept_aside())
            return platform::SecretKeyDamaged(platform::secret_key_file(), *aside).what();
        return pavo_security::secret_store_error_text(e);
    }
}

void clear_auth() {
    detail::set_session_auth(Dict());
    try {
        local_data::delete_secret(AUTH_TOKEN_REFERENCE);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "signing out goes on: the marker below keeps the account signed out");
    }
    try {
        pavo_base::atomic_write_file(logged_out_marker(), "1");
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "signing out goes on: the stored login is removed below");
    }
    std::exception_ptr delete_failure;
    try {
        if (fs::exists(auth_file())) fs::remove(auth_file());
    } catch (...) {
        delete_failure = std::current_exception();
    }
    // The gateway key goes whatever happened to auth.json: a signed-out user's
    // agents must not keep spending from the account.
    wipe_managed_codex_credentials();
    if (delete_failure) std::rethrow_exception(delete_failure);
}

std::string current_access_token() {
    return std::string(pavo_base::strip(pavo_base::text_form(load_auth().get("access_token"))));
}

} // namespace billing_client
