#include "core/error.h"

namespace brindle {

std::string CoreError::io_text(std::error_code ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string CoreError::to_string() const {
  switch (kind_) {
    case Kind::Config: return "配置错误: " + first_;
    case Kind::Database: return "数据库错误: " + first_;
    case Kind::InvalidInput: return "无效输入: " + first_;
    case Kind::Io: return "IO 错误: " + first_ + ": " + second_;
    case Kind::IoContext: return first_ + ": " + second_;
    case Kind::Json: return "JSON 解析错误: " + first_ + ": " + second_;
    case Kind::JsonSerialize: return "JSON 序列化失败: " + first_;
    case Kind::Toml: return "TOML 解析错误: " + first_ + ": " + second_;
    case Kind::Lock: return "锁获取失败: " + first_;
    case Kind::McpValidation: return "MCP 校验失败: " + first_;
    case Kind::Message: return first_;
    case Kind::Localized: return first_ + " (" + second_ + ")";
  }
  return first_;
}

}  // namespace brindle
