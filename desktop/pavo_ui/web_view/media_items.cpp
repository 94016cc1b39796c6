#include "pavo_ui/web_view/media_items.h"

#include <cstdlib>

#include "pavo_base/text.h"
#include "pavo_ui/web_view/codec.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_ui::web_view {
namespace {

fs::path expand(std::string_view raw) {
    std::string text(raw);
    if (!text.empty() && text[0] == '~') {
        const char* home = std::getenv("HOME");
        if (home && (text.size() == 1 || text[1] == '/')) text = std::string(home) + text.substr(1);
    }
    return fs::path(text);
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

} // namespace pavo_ui::web_view
