#include "platform/link_opener.h"

#include <cstdio>
#include <exception>
#include <string>

#include "pavo_process/owned_process.h"

namespace platform {

void start_link_opener(const std::string& url) {
    // Detached: a slow browser start never holds the window, and the browser
    // it starts outlives us in the user's session.
    pavo_process::ProcessOptions options;
    options.argv = {"xdg-open", url};
    options.env_base = pavo_process::EnvBase::inherited;
    pavo_process::start_detached(options);
}

void open_with_xdg_open(const std::string& url) {
    try {
        start_link_opener(url);
    } catch (const std::exception& e) {
        // The address may carry a sign-in token: the failure is told without it.
        std::fprintf(stderr, "[pavo-platform] xdg-open did not start for a link: %s\n", e.what());
    }
}

void open_link(const std::string& url) {
    open_with_xdg_open(url);
}

} // namespace platform
