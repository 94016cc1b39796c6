// Which file of a release this build installs.
#include <boost/url.hpp>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "self_update/detail.h"
#include "self_update/update.h"
#include "text/utf8.h"
#include "language/language.h"

namespace brindle::self_update {
namespace {

using detail::msg;

using detail::trim;

constexpr std::string_view kAssetPrefix = "brindle-cli-";

} // namespace

Result<LinuxLibcPreference> linux_libc_preference() {
    const char* raw = std::getenv("BRINDLE_LINUX_LIBC");
    // A value that is no text names no library: the same as none.
    if (!raw || !text::is_valid_utf8(raw)) return LinuxLibcPreference::Auto;
    std::string_view v = trim(raw);
    if (v.empty() || v == "auto" || v == "AUTO") return LinuxLibcPreference::Auto;
    if (v == "musl" || v == "MUSL") return LinuxLibcPreference::Musl;
    if (v == "glibc" || v == "GLIBC" || v == "gnu" || v == "GNU") return LinuxLibcPreference::Glibc;
    return std::unexpected(
        msg(language::text(fmt::format("Unsupported BRINDLE_LINUX_LIBC='{}'. Expected auto, musl, or glibc.", v),
                           fmt::format("不支持的 BRINDLE_LINUX_LIBC='{}'，应为 auto、musl 或 glibc。", v))));
}

Result<std::vector<AssetCandidate>> manifest_asset_candidates(const UpdateManifest& m, std::string_view key,
                                                              LinuxLibcPreference pref) {
    auto it = m.platforms.find(std::string(key));
    if (it == m.platforms.end())
        return std::unexpected(
            msg(language::text(fmt::format("Update manifest does not provide platform entry '{}'.", key),
                               fmt::format("更新清单没有平台条目 '{}'。", key))));
    const UpdatePlatformEntry& e = it->second;
    AssetCandidate primary{e.url, e.signature};
    if (!key.starts_with("linux-")) return std::vector<AssetCandidate>{primary};

    auto variant = [&](const char* name) -> std::optional<AssetCandidate> {
        auto v = e.variants.find(name);
        if (v == e.variants.end()) return std::nullopt;
        return AssetCandidate{v->second.url, v->second.signature};
    };
    auto musl = variant("musl");
    auto glibc = variant("glibc");
    bool primary_is_musl = primary.url.find("-musl") != std::string::npos;

    std::vector<std::optional<AssetCandidate>> order;
    switch (pref) {
        case LinuxLibcPreference::Auto: order = {primary, glibc, musl}; break;
        case LinuxLibcPreference::Musl:
            if (musl) order = {musl};
            else if (primary_is_musl) order = {primary};
            else
                return std::unexpected(msg(language::text(
                    fmt::format("Update manifest does not provide a musl variant for platform '{}'.", key),
                    fmt::format("更新清单没有平台 '{}' 的 musl 版本。", key))));
            break;
        case LinuxLibcPreference::Glibc:
            if (!glibc && primary_is_musl)
                return std::unexpected(msg(language::text(
                    fmt::format("Update manifest does not provide a glibc variant for platform '{}'.", key),
                    fmt::format("更新清单没有平台 '{}' 的 glibc 版本。", key))));
            order = {glibc, primary, musl};
            break;
    }
    std::vector<AssetCandidate> out;
    for (auto& c : order)
        if (c && std::find(out.begin(), out.end(), *c) == out.end()) out.push_back(*c);
    return out;
}

Result<AssetCandidate> select_manifest_asset(const UpdateManifest& m) {
    auto pref = linux_libc_preference();
    if (!pref) return std::unexpected(pref.error());
    auto list = manifest_asset_candidates(m, kPlatformKey, *pref);
    if (!list) return std::unexpected(list.error());
    if (list->empty())
        return std::unexpected(
            msg(language::text("Update manifest does not contain a usable asset.", "更新清单不含可用的文件。")));
    return list->front();
}

Result<std::vector<std::string>> expected_asset_names() {
    auto pref = linux_libc_preference();
    if (!pref) return std::unexpected(pref.error());
    switch (*pref) {
        case LinuxLibcPreference::Musl: return std::vector<std::string>{"brindle-cli-linux-x64-musl.zip"};
        case LinuxLibcPreference::Glibc: return std::vector<std::string>{"brindle-cli-linux-x64.zip"};
        case LinuxLibcPreference::Auto: break;
    }
    return std::vector<std::string>{"brindle-cli-linux-x64.zip", "brindle-cli-linux-x64-musl.zip"};
}

std::optional<ReleaseAsset> find_release_asset(const std::vector<ReleaseAsset>& assets, std::string_view tag,
                                               const std::vector<std::string>& names) {
    for (const auto& name : names) {
        std::vector<std::string> tries{name};
        if (name.starts_with(kAssetPrefix))
            tries.push_back(
                fmt::format("{}{}-{}", kAssetPrefix, tag, std::string_view(name).substr(kAssetPrefix.size())));
        for (const auto& t : tries)
            for (const auto& a : assets)
                if (a.name == t) return a;
    }
    return std::nullopt;
}

std::string missing_assets_message(std::string_view tag, const std::vector<std::string>& names) {
    std::string list = "[";
    for (std::size_t i = 0; i < names.size(); ++i) list += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
    list += "]";
    return fmt::format("Release {} does not include any expected assets {} (or compatible tagged variants).", tag,
                       list);
}

Result<std::string> asset_file_name(std::string_view name) {
    std::string_view rest = name;
    while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
    auto cut = rest.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    // "." is skipped like a trailing separator; ".." and nothing at all give no name.
    if (last == ".") {
        return asset_file_name(rest.substr(0, cut == std::string_view::npos ? 0 : cut));
    }
    if (last.empty() || last == "..")
        return std::unexpected(
            msg(language::text(fmt::format("Invalid asset name: {}", name), fmt::format("无效的文件名: {}", name))));
    return std::string(last);
}

Result<std::string> asset_file_name_from_url(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed)
        return std::unexpected(
            msg(language::text(fmt::format("Invalid asset URL '{}': {}", url, parsed.error().message()),
                               fmt::format("无效的文件 URL '{}': {}", url, parsed.error().message()))));
    std::string_view path = parsed->encoded_path();
    auto slash = path.rfind('/');
    if (!path.starts_with('/') || slash == std::string_view::npos || slash + 1 == path.size())
        return std::unexpected(msg(language::text(fmt::format("Asset URL has no file name: {}", url),
                                                  fmt::format("文件 URL 没有文件名: {}", url))));
    auto name = asset_file_name(path.substr(slash + 1));
    if (!name) return std::unexpected(name.error());
    return name;
}

} // namespace brindle::self_update
