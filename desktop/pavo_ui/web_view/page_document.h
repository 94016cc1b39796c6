// The conversation page: the template "marked_chat.html" with the libraries'
// style sheet and three scripts and the page's own style and scripts inlined,
// so the document needs no file of its own, and a Content-Security-Policy
// that allows exactly the inlined scripts (their hashes are taken when the
// page is assembled), no connections, media only from the view's own loopback
// media server, data: and file: (pictures of the web come through that server
// too). A "pavo-media" meta element tells the page its media server's address
// prefix (origin and token).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pavo_ui::web_view {

// The template's file name inside the asset folder.
inline constexpr std::string_view kPageTemplate = "marked_chat.html";
// The page's own style sheet and scripts beside the template, inlined where
// the template names them (as the libraries' are), in this order.
inline constexpr std::string_view kPageOwnFiles[] = {"marked_chat.css", "marked_chat_render.js", "marked_chat_views.js",
                                                     "marked_chat_bridge.js"};

// Reads one page file as strict UTF-8 with CR LF and lone CR made LF; throws
// std::filesystem::filesystem_error (missing) or std::runtime_error (not UTF-8).
std::string read_page_file(const std::filesystem::path& path);
// The document with the four asset markers replaced by the assets' texts, then
// the markers of the page's own files that it holds by theirs.
std::string inline_page_assets(std::string document, const std::filesystem::path& asset_dir);
// `markup` and a line feed before the last "</head>" (any case), or before the
// whole document when it has none; the document itself when markup is empty.
std::string inject_before_closing_head(const std::string& document, const std::string& markup);
// The assembled page, built once per process (and per asset folder) and kept;
// it names no media server.
const std::string& page_html(const std::filesystem::path& asset_dir);
// The same page for a view whose media server listens on 127.0.0.1:`port`
// and serves below /`token`/.
std::string page_html_for_media(const std::filesystem::path& asset_dir, int port, const std::string& token);
// A fresh page with `markup` injected into the template's head first; not kept.
std::string page_html_with_head(const std::filesystem::path& asset_dir, const std::string& markup);
// The policy for a document: its inline scripts' hashes, and the media
// server's origin ("http://127.0.0.1:PORT"; none when empty).
std::string content_security_policy(const std::string& document, const std::string& media_origin = "");

} // namespace pavo_ui::web_view
