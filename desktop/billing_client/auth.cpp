#include "billing_client/auth.h"

#include "billing_client/codex_home.h"
#include "billing_client/local_data.h"
#include "billing_client/settings.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_base/errors.h"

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
Dict load_stored_auth() {
    if (fs::exists(logged_out_marker())) return Dict();
    fs::path source = fs::exists(auth_file()) ? auth_file() : legacy_auth_file();
    if (!fs::exists(source)) return Dict();
    try {
        auto bytes = pavo_base::read_file_bytes(source);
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
    pavo_data::atomic_json(auth_file(), Value(data));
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
