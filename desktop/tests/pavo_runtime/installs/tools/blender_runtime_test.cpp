// The Blender MCP tool installer against a loopback release host serving a
// .tar.gz with a scripted fake uv (the real package index is out of reach).
#include <gtest/gtest.h>

#include <filesystem>

#include "pavo_base/json.h"
#include "pavo_data/data_paths.h"
#include "pavo_runtime/installs/tools/blender_runtime.h"
#include "pavo_update/file_digest.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "tests/support/runtime_failure.h"
#include "tests/support/temp_names.h"

using namespace pavo_runtime::installs::tools::blender_runtime;
using testing_support::ScriptedResponse;

namespace {

// FAKE_UV_MODE picks the ending: `silent` exits 4 before printing, `fail` ends with an error line
// and exit 3, `nolauncher` exits 0 without making the launcher, and without one of these modes the
// launcher is written. The blank line and the CRLF ending are there to test how output lines are
// cleaned before they are reported.
constexpr const char* kFakeUv = R"SH(#!/bin/sh
[ "$FAKE_UV_MODE" = silent ] && exit 4
echo "   "
echo "Resolved 3 packages"
printf 'Installed 1 executable\r\n'
case "$FAKE_UV_MODE" in
  fail) echo "error: no network"; exit 3;;
  nolauncher) exit 0;;
esac
mkdir -p "$UV_TOOL_BIN_DIR"
printf '#!/bin/sh\n' > "$UV_TOOL_BIN_DIR/blender-mcp"
echo "args: $*"
echo "cwd: $(pwd)"
)SH";

class BlenderTools : public ::testing::Test {
protected:
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    testing_support::HttpServer server;
    std::vector<std::string> messages;

    void SetUp() override {
        env.set("PAVO_DATA_DIR", (home.home() / "pavo-data").string());
        env.set("FAKE_UV_MODE", std::nullopt);
    }
    // Packs one top folder with the fake uv, a README and, if asked, uvx, and returns the
    // archive's bytes. The uv entry is named `UV` in capitals; the tests still expect an installed
    // uv from it, so they also cover matching of entry names without regard to letter case.
    std::string archive(bool with_uvx = true) {
        fs::path dir = home.home() / "archive" / "uv-x86_64-unknown-linux-gnu";
        // A second call starts from an empty folder, so archive(false) can't pick up a uvx left by
        // an earlier call.
        fs::remove_all(dir.parent_path());
        write_file(dir / "UV", kFakeUv);
        fs::permissions(dir / "UV", fs::perms::owner_all);
        if (with_uvx) write_file(dir / "uvx", "#!/bin/sh\n");
        write_file(dir / "README.md", "not taken");
        std::vector<std::string> argv{"tar",
                                      "-czf",
                                      (home.home() / "uv.tar.gz").string(),
                                      "-C",
                                      dir.parent_path().string(),
                                      "uv-x86_64-unknown-linux-gnu"};
        testing_support::ChildProcess tar({.argv = argv});
        EXPECT_TRUE(tar.wait(std::chrono::seconds(30)));
        return read_file(home.home() / "uv.tar.gz");
    }
    void serve(const std::string& body, const std::string& digest) { serve(server, body, digest); }
    // The route is the release base from the settings followed by the version and the archive
    // name. It must agree with the address the installer builds, so a new uv version means a
    // change here and in the expected manifest.
    void serve(testing_support::HttpServer& on, const std::string& body, const std::string& digest) {
        settings(on, digest);
        on.on("GET", "/astral-sh/uv/releases/download/0.11.30/uv-x86_64-unknown-linux-gnu.tar.gz",
              ScriptedResponse::text(200, body, "application/gzip"));
    }
    // The expected digest comes from this settings file, not from the release host. The path
    // depends on PAVO_DATA_DIR, so SetUp must have set that first.
    void settings(testing_support::HttpServer& on, const std::string& digest) {
        write_file(pavo_data::PavoDataPaths::defaults().settings / "tool_installers.json",
                   R"({"uv_release_base": ")" + on.url("/astral-sh/uv/releases/download/") +
                       R"(", "uv_archive_sha256": ")" + digest + "\"}");
    }
    // Runs a whole installation and gives the text of its error, or "" when it succeeds. Progress
    // is added to `messages`, which is not cleared here, so a test that reads messages by index
    // after a second run has to clear them itself.
    std::string failure() {
        return test_support::failure_text([this] { install([this](const std::string& m) { messages.push_back(m); }); });
    }
};

} // namespace

