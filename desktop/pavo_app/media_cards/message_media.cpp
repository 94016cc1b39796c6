/*
 * Reads a message's media entries into normalised items and works out where each one is, what to
 * call it and how to open it. media_location is the common base: naming, opening and revealing all
 * start from the local path or address it returns. Opening hands over to desktop programs,
 * xdg-open for addresses and ordinary files, and the file manager over D-Bus for showing a file in
 * its folder.
 */
#include "pavo_app/media_cards/message_media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "pavo_jobs/executor.h"
#include "pavo_base/text.h"
#include "pavo_base/url_text.h"
#include "pavo_process/owned_process.h"
#include "pavo_base/errors.h"

namespace pavo_app::media_cards {

using pavo_state::MediaItem;
using pavo_state::MediaItemRef;
using pavo_state::Message;
using pavo_state::MessageRef;
namespace fs = std::filesystem;

namespace {

// Must stay lower case, as message_media compares it with a lowered kind and drops entries that
// match none of these.
constexpr std::string_view kKinds[] = {"audio", "video", "image", "file"};

// The first field of the group that is not empty, as trimmed text; "" when
// the first such field trims to nothing (later fields are not consulted then).
std::string first_text(const MediaItemRef& item,
                       std::initializer_list<std::optional<std::string> MediaItem::*> fields) {
    for (auto field : fields)
        if (item.flag(field)) return std::string(pavo_base::strip(item.text(field)));
    return {};
}

// Only the text is lowered, so the prefix has to be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && pavo_base::lower(text.substr(0, prefix.size())) == prefix;
}

bool is_web(std::string_view location) {
    return starts_with_nocase(location, "http://") || starts_with_nocase(location, "https://");
}

// A file the desktop would run rather than show: an executable or a launcher.
bool runs_when_opened(const fs::path& file) {
    // Tested by name because a launcher file need not have its execute bit set, which the access
    // test below would miss.
    if (pavo_base::lower(file.extension().string()) == ".desktop") return true;
    return ::access(file.c_str(), X_OK) == 0;
}

void reveal_path(const fs::path& target) {
    // The D-Bus call may wait for a file manager to start: off the UI thread.
    pavo_jobs::run([target] {
        // gdbus parses this argument as an array of strings, hence the brackets and quotes around
        // the single address.
        const std::string uris = "['" + pavo_base::file_uri(target) + "']";
        const bool shown = run_program_briefly({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                                "--object-path", "/org/freedesktop/FileManager1", "--method",
                                                "org.freedesktop.FileManager1.ShowItems", uris, ""});
        // Opens the containing folder without selecting the file. If the D-Bus call hangs, this
        // comes only after the five second limit of run_program_briefly.
        if (!shown) start_program({"xdg-open", target.parent_path().string()});
    });
}

} // namespace

// True means only that the program was started; its exit status is never seen.
bool start_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    // The desktop's opener must outlive us; it runs in the user's session.
    pavo_process::ProcessOptions options;
    options.argv = argv;
    options.env_base = pavo_process::EnvBase::inherited;
    try {
        pavo_process::start_detached(options);
        return true;
    } catch (const std::exception& caught) {
        // The caller falls back to the browser; that one's failure is ignored too.
        pavo_base::drop_error(caught, "the caller falls back to the browser");
        return false;
    }
}

// Blocks the calling thread for up to five seconds, so it belongs off the UI thread. True only
// when the program exits with status 0 within that time.
bool run_program_briefly(const std::vector<std::string>& argv) {
    pavo_process::ProcessOptions options;
    options.argv = argv;
    options.env_base = pavo_process::EnvBase::inherited; // the session bus of the user's desktop
    std::shared_ptr<pavo_process::OwnedProcess> process;
    try {
        process = pavo_process::OwnedProcess::spawn(options);
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "the caller falls back to the browser");
        return false;
    }
    try {
        return process->wait(5.0) == 0;
    } catch (const pavo_process::ProcessTimeout&) {
        // Kills the whole process group, so that neither the program nor helpers in its group
        // linger after the timeout.
        process->kill_group_and_wait();
        return false;
    }
}

