// Download into a private temporary folder, then prove the file is the published
// one: SHA-256 against the release's checksum, and a minisign signature made with
// the updater key (Ed25519 over the BLAKE2b-512 hash of the file).
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "self_update/detail.h"
#include "self_update/update.h"
#include "text/text.h"
#include "text/utf8.h"
#include "language/language.h"

namespace brindle::self_update {
namespace {

using detail::msg;

using detail::trim;

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

core::CoreError io_error(const fs::path& p, std::error_code ec) {
    return core::CoreError::io(p.string(), ec);
}

Result<fs::path> make_temp_dir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return std::unexpected(msg(language::text("Failed to create temp directory: " + core::CoreError::io_text(ec),
                                                  "创建临时目录失败: " + core::CoreError::io_text(ec))));
    std::string tmpl = (base / "brindle-update-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        return std::unexpected(msg(language::text(
            "Failed to create temp directory: " +
                core::CoreError::io_text(std::error_code(errno, std::generic_category())),
            "创建临时目录失败: " + core::CoreError::io_text(std::error_code(errno, std::generic_category())))));
    return fs::path(tmpl);
}

std::vector<unsigned char> base64_decode(std::string_view text, bool& ok) {
    std::vector<unsigned char> out(text.size());
    size_t len = 0;
    ok = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0;
    out.resize(len);
    return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

struct PublicKey {
    std::array<unsigned char, 8> key_id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

std::expected<PublicKey, std::string> decode_public_key(std::string_view text) {
    auto lines = lines_of(trim(text));
    if (lines.empty()) return std::unexpected(language::text("empty key", "公钥为空"));
    std::string_view line = lines.size() == 1 ? lines[0] : lines[1];
    if (lines.size() > 1 && !lines[0].starts_with("untrusted comment:"))
        return std::unexpected(
            language::text("first line must be an untrusted comment", "第一行必须是 untrusted comment"));
    if (lines.size() > 2) return std::unexpected(language::text("unexpected extra lines", "有多余的行"));
    bool ok = false;
    auto bytes = base64_decode(trim(line), ok);
    if (!ok || bytes.size() != 42)
        return std::unexpected(language::text("invalid base64 key data", "公钥的 base64 数据无效"));
    if (bytes[0] != 'E' || bytes[1] != 'd')
        return std::unexpected(language::text("unsupported key algorithm", "不支持的公钥算法"));
    PublicKey pk;
    std::copy(bytes.begin() + 2, bytes.begin() + 10, pk.key_id.begin());
    std::copy(bytes.begin() + 10, bytes.end(), pk.key.begin());
    return pk;
}

struct Signature {
    bool prehashed = false;
    std::array<unsigned char, 8> key_id;
    std::array<unsigned char, crypto_sign_BYTES> sig;
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_sig;
};

std::expected<Signature, std::string> decode_signature(std::string_view text) {
    auto lines = lines_of(trim(text));
    if (lines.size() != 4) return std::unexpected(language::text("expected four lines", "应为四行"));
    if (!lines[0].starts_with("untrusted comment:"))
        return std::unexpected(language::text("missing untrusted comment", "缺少 untrusted comment"));
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!lines[2].starts_with(kTrusted))
        return std::unexpected(language::text("missing trusted comment", "缺少 trusted comment"));
    bool ok = false;
    auto bytes = base64_decode(trim(lines[1]), ok);
    if (!ok || bytes.size() != 74)
        return std::unexpected(language::text("invalid base64 signature data", "签名的 base64 数据无效"));
    Signature s;
    if (bytes[0] == 'E' && bytes[1] == 'D') s.prehashed = true;
    else if (!(bytes[0] == 'E' && bytes[1] == 'd'))
        return std::unexpected(language::text("unsupported signature algorithm", "不支持的签名算法"));
    std::copy(bytes.begin() + 2, bytes.begin() + 10, s.key_id.begin());
    std::copy(bytes.begin() + 10, bytes.end(), s.sig.begin());
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(trim(lines[3]), ok);
    if (!ok || global.size() != crypto_sign_BYTES)
        return std::unexpected(language::text("invalid base64 global signature", "全局签名的 base64 数据无效"));
    std::copy(global.begin(), global.end(), s.global_sig.begin());
    return s;
}

// Fetches a small text file (checksum list, signature) into memory.
Result<std::string> fetch_text(const UpdateClient& c, const std::string& url, std::string_view what_failed,
                               std::string_view what_status) {
    auto resp = c.get(url);
    if (!resp) return std::unexpected(msg(fmt::format("{}: {}", what_failed, resp.error())));
    if (resp->status < 200 || resp->status > 299)
        return std::unexpected(
            msg(fmt::format("{}: {}", what_status, status_error_text(resp->status, resp->final_url))));
    return std::move(resp->body);
}

} // namespace

