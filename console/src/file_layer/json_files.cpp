/*
 * Reads JSON files into values and works out the text that would store a value, then writes it if
 * it differs from what is on disk. The three writing-side functions share one rule for that text,
 * so a preview and a real write agree as long as the file stays the same in between.
 */
#include "file_layer/json_files.h"

#include "json/reader.h"
#include "json/writer.h"
#include "json5/document.h"
#include "file_layer/writes.h"
#include "file_layer/files.h"

namespace brindle::file_layer {

error::Result<json::Value> read_json_file(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(text.error());
    // Here a missing file is an error, unlike in the functions below, where it means a new file.
    if (!*text) return std::unexpected(missing_file_error(path));
    auto v = json::parse(**text);
    if (!v) {
        const std::string p = path.string(), why = v.error().to_string();
        return std::unexpected(error::core_error_localized("file.json_invalid", "JSON 解析错误: " + p + ": " + why,
                                                           "Cannot read " + p + " as JSON: " + why));
    }
    return std::move(*v);
}

namespace {

std::string text_over(const std::optional<std::string>& old, const json::Value& value) {
    // When the rewrite gives nothing for the old text, the pretty form takes its place.
    if (old)
        if (auto kept = json5::rewrite_keeping_layout(*old, value)) return std::move(*kept);
    return json::to_pretty_string(value);
}

} // namespace

error::Result<std::string> json_file_text(const std::filesystem::path& path, const json::Value& value) {
    auto old = read_text_file(path);
    if (!old) return std::unexpected(old.error());
    return text_over(*old, value);
}

error::Result<std::optional<std::string>> json_file_update(const std::filesystem::path& path,
                                                           const json::Value& value) {
    auto old = read_text_file(path);
    if (!old) return std::unexpected(old.error());
    std::string text = text_over(*old, value);
    // The first test keeps a missing file from counting as unchanged.
    if (*old && **old == text) return std::nullopt;
    return text;
}

error::Status write_json_file(const std::filesystem::path& path, const json::Value& value, bool secret) {
    auto text = json_file_update(path, value);
    if (!text) return std::unexpected(text.error());
    // An unchanged text skips the writer altogether, so the file is not replaced and `secret` has
    // no effect on its mode.
    if (!*text) return {};
    return write_text_atomic(path, **text, secret);
}

} // namespace brindle::file_layer
