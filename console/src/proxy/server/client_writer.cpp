// A connection's queue of stream bytes for its client (client_writer.h).
#include "proxy/server/client_writer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <span>
#include <utility>
#include <vector>

namespace brindle::proxy::server {

namespace asio = boost::asio;

void ClientWriter::queue(std::string bytes, std::function<void(bool)> done, std::shared_ptr<void> keep) {
    queue(std::move(bytes), std::move(done), {}, nullptr, std::move(keep));
}

void ClientWriter::queue(std::string frame, std::function<void(bool)> frame_done, std::string piece,
                         std::function<void(bool)> piece_done, std::shared_ptr<void> keep) {
    Pending item;
    item.frame = std::move(frame);
    item.piece = std::move(piece);
    item.done = piece_done ? std::move(piece_done) : std::move(frame_done);
    backlog_ += item.size();
    pending_.push_back(std::move(item));
    if (!writing_) write_front(std::move(keep));
}

bool ClientWriter::hold(std::function<void()> resume) {
    if (backlog_ < kClientBacklogLimit || broken_) return false;
    on_drained_ = std::move(resume);
    return true;
}

void ClientWriter::release_hold() {
    if (!on_drained_) return;
    asio::post(socket_.get_executor(), std::exchange(on_drained_, nullptr));
}

// What has queued up goes out in one gathered write (a stream's last event and its
// closing chunk, events that came while the client was slow): one send, not one each.
void ClientWriter::write_front(std::shared_ptr<void> keep) {
    if (pending_.empty()) {
        writing_ = false;
        return;
    }
    writing_ = true;
    auto& buffers = write_buffers_;
    std::size_t used = 0, items = 0;
    for (auto& item : pending_) {
        if (items == kGathered) break;
        ++items;
        if (!item.frame.empty()) buffers[used++] = asio::buffer(item.frame);
        if (!item.piece.empty()) {
            buffers[used++] = asio::buffer(item.piece);
            buffers[used++] = asio::buffer("\r\n", 2);
        }
    }
    asio::async_write(socket_, std::span(buffers.data(), used),
                      [this, keep = std::move(keep), items](boost::system::error_code ec, std::size_t) mutable {
                          std::vector<std::function<void(bool)>> dones;
                          for (std::size_t i = 0; i < items; ++i) {
                              auto& item = pending_.front();
                              backlog_ -= item.size();
                              if (item.done) dones.push_back(std::move(item.done));
                              pending_.pop_front();
                          }
                          if (ec) {
                              broken_ = true;
                              backlog_ = 0;
                              for (auto& done : dones) done(false);
                              for (auto& rest : pending_)
                                  if (rest.done) rest.done(false);
                              pending_.clear();
                              writing_ = false;
                              on_broken_();
                              return;
                          }
                          if (backlog_ <= kClientBacklogLimit / 2) release_hold();
                          for (auto& done : dones) done(true);
                          write_front(std::move(keep));
                      });
}

} // namespace brindle::proxy::server
