// What the billing client uses of the desktop foundation: the per-user data
// folders, the installation id, the secret store and the sign-in field checks.
// One small seam, so the rest of the module does not depend on how those are
// spelled, and tests can point the client at a temporary data folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace billing_client {

// The folders of the per-user data tree that the client uses.
struct ClientPaths {
    std::filesystem::path root;
    std::filesystem::path settings;
    std::filesystem::path auth;
    std::filesystem::path runtimes;
};

// The client's data paths: the default per-user tree, fixed and created
// (`ensure`) on first use; a tree that cannot be created throws then.
const ClientPaths& data_paths();
// Makes the client use the default tree of the current environment again
// (recomputed and created); for tests that point LOCALAPPDATA elsewhere.
void reload_data_paths();

namespace local_data {

std::string device_id();

void save_secret(std::string_view reference, std::string_view value);
bool has_secret(std::string_view reference);
std::string load_secret(std::string_view reference);
void delete_secret(std::string_view reference);

bool is_email(std::string_view value);
bool is_verification_code(std::string_view value);
std::pair<bool, std::string> validate_password(std::string_view password);

} // namespace local_data
} // namespace billing_client
