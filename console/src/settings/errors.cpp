#include "settings/errors.h"

namespace brindle::error {

namespace {
std::string io_text(std::error_code ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}
}  // namespace

CoreError db_error(std::string text) { return CoreError(CoreError::Kind::Database, std::move(text)); }
CoreError config_error(std::string text) { return CoreError(CoreError::Kind::Config, std::move(text)); }
CoreError invalid_input(std::string text) { return CoreError(CoreError::Kind::InvalidInput, std::move(text)); }
CoreError core_error_io(const std::filesystem::path& path, std::error_code ec) {
    return CoreError(CoreError::Kind::Io, path.string(), io_text(ec));
}
CoreError io_context(std::string context, std::error_code ec) {
    return CoreError(CoreError::Kind::IoContext, std::move(context), io_text(ec));
}
CoreError message_error(std::string text) { return CoreError(CoreError::Kind::Message, std::move(text)); }
CoreError core_error_localized(const char* key, std::string zh, std::string en) {
    return CoreError(CoreError::Kind::Localized, key, std::move(zh), std::move(en));
}
CoreError lock_error() { return CoreError(CoreError::Kind::Lock, kPoisonedLockText); }
CoreError json_error(const std::filesystem::path& path, std::string parser_text) {
    return CoreError(CoreError::Kind::Json, path.string(), std::move(parser_text));
}
CoreError json_serialize_error(std::string text) { return CoreError(CoreError::Kind::JsonSerialize, std::move(text)); }
std::string error_text(const CoreError& e) { return e.to_string(); }
std::string error_detail(const CoreError& e) {
    if (e.kind() == CoreError::Kind::Database) return e.payload();
    return e.to_string();
}

}  // namespace brindle::error
