#include "platform/link_opener.h"

#include <mutex>
#include <utility>

#include "pavo_process/owned_process.h"

namespace platform {

namespace {

std::mutex& opener_lock() {
    static std::mutex m;
    return m;
}

LinkOpener& current_opener() {
    static LinkOpener opener;
    return opener;
}

} // namespace

void open_with_xdg_open(const std::string& url) {
    // Detached: a slow browser start never holds the window, and the browser
    // it starts outlives us in the user's session.
    pavo_process::ProcessOptions options;
    options.argv = {"xdg-open", url};
    options.env_base = pavo_process::EnvBase::inherited;
    try {
        pavo_process::start_detached(options);
    } catch (const std::exception&) {}
}

void open_link(const std::string& url) {
    LinkOpener opener;
    {
        std::lock_guard lock(opener_lock());
        opener = current_opener();
    }
    if (opener) opener(url);
    else open_with_xdg_open(url);
}

LinkOpener set_link_opener(LinkOpener opener) {
    std::lock_guard lock(opener_lock());
    return std::exchange(current_opener(), std::move(opener));
}

} // namespace platform
