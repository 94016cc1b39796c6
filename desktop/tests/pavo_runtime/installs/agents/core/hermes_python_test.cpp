// The private Python's build found in the bytes of uv's embedded metadata.
#include <gtest/gtest.h>

#include "pavo_runtime/installs/agents/hermes/hermes_python.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "testing/temp_env.h"
#include "hermes_stand_in.h"

namespace dm = pavo_runtime::installs::agents;

using installs_test::install_error_of;

namespace {

// Builds one JSON member with no outer braces or comma, so a test can join several of them. The
// checksum is one hex digit repeated 64 times, which makes that digit show which entry was picked.
std::string entry(const std::string& key, char hex = 'a',
                  const std::string& url = "https://h/releases/download/x.tgz") {
    return "\"" + key + "\":{\"name\":\"cpython\",\"url\":\"" + url + "\",\"sha256\":\"" + std::string(64, hex) + "\"}";
}

TEST(HermesPython, TakesTheNewestBuildOfThisArchitecture) {
    // The explicit length carries the two NUL bytes into the string; built from the pointer alone
    // it would stop at the first. The literal is split after \x7f because the E of ELF would
    // otherwise be read as another hex digit.
    const std::string bytes =
        std::string("\x7f"
                    "ELF\0\0binary",
                    11) +
        "{" + entry("cpython-3.11.9-linux-x86_64-gnu", 'b') + "," + entry("cpython-3.12.1-linux-x86_64-gnu", 'c') +
        "," + entry("cpython-3.11.20-linux-aarch64-gnu", 'd') + "," + entry("cpython-3.11.15-linux-x86_64-musl", 'e') +
        "," + entry("cpython-3.11.13-linux-x86_64-gnu", 'f', "https://h/releases/download/ü.tgz") + "," +
        entry("cpython-3.11.13-linux-x86_64-gnu", '1') + "}";
    const pavo_base::Dict got = dm::hermes::find_python_asset_in_uv(bytes, "x86_64");
    // Patch numbers compare as numbers: 13 beats 9, though as text "9" sorts last. The 3.12.1,
    // aarch64 and musl entries are passed over, even where their numbers are higher.
    EXPECT_EQ(got.get("version").as_string(), "3.11.13");
    // Two entries carry the same 3.11.13 key; the earlier one, marked 'f', is kept over the one
    // marked '1'.
    EXPECT_EQ(got.get("sha256").as_string(), std::string(64, 'f'));
    EXPECT_EQ(got.get("url").as_string(), "https://h/releases/download/ü.tgz");
    EXPECT_EQ(got.get("managed_name").as_string(), "cpython-3.11.13-linux-x86_64-gnu");
    EXPECT_EQ(dm::hermes::find_python_asset_in_uv(bytes, "aarch64").get("version").as_string(), "3.11.20");
}

TEST(HermesPython, FieldsMustLieWithinTheEntrysFirst1800Bytes) {
    // The 1800 blanks alone use up the window, so the address and checksum both fall outside it.
    const std::string far = "\"cpython-3.11.5-linux-x86_64-gnu\":{" + std::string(1800, ' ') +
                            "\"url\":\"https://h/a\",\"sha256\":\"" + std::string(64, 'a') + "\"}";
    // Upper-case digits do not count as a checksum, so this newer entry gives no usable build
    // either.
    const std::string upper = entry("cpython-3.11.6-linux-x86_64-gnu", 'A');
    EXPECT_EQ(install_error_of([&] { dm::hermes::find_python_asset_in_uv(far + upper, "x86_64"); }),
              "uv 的 Python 3.11 下载信息不完整。");
    // A short entry takes the fields of the one after it.
    const std::string borrowed =
        "\"cpython-3.11.7-linux-x86_64-gnu\":{}," + entry("cpython-3.10.1-linux-x86_64-gnu", 'c');
    EXPECT_EQ(dm::hermes::find_python_asset_in_uv(borrowed, "x86_64").get("sha256").as_string(), std::string(64, 'c'));
    // Finding no matching entry has its own message, distinct from an entry whose fields are
    // incomplete.
    EXPECT_EQ(install_error_of([] { dm::hermes::find_python_asset_in_uv("no metadata at all", "x86_64"); }),
              "uv 没有内置适用于当前电脑的 Python 3.11 下载信息。");
}

TEST(HermesPython, ArchitectureNames) {
    EXPECT_EQ(dm::hermes::hermes_assets_arch_of(" AMD64 ").uv, "x86_64");
    EXPECT_EQ(dm::hermes::hermes_assets_arch_of("x86_64").node, "x64");
    EXPECT_EQ(dm::hermes::hermes_assets_arch_of("ARM64").uv, "aarch64");
    EXPECT_EQ(dm::hermes::hermes_assets_arch_of("aarch64").node, "arm64");
    // The refused name is quoted back in the message; an empty one is shown as 未知.
    EXPECT_EQ(install_error_of([] { dm::hermes::hermes_assets_arch_of("x86"); }), "Hermes 当前不支持本机架构：x86");
    EXPECT_EQ(install_error_of([] { dm::hermes::hermes_assets_arch_of(""); }), "Hermes 当前不支持本机架构：未知");
}

} // namespace
