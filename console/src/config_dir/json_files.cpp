#include "config_dir/json_files.h"

#include <fstream>
#include <sstream>

#include "json/reader.h"
#include "json/writer.h"
#include "config_dir/config.h"

namespace brindle::config_dir {

error::Result<json::Value> read_json_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (ec || !fs::exists(path, ec)) return std::unexpected(core::CoreError::missing_file(path.string()));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(error::core_error_io(path, std::make_error_code(std::errc::permission_denied)));
    std::ostringstream ss;
    ss << in.rdbuf();
    auto v = json::parse(ss.str());
    if (!v) return std::unexpected(core::CoreError::json(path.string(), v.error()));
    return std::move(*v);
}

error::Status write_json_file(const std::filesystem::path& path, const json::Value& value) {
    return write_text_atomic(path, json::to_pretty_string(value));
}

} // namespace brindle::config_dir
