// A connection's session, the Asio side of the server: head and body reads
// with their time-outs, whole and streamed answers, back-pressure. Its
// socket, timers and Beast's parser are members, so this header holds Asio
// and Beast; only the listener's and the connection's own sources read it.
// Private to this folder.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>

#include "proxy/server/client_watch.h"
#include "proxy/server/client_writer.h"
#include "proxy/server/phase_deadline.h"
#include "proxy/wire/body_budget.h"
#include "proxy/wire/http_types.h"
#include "proxy/wire/routes.h"

namespace brindle::proxy::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A request body read into a text as it arrives, each piece appended: Beast's
// string body grows the text first (writing zeros over it) and then copies the
// piece in, two passes over every body.
struct AppendedBody {
    using value_type = std::string;
    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
            ec = {};
            if (!length) return;
            if (*length > body_.max_size()) ec = http::error::buffer_overflow;
            else body_.reserve(static_cast<std::size_t>(*length));
        }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            ec = {};
            std::size_t n = 0;
            for (auto piece : beast::buffers_range_ref(buffers)) {
                body_.append(static_cast<const char*>(piece.data()), piece.size());
                n += piece.size();
            }
            return n;
        }
        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
    static std::uint64_t size(const value_type& body) { return body.size(); }
};

struct Listener;

// One connection, from its accept to its close: it lives on its lane, and its
// listener (`owner_`) counts it until it ends.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<Listener> owner, bool counted)
        : socket_(std::move(socket)), owner_(std::move(owner)), counted_(counted) {}

    void start() { read_next(); }

    // Its lane; its place in that lane's `resting` list and since when (under
    // the list's mutex). The list's node is the session's own, moved into the
    // list and back out of it, so a rest between requests allocates nothing: it
    // is here while the session is not resting.
    std::size_t lane = 0;
    std::list<Session*> rest_node{this};
    std::list<Session*>::iterator resting_pos;
    std::chrono::steady_clock::time_point resting_since;
    bool resting = false;
    // Its place in the owner's `heading` list and when its first head began
    // (under the owner's mutex); `heading_asked` is the session's own note that
    // it asked for a place there (its thread only).
    std::list<Session*>::iterator heading_pos;
    bool heading = false;
    bool heading_asked = false;
    std::chrono::steady_clock::time_point head_since;

    // Chosen to make room at the cap: closed when it still rests between
    // requests with nothing of a next one received; otherwise left alone.
    void close_if_resting();
    // Chosen to make room at the cap while its first head is still unfinished.
    void close_if_heading();

    // Over the connection cap: a clear refusal, then the connection ends.
    void refuse_busy();

    // Called by stop (any thread): close the connection when it waits for a request
    // (or for room for its body).
    void close_if_idle();

    // The sink side, entered through post from any thread.
    void send(wire::HttpResponse r);

    void begin_stream(std::uint16_t status, wire::HeaderList headers);

    void write(std::string piece, std::function<void(bool)> done);

    void end_stream();

    // A stream that could not be completed: what was queued goes out, then the
    // connection ends without the last chunk, so the client sees it cut short.
    void abort_stream();

    // Called by stop (any thread) once the grace period is over.
    void force_close();

    // True when the client is behind on reading the stream; `resume` then runs
    // (posted) once it has caught up, or the connection has ended.
    bool hold(std::function<void()> resume);

    asio::any_io_executor executor() { return socket_.get_executor(); }
    bool on_own_thread();

    // `listener` is told once when the client leaves before its answer is complete.
    void on_client_gone(std::weak_ptr<wire::ClientGoneListener> listener);