std::vector<MediaItemRef> message_media(const MessageRef& message) {
    std::vector<MediaItemRef> out;
    if (!message) return out;
    auto field = &Message::media;
    // The artifacts are used only when the media field is empty; the two lists are never merged.
    if (!message.flag(field)) field = &Message::artifacts;
    auto take = [&out](const MediaItemRef& entry) {
        const std::string kind = pavo_base::lower(first_text(entry, {&MediaItem::type, &MediaItem::kind}));
        bool known = false;
        for (std::string_view k : kKinds) known = known || kind == k;
        if (!known) return;
        // The fields go into a fresh item, so that setting the lowered type here, or a poster path
        // later, does not change the message's own entry.
        MediaItemRef copy = MediaItemRef::make();
        copy.update_from(entry);
        copy.set(&MediaItem::type, kind);
        out.push_back(copy);
    };
    // Another writer may have put one item where the list goes.
    if (const MediaItemRef single = message.single(field)) take(single);
    else
        for (const MediaItemRef entry : message.rows(field)) take(entry);
    return out;
}

// An existing local file wins and is returned as an absolute path with symbolic links resolved. If
// it is missing or cannot be resolved, the item's address fields are used, and the result is empty
// when those are empty too.
std::string media_location(const MediaItemRef& item) {
    const std::string local = first_text(item, {&MediaItem::local_path, &MediaItem::path});
    if (!local.empty()) {
        std::error_code ec;
        if (fs::is_regular_file(local, ec)) {
            const fs::path resolved = fs::canonical(local, ec);
            if (!ec) return resolved.string();
        }
    }
    return first_text(item, {&MediaItem::url, &MediaItem::uri, &MediaItem::video_url, &MediaItem::image_url});
}

std::string media_name(const MediaItemRef& item, const std::string& fallback) {
    if (std::string name = first_text(item, {&MediaItem::title, &MediaItem::name, &MediaItem::filename}); !name.empty())
        return name;
    const std::string kept = media_location(item);
    // A view into kept, which therefore has to stay alive and unchanged until the name is copied
    // out at the end.
    std::string_view path = kept;
    if (const std::size_t scheme = path.find("://"); scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        const std::size_t slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    // With neither mark present both finds give npos and the whole path stays. For example,
    // /a/b.png?v=1#t is cut to /a/b.png, whose last part is b.png. An address with a host and no
    // path leaves nothing here, so the next line goes back to the full address and the host
    // becomes the name.
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    if (path.empty()) path = kept;
    const std::size_t cut = path.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    return last.empty() ? fallback : std::string(last);
}

void open_media_item(const MediaItemRef& item) {
    const std::string location = media_location(item);
    if (location.empty()) return;
    if (is_web(location)) {
        start_program({"xdg-open", location});
        return;
    }
    std::error_code ec;
    // A file: address names a local file like a path does; the host part
    // must be empty or this machine's.
    std::string local = location;
    if (starts_with_nocase(location, "file://")) {
        std::string_view rest = std::string_view(location).substr(7);
        // Removes nine of the ten matched characters so that the slash stays: localhost/tmp/a.png
        // becomes /tmp/a.png. Any other host leaves text without a leading slash, which the
        // absolute path test below turns away.
        if (starts_with_nocase(rest, "localhost/")) rest.remove_prefix(9);
        // Cut before decoding, so an encoded %3F or %23 remains part of the file name instead of
        // ending it.
        rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
        local = pavo_base::percent_decoded(rest);
    }
    if (!fs::path(local).is_absolute()) return; // other schemes do nothing
    // Links are resolved first, so that the checks below and the program started see the real file
    // and not the name of a link to it.
    const fs::path file = fs::canonical(fs::path(local), ec);
    if (ec || !fs::is_regular_file(file, ec)) return;
    if (runs_when_opened(file)) {
        reveal_path(file);
        return;
    }
    start_program({"xdg-open", file.string()});
}

// Whatever cannot be shown in a folder is passed to open_media_item instead. That includes file
// addresses, which are not paths and so fail to resolve here, but are decoded there.
void open_media_location(const MediaItemRef& item) {
    const std::string location = media_location(item);
    if (location.empty() || is_web(location)) {
        open_media_item(item);
        return;
    }
    std::error_code ec;
    const fs::path resolved = fs::canonical(location, ec);
    if (ec || !fs::is_regular_file(resolved, ec)) {
        open_media_item(item);
        return;
    }
    reveal_path(resolved);
}

} // namespace pavo_app::media_cards