DownloadedAsset::~DownloadedAsset() {
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

Status ensure_asset_size_within_limit(std::uint64_t size, std::string_view name) {
    if (size <= kMaxAssetBytes) return {};
    return std::unexpected(
        msg(language::text(fmt::format("Release asset '{}' is too large ({} MB). Maximum allowed size is {} MB.", name,
                                       size / 1'048'576, kMaxAssetBytes / 1'048'576),
                           fmt::format("发布文件 '{}' 太大（{} MB），最大允许 {} MB。", name, size / 1'048'576,
                                       kMaxAssetBytes / 1'048'576))));
}

Result<DownloadedAsset> download_release_asset(const UpdateClient& c, const std::string& url, std::string_view name,
                                               const UpdateProgressCallback& progress) {
    std::optional<DownloadedAsset> asset;
    std::ofstream out;
    std::optional<std::uint64_t> announced;
    std::uint64_t total = 0, reported = 0;

    UpdateClient::Sink sink;
    sink.begin = [&](long status, const std::string& final_url, std::optional<std::uint64_t> length) -> Status {
        if (status < 200 || status > 299)
            return std::unexpected(
                msg(language::text("Release asset request failed: " + status_error_text(status, final_url),
                                   "请求发布文件失败: " + status_error_text(status, final_url))));
        announced = length;
        if (length)
            if (auto r = ensure_asset_size_within_limit(*length, name); !r) return r;
        auto dir = make_temp_dir();
        if (!dir) return std::unexpected(dir.error());
        auto file = asset_file_name(name);
        if (!file) {
            DownloadedAsset cleanup(*dir, {});
            return std::unexpected(file.error());
        }
        asset.emplace(*dir, *dir / *file);
        out.open(asset->path(), std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected(io_error(asset->path(), std::error_code(errno, std::generic_category())));
        return {};
    };
    sink.chunk = [&](std::string_view data) -> Status {
        std::uint64_t add = data.size();
        total = total > std::numeric_limits<std::uint64_t>::max() - add ? std::numeric_limits<std::uint64_t>::max()
                                                                        : total + add;
        if (auto r = ensure_asset_size_within_limit(total, name); !r) return r;
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out) return std::unexpected(io_error(asset->path(), std::error_code(errno, std::generic_category())));
        if (progress && total - reported > 65'535) {
            progress(total, announced);
            reported = total;
        }
        return {};
    };

    auto r = c.stream(url, sink);
    if (!r) {
        if (auto* e = std::get_if<core::CoreError>(&r.error())) return std::unexpected(*e);
        const auto& text = std::get<std::string>(r.error());
        if (asset)
            return std::unexpected(
                msg(language::text("Failed to read release asset chunk: " + text, "读取发布文件数据块失败: " + text)));
        return std::unexpected(
            msg(language::text("Failed to download release asset: " + text, "下载发布文件失败: " + text)));
    }
    if (progress) progress(total, announced);
    out.close();
    if (!out) return std::unexpected(io_error(asset->path(), std::error_code(errno, std::generic_category())));
    return std::move(*asset);
}

Result<std::string> sha256_file_hex(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(io_error(path, std::error_code(errno, std::generic_category())));
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::array<char, 65536> buf;
    while (in) {
        in.read(buf.data(), buf.size());
        auto n = in.gcount();
        if (n > 0)
            crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(buf.data()),
                                      static_cast<unsigned long long>(n));
    }
    if (in.bad()) return std::unexpected(io_error(path, std::error_code(EIO, std::generic_category())));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex);
}

std::optional<std::string> parse_sha256_digest(std::string_view digest) {
    if (digest.size() != 71 || !digest.starts_with("sha256:")) return std::nullopt;
    auto hex = digest.substr(7);
    for (char c : hex)
        if (!is_hex(c)) return std::nullopt;
    return text::ascii_lower(hex);
}

Result<std::string> checksums_url(std::string_view repository_url, std::string_view tag) {
    return release_web_url(repository_url, fmt::format("download/{}/checksums.txt", tag));
}

Result<std::string> find_sha256_in_checksums(std::string_view text, std::string_view name) {
    for (auto line : lines_of(text)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.size() < 66) continue;
        bool hex = true;
        for (std::size_t i = 0; i < 64; ++i) hex = hex && is_hex(line[i]);
        if (!hex) continue;
        auto sep = line.substr(64, 2);
        if (sep != "  " && sep != " *") continue;
        if (line.substr(66) == name) return text::ascii_lower(line.substr(0, 64));
    }
    return std::unexpected(msg(language::text(fmt::format("Unable to find SHA256 for {} in checksums.txt.", name),
                                              fmt::format("在 checksums.txt 中找不到 {} 的 SHA256。", name))));
}

