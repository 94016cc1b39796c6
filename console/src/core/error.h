// CoreError: the one error type of the console program's library layer. Each variant
// shows one fixed text; the Chinese prefixes do not follow the language setting.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "json/error.h"

namespace brindle::core {

class CoreError {
public:
    enum class Kind {
        Config,        // "配置错误: " + message
        Database,      // "数据库错误: " + message
        InvalidInput,  // "无效输入: " + message
        Io,            // "IO 错误: " + path + ": " + I/O error
        IoContext,     // context + ": " + I/O error
        Json,          // "JSON 解析错误: " + path + ": " + JSON error
        JsonSerialize, // "JSON 序列化失败: " + JSON error
        Toml,          // "TOML 解析错误: " + path + ": " + TOML error
        Lock,          // "锁获取失败: " + message
        McpValidation, // "MCP 校验失败: " + message
        Message,       // message alone
        Localized,     // zh + " (" + en + ")"
    };

    static CoreError config(std::string message) { return {Kind::Config, std::move(message)}; }
    static CoreError database(std::string message) { return {Kind::Database, std::move(message)}; }
    static CoreError invalid_input(std::string message) { return {Kind::InvalidInput, std::move(message)}; }
    static CoreError io(std::string path, std::error_code ec) { return {Kind::Io, std::move(path), io_text(ec)}; }
    // A file read as text whose bytes are no UTF-8.
    static CoreError io_not_utf8(std::string path) {
        return {Kind::Io, std::move(path), "stream did not contain valid UTF-8"};
    }
    static CoreError io_context(std::string context, std::error_code ec) {
        return {Kind::IoContext, std::move(context), io_text(ec)};
    }
    static CoreError json(std::string path, const json::Error& e) {
        return {Kind::Json, std::move(path), e.to_string()};
    }
    static CoreError json_serialize(std::string error_text) { return {Kind::JsonSerialize, std::move(error_text)}; }
    // `toml_error` is the TOML reader's own text ("TOML parse error at line ...").
    static CoreError toml(std::string path, std::string toml_error) {
        return {Kind::Toml, std::move(path), std::move(toml_error)};
    }
    static CoreError lock(std::string message) { return {Kind::Lock, std::move(message)}; }
    static CoreError poisoned_lock() { return lock("poisoned lock: another task failed inside"); }
    static CoreError mcp_validation(std::string message) { return {Kind::McpValidation, std::move(message)}; }
    static CoreError message(std::string text) { return {Kind::Message, std::move(text)}; }
    static CoreError localized(std::string_view key, std::string zh, std::string en) {
        CoreError e{Kind::Localized, std::move(zh), std::move(en)};
        e.key_ = key;
        return e;
    }
    // "文件不存在: " + path, for a configuration file that must exist.
    static CoreError missing_file(std::string_view path) {
        return config("文件不存在: " + std::string(path)).in_english("File not found: " + std::string(path));
    }
    // What was being done, said around another error: each half whole in its
    // language, the inner error's Chinese text under the Chinese label and its
    // English text under the English one. Neither half is built from the other.
    static CoreError wrapping(std::string zh_label, std::string en_label, const CoreError& inner) {
        return message(std::move(zh_label) + inner.to_chinese_string())
            .in_english(std::move(en_label) + inner.to_english_string());
    }

    // The English text of a message written in Chinese (the prefix stays the
    // variant's): what an English interface shows in its place.
    CoreError in_english(std::string english) && {
        english_ = std::move(english);
        return std::move(*this);
    }

    Kind kind() const noexcept { return kind_; }
    // The message key of a Localized error (empty for the others); never shown.
    std::string_view key() const noexcept { return key_; }
    // The one rendering of the error.
    std::string to_string() const;
    // The same with the prefixes in English and a Localized error's English
    // text alone: what an English interface shows.
    std::string to_english_string() const;
    // The one rendering with a Localized error's Chinese text alone: the
    // Chinese half of a text that wraps this error (its English half takes
    // to_english_string), so no half holds the other language.
    std::string to_chinese_string() const;

    // An operating-system error as the platform shows it: "<text> (os error N)".
    static std::string io_text(std::error_code ec);

private:
    CoreError(Kind kind, std::string first, std::string second = {})
        : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

    Kind kind_;
    std::string first_;   // message, path, context or Chinese text
    std::string second_;  // inner error text or English text
    std::string english_; // the message in English, where it was written in Chinese
    std::string_view key_;
};

} // namespace brindle::core
