#include "error/errors.h"

#include "json/value.h"
#include "json/writer.h"
#include "text/utf8.h"

namespace brindle::error {

core::CoreError db_error(std::string text) {
    return core::CoreError::database(std::move(text));
}
core::CoreError config_error(std::string text) {
    return core::CoreError::config(std::move(text));
}
core::CoreError invalid_input(std::string text) {
    return core::CoreError::invalid_input(std::move(text));
}
core::CoreError core_error_io(const std::filesystem::path& path, std::error_code ec) {
    return core::CoreError::io(path.string(), ec);
}
core::CoreError io_context(std::string context, std::error_code ec) {
    return core::CoreError::io_context(std::move(context), ec);
}
core::CoreError message_error(std::string text) {
    return core::CoreError::message(std::move(text));
}
core::CoreError core_error_localized(const char* key, std::string zh, std::string en) {
    return core::CoreError::localized(key, std::move(zh), std::move(en));
}
core::CoreError json_error(const std::filesystem::path& path, std::string parser_text) {
    return core::CoreError::json(path.string(), json::Error{std::move(parser_text), 0, 0});
}
std::string error_text(const core::CoreError& e) {
    return e.to_string();
}
std::string error_detail(const core::CoreError& e) {
    std::string text = e.to_string();
    constexpr std::string_view prefix = "数据库错误: ";
    if (e.kind() == core::CoreError::Kind::Database && text.rfind(prefix, 0) == 0) return text.substr(prefix.size());
    return text;
}

std::string format_skill_error(std::string_view code, const std::vector<std::pair<std::string, std::string>>& context,
                               const std::optional<std::string>& suggestion) {
    // A JSON string holds UTF-8 only; anything else has no JSON form.
    bool writable = text::is_valid_utf8(code) && (!suggestion || text::is_valid_utf8(*suggestion));
    for (const auto& [name, value] : context)
        writable = writable && text::is_valid_utf8(name) && text::is_valid_utf8(value);
    if (!writable) return "ERROR:" + std::string(code);
    json::Value ctx = json::Value::object({});
    for (const auto& [name, value] : context) ctx.as_object().set(name, json::Value(value));
    json::Value obj = json::Value::object({});
    obj.as_object().set("code", json::Value(std::string(code)));
    obj.as_object().set("context", std::move(ctx));
    obj.as_object().set("suggestion", suggestion ? json::Value(*suggestion) : json::Value());
    std::string out;
    out.reserve(128);
    json::write_compact(out, obj);
    return out;
}

} // namespace brindle::error
