#include "pavo_ui/marked_conversation/media_items.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "pavo_base/text.h"
#include "pavo_ui/marked_conversation/codec.h"
#include "platform/link_opener.h"

extern char** environ;

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_ui::marked_conversation {
namespace {

fs::path expand(std::string_view raw) {
    std::string text(raw);
    if (!text.empty() && text[0] == '~') {
        const char* home = std::getenv("HOME");
        if (home && (text.size() == 1 || text[1] == '/')) text = std::string(home) + text.substr(1);
    }
    return fs::path(text);
}

bool is_web(std::string_view location) {
    std::string lower = pavo_base::lower(location);
    return lower.starts_with("http://") || lower.starts_with("https://");
}

// Runs a program with its arguments (no shell) and waits for it aside;
// `on_failure` runs there when it could not start or exited with an error.
void run_detached(std::vector<std::string> argv, std::function<void()> on_failure = {}) {
    std::thread([argv = std::move(argv), on_failure = std::move(on_failure)]() mutable {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = 0;
        int status = 1;
        if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) waitpid(pid, &status, 0);
        if (status != 0 && on_failure) on_failure();
    }).detach();
}

} // namespace

List message_media(const Dict& message) {
    Value source = message.get("media");
    if (!pavo_base::truthy(source)) source = message.get("artifacts");
    List items;
    if (source.is_dict()) items.push_back(source);
    else if (const List* list = source.if_list()) items = *list;
    List out;
    for (const Value& element : items) {
        const Dict* item = element.if_dict();
        if (!item) continue;
        std::string kind = first_text(*item, {"type"});
        if (kind.empty()) kind = first_text(*item, {"kind"});
        kind = pavo_base::lower(pavo_base::strip(kind));
        if (kind != "audio" && kind != "video" && kind != "image" && kind != "file") continue;
        Dict copy;
        for (const auto& [key, value] : *item) copy.set(key, value);
        copy.set("type", kind);
        out.push_back(copy);
    }
    return out;
}

std::optional<fs::path> local_media_path(const Dict& item) {
    std::string raw(pavo_base::strip(first_text(item, {"local_path", "path"})));
    if (raw.empty()) return std::nullopt;
    std::error_code ec;
    fs::path resolved = fs::canonical(fs::absolute(expand(raw), ec), ec);
    if (ec || !fs::is_regular_file(resolved, ec) || ec) return std::nullopt;
    return resolved;
}

std::string media_location(const Dict& item) {
    std::string raw(pavo_base::strip(first_text(item, {"local_path", "path"})));
    if (!raw.empty()) {
        std::error_code ec;
        fs::path resolved = fs::weakly_canonical(fs::absolute(expand(raw), ec), ec);
        if (!ec && fs::is_regular_file(resolved, ec)) return file_uri(resolved);
    }
    return std::string(pavo_base::strip(first_text(item, {"url", "uri", "video_url", "image_url"})));
}

void open_media_item(const Dict& item) {
    if (auto local = local_media_path(item)) {
        run_detached({"xdg-open", local->string()});
        return;
    }
    std::string location = media_location(item);
    // Only web addresses leave the program this way; other texts are not opened.
    if (is_web(location)) platform::open_link(location);
}

void open_media_location(const Dict& item) {
    auto local = local_media_path(item);
    if (!local) return open_media_item(item);
    std::string uri = file_uri(*local);
    fs::path folder = local->parent_path();
    run_detached({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                  "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                  "['" + uri + "']", ""},
                 [folder] {
                     run_detached({"xdg-open", folder.string()});
                 });
}

} // namespace pavo_ui::marked_conversation
