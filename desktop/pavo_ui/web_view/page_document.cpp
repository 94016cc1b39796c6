#include "pavo_ui/web_view/page_document.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "pavo_base/text.h"
#include "pavo_ui/web_view/codec.h"

namespace fs = std::filesystem;

namespace pavo_ui::web_view {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text, pos);
    text = std::move(out);
}

// An HTML parser ends a script at "</script" in any letter case: each one in
// an inlined script's text becomes "<\/" and the rest as written, which the
// script reads as the same text.
std::string escape_script_ends(const std::string& script) {
    const std::string lowered = lower_ascii(script);
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = lowered.find("</script", pos)) != std::string::npos; pos = hit + 1) {
        out.append(script, pos, hit + 1 - pos);
        out += '\\';
    }
    out.append(script, pos);
    return out;
}

std::string sha256_base64(std::string_view text) {
    return base64(sha256(text));
}

} // namespace

std::string read_page_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in || !fs::is_regular_file(path))
        throw fs::filesystem_error("page file missing", path,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    if (!pavo_base::is_valid_utf8(text)) throw std::runtime_error("page file is not UTF-8: " + path.string());
    replace_all(text, "\r\n", "\n");
    replace_all(text, "\r", "\n");
    return text;
}

std::string inline_page_assets(std::string document, const fs::path& asset_dir) {
    std::string css = read_page_file(asset_dir / "github-dark.min.css");
    replace_all(document, R"(<link rel="stylesheet" href="github-dark.min.css">)", "<style>" + css + "</style>");
    for (std::string_view name : {"marked.umd.js", "purify.min.js", "highlight.min.js"}) {
        const std::string script = escape_script_ends(read_page_file(asset_dir / std::string(name)));
        replace_all(document, "<script src=\"" + std::string(name) + "\"></script>", "<script>" + script + "</script>");
    }
    // The page's own style and scripts, each where the template names it.
    for (std::string_view name : kPageOwnFiles) {
        const bool style = name.ends_with(".css");
        const std::string marker = style ? R"(<link rel="stylesheet" href=")" + std::string(name) + "\">"
                                         : "<script src=\"" + std::string(name) + "\"></script>";
        if (document.find(marker) == std::string::npos) continue;
        const std::string text = read_page_file(asset_dir / std::string(name));
        replace_all(document, marker,
                    style ? "<style>" + text + "</style>" : "<script>" + escape_script_ends(text) + "</script>");
    }
    return document;
}

std::string inject_before_closing_head(const std::string& document, const std::string& markup) {
    if (markup.empty()) return document;
    std::size_t at = lower_ascii(document).rfind("</head>");
    if (at == std::string::npos) return markup + "\n" + document;
    return document.substr(0, at) + markup + "\n" + document.substr(at);
}

std::string content_security_policy(const std::string& document, const std::string& media_origin) {
    std::string hashes;
    std::size_t pos = 0;
    while ((pos = document.find("<script>", pos)) != std::string::npos) {
        std::size_t body = pos + 8;
        std::size_t end = document.find("</script>", body);
        if (end == std::string::npos) break;
        hashes += " 'sha256-" + sha256_base64(std::string_view(document).substr(body, end - body)) + "'";
        pos = end + 9;
    }
    // The view's own media server and the program's file: and data: records;
    // pictures from the web come through the media server too. No other
    // loopback port, no plain http, nothing of the web. The page's parsing
    // workers are made from its own scripts' text (blob: addresses only its
    // scripts can make) and reach nothing either: the policy is theirs too.
    const std::string own = media_origin.empty() ? std::string() : media_origin + " ";
    return "default-src 'none'; script-src" + hashes + "; worker-src blob:; style-src 'unsafe-inline'; img-src " + own +
           "data: file:; media-src " + own + "data: file:; font-src data:; base-uri 'none'; form-action 'none'";
}

namespace {

constexpr std::string_view kOriginMarker = "\x01pavo-media-origin\x01";
constexpr std::string_view kBaseMarker = "\x01pavo-media-base\x01";

// The policy goes first in the head, before any script can run; the media
// server's origin and address prefix are filled in for each view.
std::string with_policy(const std::string& document) {
    std::string policy = content_security_policy(document, std::string(kOriginMarker));
    std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy +
                       "\">\n<meta name=\"pavo-media\" content=\"" + std::string(kBaseMarker) + "\">";
    std::size_t head = lower_ascii(document).find("<head>");
    if (head == std::string::npos) return meta + "\n" + document;
    return document.substr(0, head + 6) + "\n" + meta + document.substr(head + 6);
}

std::string fill_media(std::string document, const std::string& origin, const std::string& base) {
    replace_all(document, std::string(kOriginMarker) + " ", origin.empty() ? std::string() : origin + " ");
    replace_all(document, kBaseMarker, base);
    return document;
}

const std::string& assembled(const fs::path& asset_dir) {
    static std::mutex lock;
    static std::map<fs::path, std::string> cache;
    std::lock_guard guard(lock);
    auto it = cache.find(asset_dir);
    if (it != cache.end()) return it->second;
    std::string page = with_policy(inline_page_assets(read_page_file(asset_dir / kPageTemplate), asset_dir));
    return cache.emplace(asset_dir, std::move(page)).first->second;
}

} // namespace

const std::string& page_html(const fs::path& asset_dir) {
    static std::mutex lock;
    static std::map<fs::path, std::string> cache;
    const std::string& page = assembled(asset_dir);
    std::lock_guard guard(lock);
    auto it = cache.find(asset_dir);
    if (it != cache.end()) return it->second;
    return cache.emplace(asset_dir, fill_media(page, "", "")).first->second;
}

std::string page_html_for_media(const fs::path& asset_dir, int port, const std::string& token) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    return fill_media(assembled(asset_dir), origin, origin + "/" + token + "/");
}

std::string page_html_with_head(const fs::path& asset_dir, const std::string& markup) {
    std::string document = inject_before_closing_head(read_page_file(asset_dir / kPageTemplate), markup);
    return fill_media(with_policy(inline_page_assets(std::move(document), asset_dir)), "", "");
}

} // namespace pavo_ui::web_view
