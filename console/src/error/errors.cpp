#include "error/errors.h"

namespace brindle::error {

CoreError db_error(std::string text) {
    return CoreError::database(std::move(text));
}
CoreError config_error(std::string text) {
    return CoreError::config(std::move(text));
}
CoreError invalid_input(std::string text) {
    return CoreError::invalid_input(std::move(text));
}
CoreError core_error_io(const std::filesystem::path& path, std::error_code ec) {
    return CoreError::io(path.string(), ec);
}
CoreError io_context(std::string context, std::error_code ec) {
    return CoreError::io_context(std::move(context), ec);
}
CoreError message_error(std::string text) {
    return CoreError::message(std::move(text));
}
CoreError core_error_localized(const char* key, std::string zh, std::string en) {
    return CoreError::localized(key, std::move(zh), std::move(en));
}
CoreError lock_error() {
    return CoreError::poisoned_lock();
}
CoreError json_error(const std::filesystem::path& path, std::string parser_text) {
    return CoreError::json(path.string(), json::Error{std::move(parser_text), 0, 0});
}
CoreError json_serialize_error(std::string text) {
    return CoreError::json_serialize(std::move(text));
}
std::string error_text(const CoreError& e) {
    return e.to_string();
}
std::string error_detail(const CoreError& e) {
    std::string text = e.to_string();
    constexpr std::string_view prefix = "数据库错误: ";
    if (e.kind() == CoreError::Kind::Database && text.rfind(prefix, 0) == 0) return text.substr(prefix.size());
    return text;
}

} // namespace brindle::error
