/*
 * Maps the machine type to the architecture names used by the downloads, then scans the raw bytes
 * of the uv executable for CPython 3.11 entries. The scan works on text patterns and not on a JSON
 * parser, because the metadata sits inside a binary. Each key that fits opens a short window in
 * which field finds the digest and address; among complete entries the highest patch number wins.
 */
#include "pavo_runtime/installs/agents/hermes/hermes_python.h"

#include <sys/utsname.h>

#include <optional>
#include <vector>

#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/install_layout.h"

namespace pavo_runtime::installs::agents::hermes {

namespace {

// A value whose closing quote lies outside this window counts as missing.
constexpr std::size_t kSegment = 1800;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_lower_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f');
}

// The first quoted value after `opener` in `segment`: one or more bytes
// without a quote, or (sha) exactly 64 lower-case hex digits.
std::optional<std::string_view> field(std::string_view segment, std::string_view opener, bool sha) {
    for (std::size_t at = segment.find(opener); at != std::string_view::npos; at = segment.find(opener, at + 1)) {
        const std::size_t start = at + opener.size();
        const std::size_t end = segment.find('"', start);
        if (end == std::string_view::npos) return std::nullopt; // no closing quote anywhere further
        const std::string_view value = segment.substr(start, end - start);
        if (!sha) {
            // An empty value is passed over and the search goes on to the next `opener`; the same
            // happens to a digest of the wrong form.
            if (!value.empty()) return value;
            continue;
        }
        bool hex = value.size() == 64;
        for (char c : value) hex = hex && is_lower_hex(c);
        if (hex) return value;
    }
    return std::nullopt;
}

// `numbers` is kept beside the record so that versions compare by number: 3.11.10 beats 3.11.9,
// which a text comparison would order the other way.
struct Candidate {
    std::vector<unsigned long long> numbers;
    pavo_base::Dict record;
};

} // namespace

HermesAssetsArch hermes_assets_arch_of(std::string_view machine) {
    const std::string m = pavo_base::lower(pavo_base::strip(machine));
    if (m == "amd64" || m == "x64" || m == "x86_64") return {"x86_64", "x64"};
    if (m == "aarch64" || m == "arm64") return {"aarch64", "arm64"};
    throw InstallError("Hermes 当前不支持本机架构：" + (m.empty() ? std::string("未知") : m));
}

HermesAssetsArch hermes_assets_arch() {
    utsname u{};
    // A failed uname gives an empty machine type, which ends in the InstallError that names the
    // architecture as "未知".
    return hermes_assets_arch_of(::uname(&u) == 0 ? u.machine : "");
}

pavo_base::Dict find_python_asset_in_uv(std::string_view bytes, const std::string& arch) {
    constexpr std::string_view kOpen = "\"cpython-3.11.";
    const std::string close = "-linux-" + arch + "-gnu\":{";
    bool any_key = false;
    std::optional<Candidate> best;
    for (std::size_t at = bytes.find(kOpen); at != std::string_view::npos;) {
        std::size_t i = at + kOpen.size();
        const std::size_t digits = i;
        while (i < bytes.size() && is_digit(bytes[i])) ++i;
        // At least one digit must follow the opening, and the closing text must come directly
        // after the digits. For x86_64, "cpython-3.11.9-linux-x86_64-gnu":{ fits, while a key with
        // anything between "9" and "-linux-" is skipped.
        if (i == digits || bytes.substr(i, close.size()) != close) {
            at = bytes.find(kOpen, at + 1);
            continue;
        }
        // Remembered apart from `best` so that the errors below can tell "no entry for this
        // machine" from "entries found, but none with both digest and address".
        any_key = true;
        const std::string version = "3.11." + std::string(bytes.substr(digits, i - digits));
        const std::string_view segment = bytes.substr(at, kSegment);
        const auto sha = field(segment, "\"sha256\":\"", true);
        const auto url = field(segment, "\"url\":\"", false);
        if (sha && url) {
            Candidate c{version_numbers(version),
                        pavo_base::Dict{{"version", version},
                                        {"sha256", std::string(*sha)},
                                        {"url", lossy_utf8(*url)},
                                        {"managed_name", "cpython-" + version + "-linux-" + arch + "-gnu"}}};
            // The comparison is strict, so of two entries with equal numbers the first one stays.
            if (!best || c.numbers > best->numbers) best = std::move(c);
        }
        at = bytes.find(kOpen, i + close.size());
    }
    if (!any_key) throw InstallError("uv 没有内置适用于当前电脑的 Python 3.11 下载信息。");
    if (!best) throw InstallError("uv 的 Python 3.11 下载信息不完整。");
    return best->record;
}

pavo_base::Dict resolve_hermes_python_asset_from_uv(const std::filesystem::path& uv) {
    // Resolved before the file is read, so an unsupported machine fails without loading the
    // executable into memory.
    const std::string arch = hermes_assets_arch().uv;
    auto bytes = pavo_base::read_file_bytes(uv);
    if (!bytes) throw InstallError("无法读取 uv：" + bytes.error().message());
    return find_python_asset_in_uv(*bytes, arch);
}

} // namespace pavo_runtime::installs::agents::hermes
