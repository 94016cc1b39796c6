// The Fun-Music settings record, its store and the module's constants.
//
// The settings file "<data>/settings/providers/aliyun_fun_music.json" names
// only the secret-store reference of the API key; the store refuses to write
// a record whose top-level keys name a secret. Reading converts the JSON value
// under each key to the field's type once (see FunMusicConfig::from_dict).
//
// Kept with the Fun-Music provider, which nothing in the program constructs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

#include "pavo_base/errors.h"
#include "pavo_base/value.h"

namespace pavo_runtime::media::music_fun {

inline constexpr std::string_view FUN_MUSIC_MODEL = "fun-music-v1";
inline constexpr std::int64_t FUN_MUSIC_MAX_AUDIO_BYTES = 209715200; // 200 MiB
inline constexpr std::string_view FUN_MUSIC_PROVIDER_ID = "aliyun_fun_music";

// The Model Studio host behind the workspace sub-domain (Beijing region);
// the setting PAVO_FUN_MUSIC_HOST_SUFFIX replaces it.
inline constexpr std::string_view FUN_MUSIC_DEFAULT_HOST_SUFFIX = ".cn-beijing.maas.aliyuncs.com";
std::string fun_music_host_suffix();

class FunMusicProviderError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};
class FunMusicCancelled : public FunMusicProviderError {
public:
    FunMusicCancelled() : FunMusicProviderError("音乐生成已停止。") {}
};

using FunMusicHeaders = std::vector<std::pair<std::string, std::string>>;
struct FunMusicAnswer {
    long status = 200;
    pavo_base::Value body;
    pavo_base::Dict headers;
};
using FunMusicJsonRequester = std::function<FunMusicAnswer(const std::string& url, const pavo_base::Dict& body,
                                                           FunMusicHeaders& headers, double timeout)>;
// (status, content type, bytes written)
using FunMusicAudioDownloader = std::function<std::tuple<long, std::string, std::int64_t>(
    const std::string& url, const std::filesystem::path& destination, double timeout)>;

// Each field holds the JSON value of the settings file as it is, whatever its
// kind; the places that read one convert it (fun_music_text,
// fun_music_seconds), so a value of the wrong kind fails the configuration
// check, not the loading.
struct FunMusicConfig {
    pavo_base::Value workspace_id = "";
    pavo_base::Value secret_reference_id = "aliyun.fun_music.api_key";
    pavo_base::Value model = std::string(FUN_MUSIC_MODEL);
    pavo_base::Value output_format = "wav";
    pavo_base::Value aigc_watermark = false;
    // Seconds.
    pavo_base::Value request_timeout = 120.0;
    pavo_base::Value download_timeout = 60.0;

    // The seven fields by name, in declaration order (the settings file's form).
    pavo_base::Dict as_dict() const;
    // Entries named exactly like a field are taken unchanged; the rest is
    // dropped. Never throws for a map.
    static FunMusicConfig from_dict(const pavo_base::Dict& raw);
    friend bool operator==(const FunMusicConfig&, const FunMusicConfig&) = default;
};

// A setting's text form, "" for an empty value (null, false, 0, "").
std::string fun_music_text(const pavo_base::Value& value);
// A time-out setting in seconds: a number as it is, an empty value (null,
// false, 0, "") as 0, true as 1, text spelling a number as that number;
// other text throws pavo_base::ArgumentError, another kind pavo_base::TypeError.
double fun_music_seconds(const pavo_base::Value& value);

class FunMusicConfigStore {
public:
    // An empty path: <data>/settings/providers/aliyun_fun_music.json. Touches nothing.
    explicit FunMusicConfigStore(std::filesystem::path path = {});
    const std::filesystem::path path;

    // Defaults when the file is missing; FunMusicProviderError when it cannot
    // be read or decoded ("Fun-Music 配置文件无法读取。") or is no object
    // ("Fun-Music 配置格式无效。").
    FunMusicConfig load() const;
    // ArgumentError "Provider 配置不得保存密钥字段" for a secret-naming key.
    std::filesystem::path save(const FunMusicConfig& config) const;
    // The refusal of save, for any map form.
    static void check_no_secret_keys(const pavo_base::Dict& payload);
};

} // namespace pavo_runtime::media::music_fun
