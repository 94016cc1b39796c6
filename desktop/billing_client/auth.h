// The stored login.
//
// A login lives in the in-memory session record (for this process) and, when
// remembered, in auth/auth.json (metadata, no token) with the token in the
// secret store under AUTH_TOKEN_REFERENCE. The marker auth/logged-out records an
// explicit sign-out, so no stored or legacy login comes back after it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "pavo_base/value.h"

namespace billing_client {

inline constexpr std::string_view AUTH_TOKEN_REFERENCE = "pavo.account.access_token";

std::filesystem::path auth_file();         // <data>/auth/auth.json
std::filesystem::path logged_out_marker(); // <data>/auth/logged-out
std::filesystem::path legacy_auth_file();  // ~/.quillmoor/auth.json

// The login record (a copy): empty when nobody is signed in. A plain token found
// in a stored file is moved into the secret store. Never throws for missing,
// unreadable or malformed stored data.
pavo_base::Dict load_auth();

// Keeps `data` as the session record and stores it: the token in the secret
// store, the rest in auth.json; removes the logged-out marker. Errors reach the
// caller (the session record is already replaced then).
void save_auth(const pavo_base::Dict& data);

// Signs out: forgets the session, deletes the stored token and auth.json,
// writes the logged-out marker and deletes the gateway key from every Codex
// home the program made. A failure to delete auth.json is thrown after all of
// that is done.
void clear_auth();

// Writes `data` as auth.json (through auth.json.tmp). A file there that
// cannot be read or does not parse is first kept aside whole.
void write_auth_metadata(const pavo_base::Dict& data);

// Why a stored login was not taken up, in Chinese, naming the file and what
// to do (sign in again): auth.json unreadable or damaged (left as it is
// until the next sign-in keeps it aside), or a token whose key was damaged
// and moved aside. Empty when there is nothing to say (signed in, never
// signed in, or signed out).
std::string stored_login_problem();

// The signed-in user's access token as text, trimmed; empty when signed out.
std::string current_access_token();

// The signed-in user's token when this process alone holds it (a sign-in
// without keeping the login, or a login handed to a helper process): other
// processes cannot read it from the stored login. Empty when signed out or
// when the stored login holds this same token.
std::string unstored_access_token();

// Makes `token` (trimmed) this process's login for as long as it runs, stored
// nowhere: a helper process given the window's login. Empty forgets it.
void adopt_session_token(std::string_view token);

namespace detail {
// Replaces the session record (a login for this process only).
void set_session_auth(const pavo_base::Dict& record);
} // namespace detail

} // namespace billing_client
