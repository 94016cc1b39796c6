#include "billing_client/settings.h"

#include "billing_client/local_data.h"
#include "billing_client/url.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/errors.h"
#include "pavo_base/file_error.h"
#include "pavo_base/text.h"
#include "platform/user_folders.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include <fmt/format.h>

namespace billing_client {

using pavo_base::Dict;
using pavo_base::Value;

namespace {

// A settings file is a few hundred bytes: one past a megabyte is not read.
constexpr std::size_t kMaxSettingsFile = 1u << 20;

// A value "as text": missing or false values count as empty.
std::string_view rstrip_slashes(std::string_view s) {
    while (s.ends_with('/')) s.remove_suffix(1);
    return s;
}

void save_ignoring_failure(const BillingSettings& settings) {
    try {
        save_billing_settings(settings);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "the repaired addresses still serve this call and the next read repairs them again");
    }
}

} // namespace

std::filesystem::path billing_file() {
    return data_paths().settings / "billing_settings.json";
}
std::filesystem::path legacy_account_home() {
    return platform::home_dir() / ".quillmoor";
}
std::filesystem::path legacy_billing_file() {
    return legacy_account_home() / "billing_settings.json";
}

bool is_loopback_model_url(const Value& address) {
    return is_loopback_url(pavo_base::text_form(address));
}

BillingSettings load_billing_settings() {
    BillingSettings settings;
    // Anything at the file's place, a link that leads nowhere too, is the
    // file: the older one is read only while nothing stands there.
    struct stat st {};
    const bool there = ::lstat(billing_file().c_str(), &st) == 0 || errno != ENOENT;
    const std::filesystem::path source = there ? billing_file() : legacy_billing_file();
    // A file there that cannot be read (its rights, the disk) is left alone:
    // the defaults serve the call, and the user's addresses stay in the file.
    bool unreadable = false;
    if (auto bytes = pavo_base::read_file_bytes(source, kMaxSettingsFile)) {
        if (auto parsed = pavo_base::parse_json(*bytes); parsed && parsed->is_dict()) {
            settings.file_members = parsed->as_dict();
        } else if (source == billing_file()) {
            // What the user wrote is kept before the repair below writes the defaults.
            const auto aside = pavo_base::set_aside(source, &*bytes);
            unreadable = !aside;
            settings.file_problem =
                aside ? fmt::format("{} 无法解析，原文件已另存为 {}；本次使用默认服务地址。", source.string(),
                                    aside->string())
                      : fmt::format("{} 无法解析，也无法另存；本次使用默认服务地址，文件保持原样。", source.string());
        }
    } else if (there || bytes.error() != std::errc::no_such_file_or_directory) {
        unreadable = true;
        settings.file_problem = pavo_base::file_error_text(source, bytes.error(), pavo_base::FileAccess::read) +
                                "本次使用默认服务地址，文件保持原样。";
    }
    const Dict& read = settings.file_members;
    settings.billing_api_url = pavo_base::text_form(read.get("billing_api_url"));
    settings.payment_api_url =
        read.contains("payment_api_url") ? pavo_base::text_form(read.get("payment_api_url")) : DEFAULT_PAYMENT_API_URL;
    settings.model_api_url = pavo_base::text_form(read.get("model_api_url"));

    const std::string_view billing = pavo_base::strip(settings.billing_api_url);
    const bool stale = std::find(std::begin(STALE_BILLING_API_URLS), std::end(STALE_BILLING_API_URLS), billing) !=
                       std::end(STALE_BILLING_API_URLS);
    if (billing.empty() || stale) {
        settings.billing_api_url = DEFAULT_BILLING_API_URL;
        if (!unreadable) save_ignoring_failure(settings);
    }
    const std::string_view model = rstrip_slashes(pavo_base::strip(settings.model_api_url));
    if (model.empty() || is_loopback_url(model)) {
        settings.model_api_url = DEFAULT_MODEL_API_URL;
        if (!unreadable) save_ignoring_failure(settings);
    }
    return settings;
}

void save_billing_settings(const BillingSettings& settings) {
    Dict members = settings.file_members;
    const std::pair<const char*, const std::string*> addresses[] = {
        {"billing_api_url", &settings.billing_api_url},
        {"payment_api_url", &settings.payment_api_url},
        {"model_api_url", &settings.model_api_url},
    };
    for (const auto& [key, address] : addresses) {
        const Value* stored = members.find(key);
        if (stored ? pavo_base::text_form(*stored) != *address : !address->empty()) members.set(key, *address);
    }
    pavo_base::atomic_write_file(billing_file(), pavo_base::to_json(Value(members), pavo_base::kJsonIndent2Crlf));
}

} // namespace billing_client
