// Private to the server library: what a connection writes to its client while
// it streams (session.h's Session holds one). Pieces queue with their chunk
// framing beside them (never copied behind it); what has queued while a write
// was on its way goes out in one gathered write of up to 16 pieces; a client
// that does not read holds the stream's producer back once 256 KB wait
// (`hold`), until half of that is written. The session says what a write
// ending in error does (`on_broken`: the connection closes).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace brindle::proxy::server {

// Bytes of a stream queued for a client past which its producer is held.
inline constexpr std::size_t kClientBacklogLimit = 256 * 1024;

class ClientWriter {
public:
    ClientWriter(boost::asio::ip::tcp::socket& socket, std::function<void()> on_broken)
        : socket_(socket), on_broken_(std::move(on_broken)) {}

    // Queues bytes (`done` hears whether they went out), or a stream's chunk: its
    // framing, then the piece and the line end after it. `keep` lives while a
    // write is on its way (the session, whose socket the write uses).
    void queue(std::string bytes, std::function<void(bool)> done, std::shared_ptr<void> keep);
    void queue(std::string frame, std::function<void(bool)> frame_done, std::string piece,
               std::function<void(bool)> piece_done, std::shared_ptr<void> keep);
    // True when the client is behind; `resume` then runs (posted) once it caught up.
    bool hold(std::function<void()> resume);
    // The held producer goes on (the connection ended, or the client caught up).
    void release_hold();
    // A write failed: nothing more goes out.
    bool broken() const { return broken_; }

private:
    void write_front(std::shared_ptr<void> keep);

    struct Pending {
        std::string frame, piece; // a piece is followed by CRLF
        std::function<void(bool)> done;
        std::size_t size() const { return frame.size() + (piece.empty() ? 0 : piece.size() + 2); }
    };
    static constexpr std::size_t kGathered = 16; // queued pieces written in one go

    boost::asio::ip::tcp::socket& socket_;
    std::function<void()> on_broken_;
    std::deque<Pending> pending_;
    std::array<boost::asio::const_buffer, 3 * kGathered> write_buffers_; // read by the write until it ends
    std::size_t backlog_ = 0;                                            // stream bytes queued but not yet written
    std::function<void()> on_drained_;
    bool writing_ = false, broken_ = false;
};

} // namespace brindle::proxy::server
