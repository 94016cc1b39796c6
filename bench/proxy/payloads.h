// What both proxy benchmarks use: the 4 KB JSON request and answers, and
// loopback listening sockets for their fake upstreams.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <string>

namespace proxybench {

// A socket listening on a free loopback port; the port is stored in `port`.
inline int listen_loopback(int backlog, int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

inline std::string padded_json(std::size_t size, const std::string& prefix) {
    std::string s = prefix + R"("pad":")";
    s.append(size > s.size() + 2 ? size - s.size() - 2 : 0, 'x');
    return s + "\"}";
}

inline const std::string kRequest =
    padded_json(4096, R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":"hi"}],)");
inline const std::string kAnthropicAnswer = padded_json(
    4096,
    R"({"id":"msg_1","type":"message","role":"assistant","model":"m","content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":1,"output_tokens":1},)");
inline const std::string kChatAnswer = padded_json(
    4096,
    R"({"id":"c1","object":"chat.completion","model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1},)");

} // namespace proxybench
