// The user's own Agnes key, shared by the Agnes chat, image and video models.
//
// The key lives only in the secret store under AGNES_API_KEY_REFERENCE and is
// refused to everybody unless a user is signed in to the program's account. A
// new key is checked against the service's model list, which costs nothing.
#pragma once

#include <string>
#include <string_view>

#include "pavo_base/errors.h"

namespace pavo_runtime::core {

inline constexpr std::string_view AGNES_API_KEY_REFERENCE = "agnes.china.api_key";
inline constexpr std::string_view AGNES_CHAT_MODEL = "agnes-3.0-flash";
inline constexpr std::string_view AGNES_IMAGE_MODEL = "agnes-image-2.5-flash";
inline constexpr std::string_view AGNES_VIDEO_MODEL = "agnes-video-2.5-flash";

// The service's built-in host; outside a packaged build a test may point
// PAVO_AGNES_HOST (an origin such as "https://agnes.example") at its own.
// AGNES_BASE_URL is "<host>/v1", the video poll URL "<host>/agnesapi".
std::string agnes_base_url();
std::string agnes_video_poll_url();

// Every failure of this module; its text is shown unchanged.
class AgnesConfigurationError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

bool pavo_logged_in() noexcept;
void require_pavo_login();
bool has_agnes_api_key() noexcept;
std::string get_agnes_api_key(bool require_login = true);
void validate_agnes_api_key(std::string_view value, int timeout = 20);
void save_agnes_api_key(std::string_view value, bool validate = true);
// The key, base URL and model an agent's direct model route uses. The key is
// a secret: it goes only into the files and environments meant for it.
struct ModelCredentials {
    std::string api_key;
    std::string base_url;
    std::string model;
    bool operator==(const ModelCredentials&) const = default;
};

// The user's Agnes key, the Agnes base URL and the trimmed model.
ModelCredentials agnes_credentials(std::string_view model);

} // namespace pavo_runtime::core
