// Private to the outbound library: the sockets of one lane's curl multi as the
// lane watches them (outbound.cpp's Impl holds one). Each of curl's sockets has
// one watched duplicate for its whole life (SocketWatch); a socket curl stops
// watching once its transfer ended is an idle pooled connection, kept while its
// host has room in the idle budget all lanes share and shut as soon as the
// upstream closes it. The transfers, and curl's calls that drive them, stay the
// Impl's.
#pragma once

#include <curl/curl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "proxy/direct_client/direct_client.h"

namespace brindle::proxy::outbound {

// Our own descriptor of one of curl's sockets (a duplicate, so that closing the
// watch never closes curl's socket). It lives as long as curl's socket: the
// transfers and idle spells of one pooled connection all wait through it, so a
// request costs no dup, close or epoll registration. Waits carry the epoch they
// were started in; `quiet` ends them all (no system call).
struct SocketWatch {
    SocketWatch(boost::asio::io_context& ioc, int copy) : desc(ioc, copy) {}
    // None when no descriptor is left to watch it with.
    static std::shared_ptr<SocketWatch> of(boost::asio::io_context& ioc, curl_socket_t s);
    void quiet();
    boost::asio::posix::stream_descriptor desc;
    int what = 0;
    bool reading = false, writing = false;
    std::uint64_t epoch = 0;
};

class CurlSockets : public std::enable_shared_from_this<CurlSockets> {
public:
    // `in_transfer`: whether a handle still runs a transfer of the lane.
    CurlSockets(boost::asio::io_context& ioc, std::shared_ptr<direct_client::IdleBudget> budget,
                std::function<bool(CURL*)> in_transfer)
        : ioc_(ioc), budget_(std::move(budget)), in_transfer_(std::move(in_transfer)) {}

    // curl opened a socket for a connection; its origin follows with its transfer.
    void opened(curl_socket_t s) { connections_[s]; }
    // A connection whose origin is not known yet.
    bool needs_origin(curl_socket_t s) const;
    void set_origin(curl_socket_t s, std::string origin);
    // curl closed its socket: our duplicate goes with it.
    void closed(curl_socket_t s);
    // curl wants to hear of `s` again: it is no longer idle.
    void in_use(curl_socket_t s);
    // The socket's watch, made at its first use; none when no descriptor is left.
    std::shared_ptr<SocketWatch> watch(curl_socket_t s);
    // curl stopped watching `s` (its transfer paused, or ended and the connection
    // went back to the pool).
    void unwatched(curl_socket_t s, CURL* easy);
    // Sockets curl stopped watching whose transfer has ended are idle in the pool.
    void check_parked_soon();
    // Every watch ends and every idle place is given back (the lane's client goes).
    void clear();

private:
    void rest(curl_socket_t s, const std::string& origin);
    void stop_resting(curl_socket_t s);

    boost::asio::io_context& ioc_;
    std::shared_ptr<direct_client::IdleBudget> budget_; // shared by every lane
    std::function<bool(CURL*)> in_transfer_;
    std::map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
    // Sockets of idle pooled connections (watched for the upstream closing them),
    // each holding one place of its origin in the idle budget.
    std::map<curl_socket_t, std::string> resting_;
    // Sockets curl opened for connections and not yet closed, with the origin they lead to.
    std::map<curl_socket_t, std::string> connections_;
    std::map<curl_socket_t, CURL*> parked_; // unwatched sockets and the transfer that last used them
    bool parked_check_due_ = false;
};

} // namespace brindle::proxy::outbound
