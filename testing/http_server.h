// A scripted HTTP/1.1 server on 127.0.0.1 for tests of both programs.
//
// Tests script what the server answers (per route, or in sequence for any
// request), including slow and broken answers: bodies sent in pieces with
// delays, streams that stop half-way, connections that are reset. Every
// request is recorded byte for byte. One thread per connection; all public
// members are thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string raw; // the bytes as received: head and body, chunk framing included
    std::string method;
    std::string target;  // as sent, query included
    std::string version; // "HTTP/1.1"
    HeaderList headers;  // in the order and spelling sent
    std::string body;    // with chunked framing removed
    int connection = 0;  // which accepted connection it came on (0, 1, ... in accept order)

    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    std::string path() const;  // target without "?query"
    std::string query() const; // after "?", empty when none
};

struct BodyChunk {
    std::string data;
    std::chrono::milliseconds delay{0}; // waited before this piece is written
};

struct ScriptedResponse {
    // How the body's end is announced.
    enum class Framing { content_length, chunked, until_close };
    // What happens after the scripted bytes are written.
    enum class Ending {
        complete, // nothing: the connection is kept (keep-alive) or closed as usual
        stall,    // keep the connection open, send nothing more, until the client or the server goes
        reset,    // close with SO_LINGER 0: the client sees a connection reset
        close,    // plain close (FIN)
        repeat,   // write the last chunk again and again (after its delay): a body that never ends
    };

    int status = 200;
    std::string reason;                 // empty: the usual phrase for the status
    HeaderList headers;                 // Content-Length / Transfer-Encoding are added unless given here
    std::chrono::milliseconds delay{0}; // before the status line
    bool send_head = true;              // false: nothing is written before `ending`
    std::vector<BodyChunk> chunks;      // the body, in pieces
    Framing framing = Framing::content_length;
    std::optional<std::size_t> declared_length; // announce this length instead of the real one
    Ending ending = Ending::complete;
    bool keep_alive = true;         // false: "Connection: close" and close after the answer
    std::optional<std::string> raw; // when set: exactly these bytes instead of head and body

    static ScriptedResponse json(int status, std::string body);
    static ScriptedResponse text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
    static ScriptedResponse chunked(int status, std::vector<BodyChunk> chunks,
                                    std::string content_type = "application/octet-stream");
    // text/event-stream sent chunked; each piece is written as given (include "data: ...\n\n").
    static ScriptedResponse sse(std::vector<BodyChunk> events);
    static ScriptedResponse stall(); // reads the request, never answers
    static ScriptedResponse reset(); // reads the request, resets the connection
    static ScriptedResponse close(); // reads the request, closes without an answer
    static ScriptedResponse raw_bytes(std::string bytes, Ending ending = Ending::close);

    ScriptedResponse& with_header(std::string name, std::string value);
    ScriptedResponse& after(std::chrono::milliseconds delay_before_head);
    ScriptedResponse& then(Ending what);
    std::string body() const; // all chunks joined
};

using RequestHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

class HttpServer {
public:
    HttpServer();  // binds 127.0.0.1 on a free port and starts accepting
    ~HttpServer(); // stop()
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const;
    std::string base_url() const;                   // "http://127.0.0.1:PORT"
    std::string url(std::string_view target) const; // base_url() + target

    // Answers for requests whose path (query left out) is `path` and whose method
    // is `method` ("" matches any). Several calls queue answers that are used in
    // order; the last one stays and answers every later request.
    void on(std::string method, std::string path, ScriptedResponse response);
    void on(std::string method, std::string path, RequestHandler handler);
    // Answers for requests that no route matches, in order; the last one stays.
    // With none, such requests get 404 with a JSON body naming the request.
    void enqueue(ScriptedResponse response);
    void enqueue(RequestHandler handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // True once at least `count` requests were received; false when `limit` passed first.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    int connection_count() const; // connections accepted so far

    // Closes the listener and every connection (stalled ones too) and joins all
    // threads. Idempotent; later connection attempts are refused.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 where nothing listens: connecting is refused. The port
// stays bound (not listening) for the object's lifetime, so no other test can
// start listening on it meanwhile.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    int port() const { return port_; }
    std::string base_url() const; // "http://127.0.0.1:PORT"

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace testing_support
