// The request and the answers both proxy benchmarks use: 4 KB JSON bodies.
#pragma once

#include <cstddef>
#include <string>

namespace proxybench {

inline std::string padded_json(std::size_t size, const std::string& prefix) {
  std::string s = prefix + R"("pad":")";
  s.append(size > s.size() + 2 ? size - s.size() - 2 : 0, 'x');
  return s + "\"}";
}

inline const std::string kRequest =
    padded_json(4096, R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":"hi"}],)");
inline const std::string kAnthropicAnswer = padded_json(
    4096, R"({"id":"msg_1","type":"message","role":"assistant","model":"m","content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":1,"output_tokens":1},)");
inline const std::string kChatAnswer = padded_json(
    4096, R"({"id":"c1","object":"chat.completion","model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1},)");

}  // namespace proxybench
