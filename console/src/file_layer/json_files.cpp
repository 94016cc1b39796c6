#include "file_layer/json_files.h"

#include "json/reader.h"
#include "json/writer.h"
#include "file_layer/writes.h"
#include "file_layer/files.h"

namespace brindle::file_layer {

error::Result<json::Value> read_json_file(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::unexpected(missing_file_error(path));
    auto v = json::parse(**text);
    if (!v) {
        const std::string p = path.string(), why = v.error().to_string();
        return std::unexpected(error::core_error_localized("file.json_invalid", "JSON 解析错误: " + p + ": " + why,
                                                           "Cannot read " + p + " as JSON: " + why));
    }
    return std::move(*v);
}

error::Status write_json_file(const std::filesystem::path& path, const json::Value& value) {
    return write_text_atomic(path, json::to_pretty_string(value));
}

} // namespace brindle::file_layer