private:
    // The request stages' side of the session (ResponseSink), one for all its requests.
    class Sink final : public wire::ResponseSink {
    public:
        explicit Sink(Session& session) : session_(session) {}
        void send(wire::HttpResponse r) override;
        void begin_stream(std::uint16_t status, wire::HeaderList headers) override;
        void write(std::string piece, std::function<void(bool)> done) override;
        void end_stream() override;
        void abort_stream() override;
        bool hold(std::function<void()> resume) override;
        void on_client_gone(std::weak_ptr<wire::ClientGoneListener> listener) override;

    private:
        Session& session_;
    };

    // A time limit for the phase the connection is in; a later arm or disarm replaces it.
    void arm(std::chrono::milliseconds after) { deadline_.arm(after, weak_from_this()); }
    void arm(std::chrono::steady_clock::time_point now, std::chrono::milliseconds after) {
        deadline_.arm(now, after, weak_from_this());
    }
    void disarm() { deadline_.disarm(); }

    // Sends the whole answer held in answer_ and answer_head_, then answer_written.
    void write_answer(bool keep);
    void answer_written(beast::error_code ec, bool keep);

    void read_next();
    // Reads until the request's head is whole (or the read fails), then on_header:
    // the parser takes the buffer as it fills, with one receive at a time on the socket.
    void read_head(bool received);

    void on_header(beast::error_code ec);

    // Takes the body's share of the bound on bodies in flight (waiting for it when
    // others hold it), then reads the body.
    void reserve_body();
    void room_given(wire::BodyBudget::HoldPtr hold);
    void start_body();
    // Past a time limit: a request waiting for room is told so; anything else is closed.
    void on_time_limit();

    // The body is read piece by piece: a client that sends nothing for as long as a
    // head may take is disconnected, however slowly it sent before.
    void read_body();

    void body_read();
    // A chunked body's share follows what has come of it; false when no room is left.
    bool grow_chunked_share();

    void refuse(std::uint16_t status, std::string_view message);

    // A fault inside the request stages ends this request only.
    void fail_internally();

    void dispatch();

    // While a model request is answered, the client's side is watched (ClientWatch).
    void watch_client();
    void stop_watching();

    // Ends a connection after its last answer: our side is shut first and what the
    // client still sends is read away for a moment, so the answer is not lost to a reset.
    void finish_close();
    void drain(std::shared_ptr<std::array<char, 4096>> scratch, std::size_t total);

    void close();

public:
    ~Session();

private:
    tcp::socket socket_;
    std::shared_ptr<Listener> owner_;
    PhaseDeadline deadline_{socket_.get_executor(), [this] {
                                if (!closed_) on_time_limit();
                            }};
    bool counted_;
    beast::flat_buffer buffer_;
    // A request head's fields, as Beast parses them, are kept in room of the session's
    // own, given back whole once the request has been read (a head larger than the
    // room spills over to the heap and is given back the same way). Declared before
    // the parser, which is gone before it.
    std::array<std::byte, 4096> fields_room_;
    std::pmr::monotonic_buffer_resource fields_arena_{fields_room_.data(), fields_room_.size()};
    std::optional<http::request_parser<AppendedBody, std::pmr::polymorphic_allocator<char>>> parser_;
    wire::HttpRequest request_;
    // The request being answered, for the log lines written after the request
    // itself went to its handler.
    std::string method_, path_;
    wire::RouteMatch match_;
    bool idle_ = false, keep_alive_ = true, answered_ = false, streaming_ = false, ended_ = false;
    bool closed_ = false, served_any_ = false;
    // A stream's bytes on their way to the client; a failed write ends the connection.
    ClientWriter writer_{socket_, [this] { close(); }};
    wire::BodyBudget::HoldPtr body_hold_;
    std::uint64_t room_ticket_ = 0; // a wait for room in the body bound
    ClientWatch watch_{socket_.get_executor()};
    std::weak_ptr<wire::ClientGoneListener> on_gone_;
    bool chunked_body_ = false; // its share grows as the body comes
    // A whole answer on its way out (send), and the text of its head, whose room
    // the connection's next answer reuses up to this size.
    wire::HttpResponse answer_;
    std::string answer_head_;
    static constexpr std::size_t kKeptHeadRoom = 4096;
    Sink sink_{*this};
};

} // namespace brindle::proxy::server
