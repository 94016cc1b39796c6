/*
 * Turns the settings file into a FunMusicConfig and back, and converts loosely typed values at the
 * moment they are used. Loading starts from the defaults and overlays the keys that are present;
 * saving goes through the same key names, then the key check, then an atomic write. Field kinds
 * are not tested on either path, so a wrong kind shows up only when fun_music_seconds or a similar
 * reader meets it.
 */
#include "pavo_runtime/media/music_fun/fun_music_config.h"

#include <charconv>
#include <cstdlib>

#include "pavo_artifacts/storage.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/environment.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"

namespace pavo_runtime::media::music_fun {

using pavo_base::Dict;
using pavo_base::Value;
namespace fs = std::filesystem;

double fun_music_seconds(const Value& value) {
    if (!pavo_base::truthy(value)) return 0;
    if (value.is_number()) return value.as_double();
    // The truthy test above has already dealt with false, so a bool that gets here is true.
    if (value.is_bool()) return 1;
    if (const std::string* text = value.if_string()) {
        // from_chars skips no leading white space, hence the strip: " 90 " gives 90. Text of
        // blanks only becomes empty here and throws instead of counting as 0.
        const std::string_view s = pavo_base::strip(*text);
        double out = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // The whole text must be consumed: "60s" parses as 60 but stops at the "s", so it is
        // refused.
        if (ec == std::errc() && end == s.data() + s.size()) return out;
        throw pavo_base::ArgumentError("could not convert string to float: " + pavo_base::to_repr(value));
    }
    throw pavo_base::TypeError("float() argument must be a string or a real number");
}

std::string fun_music_text(const Value& value) {
    return pavo_base::truthy(value) ? pavo_base::text_form(value) : std::string();
}

std::string fun_music_host_suffix() {
    std::string suffix = pavo_base::env_trimmed("PAVO_FUN_MUSIC_HOST_SUFFIX");
    // The suffix is appended straight to the workspace id, so a replacement has to bring its own
    // leading dot.
    return suffix.empty() ? std::string(FUN_MUSIC_DEFAULT_HOST_SUFFIX) : suffix;
}

Dict FunMusicConfig::as_dict() const {
    return Dict{{"workspace_id", workspace_id},
                {"secret_reference_id", secret_reference_id},
                {"model", model},
                {"output_format", output_format},
                {"aigc_watermark", aigc_watermark},
                {"request_timeout", request_timeout},
                {"download_timeout", download_timeout}};
}

FunMusicConfig FunMusicConfig::from_dict(const Dict& raw) {
    FunMusicConfig config;
    // The names must match those in as_dict, or a saved field would not be read back. The first
    // element spells out std::pair because the braced ones after it cannot fix the element type.
    for (auto [key, field] : {std::pair{"workspace_id", &config.workspace_id},
                              {"secret_reference_id", &config.secret_reference_id},
                              {"model", &config.model},
                              {"output_format", &config.output_format},
                              {"aigc_watermark", &config.aigc_watermark},
                              {"request_timeout", &config.request_timeout},
                              {"download_timeout", &config.download_timeout}})
        if (const Value* v = raw.find(key)) *field = *v;
    return config;
}

FunMusicConfigStore::FunMusicConfigStore(fs::path given)
    : path(given.empty() ? pavo_data::PavoDataPaths::defaults().settings / "providers" / "aliyun_fun_music.json"
                         : std::move(given)) {}

FunMusicConfig FunMusicConfigStore::load() const {
    std::error_code ec;
    // With the error code this test does not throw: a directory, or a path that cannot be
    // examined, gives the defaults too.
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
        // Every failure of the block gets the one message, with its cause kept as the nested
        // exception.
        std::throw_with_nested(FunMusicProviderError("Fun-Music 配置文件无法读取。"));
    }
    const Dict* object = decoded.if_dict();
    if (!object) throw FunMusicProviderError("Fun-Music 配置格式无效。");
    return FunMusicConfig::from_dict(*object);
}

void FunMusicConfigStore::check_no_secret_keys(const Dict& payload) {
    for (auto [key, value] : payload) {
        // Whole names are compared after lowering, so "Token" is refused while
        // "secret_reference_id" passes.
        const std::string lowered = pavo_base::lower(key);
        for (std::string_view forbidden : {"secret", "api_key", "authorization", "token"})
            if (lowered == forbidden) throw pavo_base::ArgumentError("Provider 配置不得保存密钥字段");
    }
}

fs::path FunMusicConfigStore::save(const FunMusicConfig& config) const {
    const Dict payload = config.as_dict();
    // Runs before the write, so a refused record leaves the file on disk as it was.
    check_no_secret_keys(payload);
    return pavo_artifacts::atomic_json_write(path, payload);
}

} // namespace pavo_runtime::media::music_fun
