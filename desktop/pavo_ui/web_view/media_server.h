// The loopback media server of one web conversation view: serves exactly the
// files registered with it, each under an unguessable URL
// (http://127.0.0.1:PORT/TOKEN/ASSET_ID/FILENAME), with single byte ranges.
//
// One thread ("pavo-marked-media") accepts connections and reads their
// request heads in a poll loop, each with a 30 s limit; only a request whose
// head is complete goes to a pool of 16 threads that answer it. So half-sent
// requests hold no thread and never delay a real one. Every answer closes its
// connection. Bodies are streamed in chunks of 256 KiB.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace pavo_ui::web_view {

class LocalMediaServer {
public:
    // Binds 127.0.0.1 on a port the system picks and starts serving; throws
    // std::system_error when no loopback socket can be had.
    LocalMediaServer();
    ~LocalMediaServer();
    LocalMediaServer(const LocalMediaServer&) = delete;
    LocalMediaServer& operator=(const LocalMediaServer&) = delete;

    // Registers an existing file and returns its URL. An empty `mime_type`
    // takes the type of the file's extension. Throws
    // std::filesystem::filesystem_error when the file is missing.
    std::string register_file(const std::filesystem::path& path, std::string_view mime_type = "");
    // Every regular file below `root`, keyed by its "/"-separated relative path.
    std::map<std::string, std::string> register_tree(const std::filesystem::path& root);
    // Stops accepting and waits for the accept loop; answers in progress run
    // to their end. Never throws; a second call does nothing.
    void close();

    int port() const;
    const std::string& token() const;

    // The sockets, table and threads (shared with the request threads).
    struct State;

private:
    std::shared_ptr<State> state_;
};

// The MIME type of a file name's extension ("application/octet-stream" when
// the extension is unknown).
std::string mime_type_for(const std::filesystem::path& name);
// Percent-encodes every byte but ASCII letters, digits and "-._~".
std::string percent_encode_segment(std::string_view text);

} // namespace pavo_ui::web_view
