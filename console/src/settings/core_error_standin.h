// Stand-in for the program-wide error value until the records module provides it.
#pragma once

#include <string>

namespace brindle {

class CoreError {
public:
    enum class Kind { Config, Database, InvalidInput, Io, IoContext, Json, JsonSerialize, Toml, Lock,
                      McpValidation, Message, Localized };
    CoreError(Kind kind, std::string a, std::string b = {}, std::string c = {})
        : kind_(kind), a_(std::move(a)), b_(std::move(b)), c_(std::move(c)) {}
    Kind kind() const { return kind_; }
    const std::string& payload() const { return a_; }
    std::string to_string() const {
        switch (kind_) {
        case Kind::Config: return "配置错误: " + a_;
        case Kind::Database: return "数据库错误: " + a_;
        case Kind::InvalidInput: return "无效输入: " + a_;
        case Kind::Io: return "IO 错误: " + a_ + ": " + b_;
        case Kind::IoContext: return a_ + ": " + b_;
        case Kind::Json: return "JSON 解析错误: " + a_ + ": " + b_;
        case Kind::JsonSerialize: return "JSON 序列化失败: " + a_;
        case Kind::Toml: return "TOML 解析错误: " + a_ + ": " + b_;
        case Kind::Lock: return "锁获取失败: " + a_;
        case Kind::McpValidation: return "MCP 校验失败: " + a_;
        case Kind::Message: return a_;
        case Kind::Localized: return b_ + " (" + c_ + ")";
        }
        return a_;
    }

private:
    Kind kind_;
    std::string a_, b_, c_;
};

}  // namespace brindle