TEST_F(BlenderTools, AFreshInstallationRunsUvAndWritesTheManifestLast) {
    const std::string body = archive();
    serve(body, pavo_update::bytes_sha256(body));
    BlenderRuntimePaths paths = install([this](const std::string& m) { messages.push_back(m); });
    EXPECT_EQ(paths, runtime_paths());
    EXPECT_EQ(paths.root, home.home() / "pavo-data" / "runtimes" / "blender-mcp");
    // An ASSERT, since the lines below index up to messages[5] and would read past the end of a
    // shorter list.
    ASSERT_GE(messages.size(), 6u);
    EXPECT_EQ(messages[0], "正在下载 Blender MCP 所需的官方 uv 运行时…");
    EXPECT_EQ(messages[1], "正在安装隔离的 Blender MCP 服务…");
    EXPECT_EQ(messages[2], "Resolved 3 packages") << "lines of blanks are not reported";
    // The script ends this line with \r\n; the \r must be gone as well.
    EXPECT_EQ(messages[3], "Installed 1 executable");
    EXPECT_EQ(messages[4], "args: tool install --python 3.11 --force blender-mcp");
    EXPECT_EQ(messages[5], "cwd: " + paths.root.string());
    EXPECT_EQ(messages.back(), "Blender MCP 工具已就绪；Blender 插件仍需手动启用。");
    EXPECT_TRUE(fs::is_regular_file(paths.uv_dir / "uvx"));
    EXPECT_FALSE(fs::exists(paths.uv_dir / "README.md")) << "only the two executables are taken";
    // Compares the manifest as exact text, so a change of indentation, key order or escaping, or a
    // newline at the end, fails here even if the JSON means the same.
    EXPECT_EQ(read_file(paths.manifest),
              "{\n  \"schema_version\": 1,\n  \"installed\": true,\n  \"package\": "
              "\"blender-mcp\",\n  \"uv_version\": \"0.11.30\",\n  \"command\": \"" +
                  paths.server_executable.string() +
                  "\",\n  \"manual_requirement\": \"在 Blender 中安装并启用 addon.py，然后启动 "
                  "BlenderMCP socket server。\"\n}");
    EXPECT_TRUE(is_ready());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "Pavo-Blender-MCP-Installer/1.0");

    messages.clear();
    // With everything in place, install() gives a single message and returns. The request count
    // below stays at 1, so the release host is not asked again.
    install([this](const std::string& m) { messages.push_back(m); });
    EXPECT_EQ(messages, std::vector<std::string>{"Blender MCP 伴随工具已安装。"});
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(BlenderTools, DownloadsThatAreRefused) {
    const std::string body = archive();
    struct Case {
        const char* name;
        std::string body, digest, message;
    };
    // Each body is refused by a different check. The empty body is listed with its own correct
    // digest, so only the check for emptiness can stop it; the large one is a single byte over
    // MAX_UV_ARCHIVE_BYTES.
    const std::vector<Case> cases{
        {"no digest set", body, "", "未配置 uv 压缩包的 SHA-256 校验值"},
        {"digest differs", body, std::string(64, '0'), "uv 下载内容的 SHA-256 与配置不一致，已停止安装。"},
        {"empty body", "", pavo_update::bytes_sha256(""), "uv 下载内容为空"},
        {"too large", std::string(MAX_UV_ARCHIVE_BYTES + 1, 'x'), std::string(64, '0'),
         "uv 下载超过 Pavo 安全大小限制"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::HttpServer host;
        // Without a digest no route is set up, and the count of 0 requests below shows that the
        // refusal comes before any download.
        if (c.digest.empty()) settings(host, "");
        else serve(host, c.body, c.digest);
        const std::string message = failure();
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        EXPECT_FALSE(fs::exists(runtime_paths().uv_dir)) << "nothing is written or extracted";
        EXPECT_FALSE(is_ready());
        EXPECT_EQ(host.request_count(), c.digest.empty() ? 0u : 1u);
    }
}

// The first attempt fails on the missing uvx but leaves uv in place. The second gets past that
// point: its first message is already the install step, not the download.
TEST_F(BlenderTools, AnArchiveWithoutUvxKeepsUvForTheNextAttempt) {
    const std::string body = archive(false);
    serve(body, pavo_update::bytes_sha256(body));
    EXPECT_EQ(failure(), "官方 uv 压缩包缺少 uvx");
    EXPECT_TRUE(fs::is_regular_file(runtime_paths().uv_executable));
    messages.clear();
    EXPECT_EQ(failure(), "") << "the present uv is used without a download";
    EXPECT_EQ(messages.at(0), "正在安装隔离的 Blender MCP 服务…");
}

TEST_F(BlenderTools, UvFailuresAndAMissingLauncher) {
    const std::string body = archive();
    serve(body, pavo_update::bytes_sha256(body));
    struct Case {
        const char* mode;
        std::string message;
    };
    // The error text depends on what uv left behind: with output, its last line is used (`fail`
    // exits 3, yet the number isn't shown); without output, the exit code is. Exit 0 is not enough
    // either, because the launcher must exist afterwards.
    for (const Case& c : {Case{"fail", "error: no network"}, Case{"silent", "Blender MCP 安装失败，退出码 4"},
                          Case{"nolauncher", "uv 已结束，但没有生成 blender-mcp"}}) {
        env.set("FAKE_UV_MODE", c.mode);
        EXPECT_EQ(failure(), c.message) << c.mode;
        EXPECT_FALSE(fs::exists(runtime_paths().manifest));
        EXPECT_FALSE(is_ready());
    }
}

// Both program files exist during the loop, so the manifest alone decides. `installed` must be the
// JSON value true, not 1 or "true", and the package name must match in letter case; a byte order
// mark spoils the record. Other values for uv_version and schema_version don't matter.
TEST_F(BlenderTools, ReadinessComesFromTheManifestAndTheFiles) {
    BlenderRuntimePaths p = runtime_paths();
    write_file(p.uv_executable, "uv");
    write_file(p.server_executable, "server");
    struct Case {
        std::string manifest;
        bool ready;
    };
    for (const Case& c :
         {Case{"", false}, Case{"\xEF\xBB\xBF{\"installed\": true, \"package\": \"blender-mcp\"}", false},
          Case{"[]", false}, Case{"\"x\"", false}, Case{"null", false},
          Case{R"({"installed": 1, "package": "blender-mcp"})", false},
          Case{R"({"installed": "true", "package": "blender-mcp"})", false},
          Case{R"({"installed": true, "package": "Blender-MCP"})", false},
          Case{R"({"installed": true, "package": "blender-mcp", "uv_version": "9", "schema_version": 2})", true}}) {
        write_file(p.manifest, c.manifest);
        EXPECT_EQ(is_ready(p), c.ready) << c.manifest;
    }
    // The accepted manifest has to stay the last case of the loop: it is still on disk here, so
    // the refusal can only come from the folder standing where the launcher was.
    fs::remove(p.server_executable);
    fs::create_directories(p.server_executable);
    EXPECT_FALSE(is_ready(p)) << "a folder is not the launcher";
}

TEST_F(BlenderTools, UvGetsTheProgramsEnvironmentWithItsFolders) {
    EXPECT_EQ(tool_environment(runtime_paths()).at("UV_NO_MODIFY_PATH"), "1");
    EXPECT_EQ(tool_environment(runtime_paths()).at("HOME"), home.home().string());
}
