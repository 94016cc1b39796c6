// The loopback media server of one web conversation view: serves exactly the
// files registered with it, each under an unguessable URL
// (http://127.0.0.1:PORT/TOKEN/ASSET_ID/FILENAME), with single byte ranges.
//
// One thread ("pavo-marked-media") accepts connections and reads their
// request heads in a poll loop, each with a 30 s limit; only a request whose
// head is complete goes to a pool of 16 threads that answer it. So half-sent
// requests hold no thread and never delay a real one. Every answer closes its
// connection. Bodies are streamed in chunks of 256 KiB.
//
// Pictures from the web reach the page through it too: the view announces
// each https address an answer names (`register_picture`), which gets an
// unguessable URL of its own; only a request for that URL makes the server
// fetch the address, with the widget view's bounds (10 s, 20 MiB, 40 million
// pixels, a raster format by its first bytes; https only, redirects too).
// The page gets the picture, or a refusal (502). Six threads of their own
// fetch, so a slow site never holds up the local media; a picture fetched is
// kept (64 MiB in all, the oldest dropped first), a failure for 30 s.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_ui/web_view/picture_fetch.h"

namespace pavo_ui::web_view {

namespace media_detail {
struct ServerState; // media_server_internal.h
} // namespace media_detail

class LocalMediaServer {
public:
    // Binds 127.0.0.1 on a port the system picks and, unless `serve_now` is
    // false, starts serving; throws std::system_error when no loopback socket
    // can be had. Its addresses are good from here on: a server that does not
    // serve yet keeps the connections waiting until `serve`.
    explicit LocalMediaServer(PictureFetch fetch = {}, bool serve_now = true);
    ~LocalMediaServer();
    LocalMediaServer(const LocalMediaServer&) = delete;
    LocalMediaServer& operator=(const LocalMediaServer&) = delete;

    // Registers an existing file and returns its URL. An empty `mime_type`
    // takes the type of the file's extension. Throws
    // std::filesystem::filesystem_error when the file is missing.
    std::string register_file(const std::filesystem::path& path, std::string_view mime_type = "");
    // The URL that serves the https picture at `address`, the same for the
    // same address; "" for an address that is not https, too long, or when
    // the server already knows 4096 such addresses.
    std::string register_picture(std::string_view address);
    // The URL that serves the picture a `data:image/...;base64,` address
    // holds, within the same bounds as a web picture (20 MiB, a raster
    // format by its first bytes, 40 million pixels), the same for the same
    // address; "" for anything else, and once such pictures hold 128 MiB.
    // The page then never holds the address's text, megabytes long. A
    // picture past what the page's 800 x 600 box needs (16 million pixels,
    // 8 MiB) gets a URL ending in "oversized-WxH" instead, which the server
    // refuses to serve: the page shows a stand-in, opened with save_picture.
    std::string register_inline_picture(std::string_view address);
    // The same for the picture in the file at `path` (a regular file within
    // those bounds): the page never loads a file: address itself. A picture
    // past the page's box keeps no bytes here; save_picture gives its file.
    std::string register_file_picture(const std::filesystem::path& path);
    // Forgets every picture registered from a data: address or a file (their
    // URLs are refused from then on): a conversation shown again registers
    // its own anew.
    void drop_inline_pictures();
    // Writes the data: picture registered under `url` into `folder` (once)
    // and returns the file (a file's picture: that file); nullopt for any
    // other URL or when writing fails.
    std::optional<std::filesystem::path> save_picture(std::string_view url, const std::filesystem::path& folder);
    // Every regular file below `root`, keyed by its "/"-separated relative path.
    std::map<std::string, std::string> register_tree(const std::filesystem::path& root);
    // Starts the threads that answer (22 of them), when not yet started or
    // closed: a view that shows nothing yet needs none.
    void serve();
    // Stops accepting and waits for the accept loop; answers in progress run
    // to their end. Never throws; a second call does nothing.
    void close();

    int port() const;
    const std::string& token() const;

    // The sockets, table and threads (shared with the request threads).
    using State = media_detail::ServerState;

private:
    std::shared_ptr<State> state_;
};

// The MIME type of a file name's extension ("application/octet-stream" when
// the extension is unknown).
std::string mime_type_for(const std::filesystem::path& name);
// Percent-encodes every byte but ASCII letters, digits and "-._~".
std::string percent_encode_segment(std::string_view text);

} // namespace pavo_ui::web_view