Status verify_updater_signature(const fs::path& file, std::string_view signature, std::string_view public_key) {
    if (sodium_init() < 0)
        return std::unexpected(msg(language::text("Updater signature verification failed: libsodium unavailable",
                                                  "更新程序签名校验失败: libsodium 不可用")));
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(io_error(file, std::error_code(errno, std::generic_category())));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(io_error(file, std::error_code(EIO, std::generic_category())));

    auto pk = decode_public_key(public_key);
    if (!pk)
        return std::unexpected(
            msg(language::text("Invalid updater public key: " + pk.error(), "更新程序公钥无效: " + pk.error())));
    auto sig = decode_signature(signature);
    if (!sig)
        return std::unexpected(
            msg(language::text("Invalid updater signature: " + sig.error(), "更新程序签名无效: " + sig.error())));
    auto fail = [](std::string_view why) {
        return std::unexpected(msg(language::text("Updater signature verification failed: " + std::string(why),
                                                  "更新程序签名校验失败: " + std::string(why))));
    };
    if (!sig->prehashed)
        return fail(
            language::text("legacy signatures over unhashed data are not accepted", "不接受对未哈希数据的旧式签名"));
    if (sig->key_id != pk->key_id)
        return fail(language::text("signature was made with a different key", "签名所用的密钥不同"));

    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
    if (crypto_sign_verify_detached(sig->sig.data(), hash, sizeof hash, pk->key.data()) != 0)
        return fail(language::text("signature does not match the file", "签名与文件不符"));
    std::string global(reinterpret_cast<const char*>(sig->sig.data()), sig->sig.size());
    global += sig->trusted_comment;
    if (crypto_sign_verify_detached(sig->global_sig.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), pk->key.data()) != 0)
        return fail(language::text("trusted comment signature does not match", "trusted comment 的签名不符"));
    return {};
}

Result<DownloadedAsset> download_release_asset_verified(const UpdateClient& c, const UpdateSettings& s,
                                                        std::string_view tag, const std::optional<ReleaseInfo>& given,
                                                        const UpdateProgressCallback& progress) {
    ReleaseInfo release;
    if (given) {
        release = *given;
    } else {
        auto fetched = fetch_release_by_tag(c, s, tag);
        if (!fetched) return std::unexpected(fetched.error());
        release = std::move(*fetched);
    }
    auto names = expected_asset_names();
    if (!names) return std::unexpected(names.error());
    auto asset = find_release_asset(release.assets, tag, *names);
    if (!asset) return std::unexpected(msg(missing_assets_message(tag, *names)));

    auto downloaded = download_release_asset(c, asset->browser_download_url, asset->name, progress);
    if (!downloaded) return std::unexpected(downloaded.error());
    auto actual = sha256_file_hex(downloaded->path());
    if (!actual) return std::unexpected(actual.error());

    std::string expected;
    if (auto d = asset->digest ? parse_sha256_digest(*asset->digest) : std::nullopt) {
        expected = *d;
    } else {
        auto url = checksums_url(s.repository_url, tag);
        if (!url) return std::unexpected(url.error());
        auto text = fetch_text(c, *url, language::text("Failed to download checksum file", "下载校验和文件失败"),
                               language::text("Checksum file request failed", "请求校验和文件失败"));

        if (!text) return std::unexpected(text.error());
        // The list is text: a byte that is no UTF-8 stands as U+FFFD, so it never matches a name.
        auto found = find_sha256_in_checksums(text::lossy_utf8(*text), asset->name);
        if (!found) return std::unexpected(found.error());
        expected = *found;
    }
    if (expected != *actual)
        return std::unexpected(msg(language::text(
            fmt::format("Checksum mismatch for {}: expected {}, got {}.", asset->name, expected, *actual),
            fmt::format("{} 的校验和不匹配: 应为 {}，实际为 {}。", asset->name, expected, *actual))));

    // A checksum published on the same host proves only integrity; the signature
    // beside the asset proves it was released by the holder of the updater key.
    auto sig = fetch_text(c, asset->browser_download_url + ".minisig",
                          language::text("Failed to download release signature", "下载发布签名失败"),
                          language::text("Release signature request failed", "请求发布签名失败"));

    if (!sig) return std::unexpected(sig.error());
    if (auto v = verify_updater_signature(downloaded->path(), *sig, s.public_key); !v)
        return std::unexpected(v.error());
    return downloaded;
}

Result<DownloadedAsset> download_manifest_asset(const UpdateClient& c, const UpdateSettings& s, const UpdateManifest& m,
                                                const UpdateProgressCallback& progress) {
    auto pref = linux_libc_preference();
    if (!pref) return std::unexpected(pref.error());
    auto candidates = manifest_asset_candidates(m, kPlatformKey, *pref);
    if (!candidates) return std::unexpected(candidates.error());
    std::optional<core::CoreError> last;
    for (const auto& cand : *candidates) {
        auto name = asset_file_name_from_url(cand.url);
        if (!name) return std::unexpected(name.error());
        auto downloaded = download_release_asset(c, cand.url, *name, progress);
        if (!downloaded) {
            last = downloaded.error();
            continue;
        }
        if (auto v = verify_updater_signature(downloaded->path(), cand.signature, s.public_key); !v)
            return std::unexpected(v.error());
        return downloaded;
    }
    if (last) return std::unexpected(*last);
    return std::unexpected(
        msg(language::text("Update manifest did not produce a downloadable asset.", "更新清单没有给出可下载的文件。")));
}

} // namespace brindle::self_update
