#include "pavo_runtime/media/music_fun/fun_music_config.h"

#include <cstdlib>

#include "pavo_artifacts/storage.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"

namespace pavo_providers::music {

using pavo_base::Dict;
using pavo_base::Value;
namespace fs = std::filesystem;

namespace {

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(pavo_base::strip(value)) : std::string();
}

// Field name and member pointer, in declaration order.
using Field = std::pair<std::string_view, Value FunMusicConfig::*>;
constexpr Field kFields[] = {
    {"workspace_id", &FunMusicConfig::workspace_id},
    {"secret_reference_id", &FunMusicConfig::secret_reference_id},
    {"model", &FunMusicConfig::model},
    {"output_format", &FunMusicConfig::output_format},
    {"aigc_watermark", &FunMusicConfig::aigc_watermark},
    {"request_timeout", &FunMusicConfig::request_timeout},
    {"download_timeout", &FunMusicConfig::download_timeout},
};

} // namespace

std::string fun_music_host_suffix() {
    std::string suffix = setting("PAVO_FUN_MUSIC_HOST_SUFFIX");
    return suffix.empty() ? std::string(FUN_MUSIC_DEFAULT_HOST_SUFFIX) : suffix;
}

std::string fun_music_endpoint_override() {
    return setting("PAVO_FUN_MUSIC_ENDPOINT");
}

Dict FunMusicConfig::as_dict() const {
    Dict out;
    for (const auto& [name, member] : kFields) out.set(name, (this->*member).deep_copy());
    return out;
}

FunMusicConfig FunMusicConfig::from_dict(const Dict& raw) {
    FunMusicConfig config;
    for (const auto& [name, member] : kFields)
        if (const Value* found = raw.find(name)) config.*member = *found;
    return config;
}

FunMusicConfigStore::FunMusicConfigStore(fs::path given)
    : path(given.empty() ? pavo_data::PavoDataPaths::defaults().settings / "providers" / "aliyun_fun_music.json"
                         : std::move(given)) {}

FunMusicConfig FunMusicConfigStore::load() const {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    Value decoded;
    try {
        auto bytes = pavo_base::read_file_bytes(path);
        if (!bytes) throw fs::filesystem_error("read", path, bytes.error());
        if (!pavo_base::is_valid_utf8(*bytes)) throw pavo_base::ArgumentError("settings file is not UTF-8");
        auto parsed = pavo_base::parse_json(*bytes);
        if (!parsed) throw pavo_base::ArgumentError(parsed.error().message);
        decoded = *parsed;
    } catch (...) {
        std::throw_with_nested(FunMusicProviderError("Fun-Music 配置文件无法读取。"));
    }
    const Dict* object = decoded.if_dict();
    if (!object) throw FunMusicProviderError("Fun-Music 配置格式无效。");
    return FunMusicConfig::from_dict(*object);
}

void FunMusicConfigStore::check_no_secret_keys(const Dict& payload) {
    for (auto [key, value] : payload) {
        const std::string lowered = pavo_base::lower(key);
        for (std::string_view forbidden : {"secret", "api_key", "authorization", "token"})
            if (lowered == forbidden) throw pavo_base::ArgumentError("Provider 配置不得保存密钥字段");
    }
}

fs::path FunMusicConfigStore::save(const FunMusicConfig& config) const {
    const Dict payload = config.as_dict();
    check_no_secret_keys(payload);
    return pavo_artifacts::atomic_json_write(path, payload);
}

} // namespace pavo_providers::music
