/*
 * Keeps the data folders and the secret store in one immutable record, made on first use or on
 * reload, and forwards the secret, device id and field-check calls to the libraries behind it.
 * Calls that need folders or secrets fetch the current record through foundation_now each time, so
 * they follow a reload at once. The field checks need no record and create no folders.
 */
#include "billing_client/local_data.h"

#include "pavo_data/data_paths.h"
#include "pavo_security/auth_validation.h"
#include "pavo_security/secret_store.h"

#include <memory>
#include <mutex>

namespace billing_client {

namespace {

struct Foundation {
    ClientPaths paths;
    pavo_data::PavoDataPaths data;
    pavo_security::SecretStore secrets;
};

std::mutex foundation_mutex;
std::shared_ptr<const Foundation> current_foundation;

std::shared_ptr<const Foundation> make_foundation() {
    auto data = pavo_data::PavoDataPaths::defaults();
    data.ensure();
    return std::make_shared<const Foundation>(Foundation{
        {data.root, data.settings, data.auth, data.runtimes}, data, pavo_security::SecretStore(data.secrets)});
}

std::shared_ptr<const Foundation> foundation_now() {
    std::lock_guard lock(foundation_mutex);
    // The mutex is held while the record is made, so threads racing on the first call share one.
    // If making it throws, the pointer stays null and the next call tries again.
    if (!current_foundation) current_foundation = make_foundation();
    return current_foundation;
}

} // namespace

const ClientPaths& data_paths() {
    return foundation_now()->paths;
}

void reload_data_paths() {
    // Made before the lock is taken: a throw here leaves the present record in use, and readers
    // are not held up while folders are created.
    auto fresh = make_foundation();
    std::lock_guard lock(foundation_mutex);
    // Earlier records stay alive: callers may still hold references into them.
    static std::vector<std::shared_ptr<const Foundation>> retired;
    if (current_foundation) retired.push_back(current_foundation);
    current_foundation = fresh;
}

namespace local_data {

std::string device_id() {
    return pavo_data::get_or_create_device_id(foundation_now()->data);
}

void save_secret(std::string_view reference, std::string_view value) {
    foundation_now()->secrets.save_secret(reference, value);
}
bool has_secret(std::string_view reference) {
    return foundation_now()->secrets.has_secret(reference);
}
std::string load_secret(std::string_view reference) {
    return foundation_now()->secrets.load_secret(reference);
}
void delete_secret(std::string_view reference) {
    foundation_now()->secrets.delete_secret(reference);
}

bool is_email(std::string_view value) {
    return pavo_security::is_email(value);
}
bool is_verification_code(std::string_view value) {
    return pavo_security::is_verification_code(value);
}
std::pair<bool, std::string> validate_password(std::string_view password) {
    return pavo_security::validate_password(password);
}

} // namespace local_data
} // namespace billing_client
