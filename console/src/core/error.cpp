#include "core/error.h"

namespace brindle::core {

std::string CoreError::io_text(std::error_code ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

namespace {
std::string joined(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {},
                   std::string_view e = {}) {
    std::string out;
    out.reserve(a.size() + b.size() + c.size() + d.size() + e.size());
    out.append(a).append(b).append(c).append(d).append(e);
    return out;
}
} // namespace

std::string CoreError::to_string() const {
    switch (kind_) {
        case Kind::Config: return joined("配置错误: ", first_);
        case Kind::Database: return joined("数据库错误: ", first_);
        case Kind::InvalidInput: return joined("无效输入: ", first_);
        case Kind::Io: return joined("IO 错误: ", first_, ": ", second_);
        case Kind::IoContext: return joined(first_, ": ", second_);
        case Kind::Json: return joined("JSON 解析错误: ", first_, ": ", second_);
        case Kind::JsonSerialize: return joined("JSON 序列化失败: ", first_);
        case Kind::Toml: return joined("TOML 解析错误: ", first_, ": ", second_);
        case Kind::Lock: return joined("锁获取失败: ", first_);
        case Kind::McpValidation: return joined("MCP 校验失败: ", first_);
        case Kind::Message: return first_;
        case Kind::Localized: return joined(first_, " (", second_, ")");
    }
    return first_;
}

std::string CoreError::to_chinese_string() const {
    return kind_ == Kind::Localized ? first_ : to_string();
}

std::string CoreError::to_english_string() const {
    // The variants whose whole text is one message: its English form when it has one.
    const std::string& own = english_.empty() ? first_ : english_;
    switch (kind_) {
        case Kind::Config: return joined("Config error: ", own);
        case Kind::Database: return joined("Database error: ", own);
        case Kind::InvalidInput: return joined("Invalid input: ", own);
        case Kind::Io: return joined("IO error: ", first_, ": ", second_);
        case Kind::Json: return joined("JSON parse error: ", first_, ": ", second_);
        case Kind::JsonSerialize: return joined("JSON serialization failed: ", first_);
        case Kind::Toml: return joined("TOML parse error: ", first_, ": ", second_);
        case Kind::Lock: return joined("Lock failed: ", own);
        case Kind::McpValidation: return joined("MCP validation failed: ", own);
        case Kind::Message: return own;
        case Kind::Localized: return second_;
        case Kind::IoContext: return joined(own, ": ", second_);
    }
    return to_string();
}

} // namespace brindle::core
