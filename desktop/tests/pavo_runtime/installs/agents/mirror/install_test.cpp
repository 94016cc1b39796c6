// The managed Node.js runtime and the OpenCode install against the scripted
// mirror; npm is Debian's, talking to a scripted registry over HTTPS.
#include <openssl/evp.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <thread>

#include "mirror_fixture.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/install_settings.h"
#include "pavo_runtime/installs/agents/mirror_http.h"
#include "pavo_runtime/installs/agents/node_runtime.h"
#include "pavo_runtime/installs/agents/opencode_install.h"
#include "pavo_runtime/installs/agents/agent_update_checker.h"
#include "tests/support/temp_names.h"

namespace dm = pavo_runtime::installs::agents;
using testing_support::ScriptedResponse;

namespace installs_test {
namespace {

std::string sha256_hex(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    std::string out;
    static const char* hex = "0123456789abcdef";
    for (unsigned int i = 0; i < n; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

class NodeRuntime : public MirrorTest {
protected:
    const std::string version = "v20.1.0";
    std::string archive_name() const { return "node-" + version + "-linux-" + dm::node_arch() + ".tar.xz"; }
    // A stand-in release: bin/node answers, bin/npm links into lib/.
    std::string make_archive() {
        const fs::path top = home.home() / "build" / ("node-" + version + "-linux-" + dm::node_arch());
        write_file(top / "bin" / "node", "#!/bin/sh\necho " + version + "\n");
        write_file(top / "lib" / "node_modules" / "npm" / "bin" / "npm-cli.js", "#!/bin/sh\necho 9.0.0\n");
        fs::permissions(top / "bin" / "node", fs::perms::owner_all);
        fs::permissions(top / "lib" / "node_modules" / "npm" / "bin" / "npm-cli.js", fs::perms::owner_all);
        fs::create_symlink("../lib/node_modules/npm/bin/npm-cli.js", top / "bin" / "npm");
        const fs::path out = home.home() / "build" / archive_name();
        const std::string cmd =
            "tar cJf '" + out.string() + "' -C '" + top.parent_path().string() + "' '" + top.filename().string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return testing_support::read_file(out);
    }
    void publish(const std::string& archive, const std::string& listed_sum) {
        const std::string base = "/-/binary/node";
        route(base + "/index.json",
              ScriptedResponse::json(200, "[{\"version\": \"v21.0.0\", \"lts\": false, \"files\": [\"linux-" +
                                              dm::node_arch() + "\"]}, {\"version\": \"" + version +
                                              "\", \"lts\": \"Iron\", \"files\": [\"linux-" + dm::node_arch() +
                                              "\"]}]"));
        route(base + "/" + version + "/SHASUMS256.txt",
              ScriptedResponse::text(200, "0000  other.tar.xz\n" + listed_sum + "  *" + archive_name() + "\n"));
        route(base + "/" + version + "/" + archive_name(), ScriptedResponse::text(200, archive, "application/x-xz"));
    }
    std::size_t archive_requests() const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path().ends_with(".tar.xz");
        return n;
    }
};

TEST_F(NodeRuntime, AGoodArchiveInstallsAndIsReused) {
    const std::string archive = make_archive();
    publish(archive, sha256_hex(archive));
    std::vector<std::string> details;
    dm::InstallJob job("opencode", [&](double, const std::string&, const std::string& d) { details.push_back(d); });
    const fs::path npm = dm::install_managed_node_runtime(job);
    EXPECT_EQ(npm, dm::node_runtime_root() / version / dm::node_arch() / "bin" / "npm");
    EXPECT_EQ(details.back(), "Node.js " + version + " 已就绪");
    EXPECT_EQ(dm::managed_npm_command(), npm);
    EXPECT_EQ(dm::find_npm_command(), npm);
    const auto record = pavo_base::parse_json(testing_support::read_file(dm::node_runtime_root() / "current.json"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->as_dict().get("sha256").as_string(), sha256_hex(archive));
    for (const auto& entry : fs::directory_iterator(dm::node_runtime_root()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".staging-"));
    details.clear();
    EXPECT_EQ(dm::install_managed_node_runtime(job), npm);
    EXPECT_TRUE(details.empty());
    EXPECT_EQ(archive_requests(), 1u);
}

TEST_F(NodeRuntime, ABadChecksumDeletesTheArchive) {
    const std::string archive = make_archive();
    publish(archive, std::string(64, 'a'));
    dm::InstallJob job("opencode", {});
    EXPECT_EQ(error_of([&] { dm::install_managed_node_runtime(job); }),
              "Node.js 下载文件校验失败，已拒绝使用。\n版本：" + version + "\n文件：" + archive_name());
    EXPECT_FALSE(fs::exists(dm::downloads_root() / "node" / version / archive_name()));
    EXPECT_FALSE(fs::exists(dm::node_runtime_root() / version));
}

// ---- OpenCode ----

class OpenCodeInstall : public MirrorTest {
protected:
    // Publishes opencode-ai@version on the scripted registry: its latest
    // document, its package document and its tarball (a stand-in executable
    // that prints the version, or fails when `broken`).
    // With `payload` the package carries that many incompressible bytes
    // besides, and its tarball arrives in eight pieces 400 ms apart.
    void publish(const std::string& version, bool broken = false, std::size_t payload = 0) {
        const fs::path folder = home.home() / "pkg" / version;
        if (payload > 0) {
            std::mt19937_64 random(7);
            std::string bytes(payload, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            write_file(folder / "payload.bin", bytes);
        }
        // As the real package does, its install script starts OpenCode.
        const std::string script =
            broken ? "" : ", \"scripts\": {\"postinstall\": \"./bin/opencode.exe\"}, \"hasInstallScript\": true";
        write_file(folder / "package.json", "{\"name\": \"opencode-ai\", \"version\": \"" + version +
                                                "\", \"bin\": {\"opencode\": \"bin/opencode.exe\"}" + script + "}");
        // As OpenCode does at its first start, the stand-in makes its cache,
        // configuration, data and state folders where its environment says;
        // its version check, the install's start check, writes into its home
        // as well.
        write_file(folder / "bin" / "opencode.exe",
                   broken ? "#!/bin/sh\necho broken\nexit 3\n"
                          : "#!/bin/sh\nmkdir -p \"${XDG_CACHE_HOME:-$HOME/.cache}/opencode/bin\" "
                            "\"${XDG_CONFIG_HOME:-$HOME/.config}/opencode\" "
                            "\"${XDG_DATA_HOME:-$HOME/.local/share}/opencode/log\" "
                            "\"${XDG_STATE_HOME:-$HOME/.local/state}/opencode\"\n"
                            "if [ \"$1\" = --version ]; then mkdir -p \"$HOME/.opencode\"; fi\necho " +
                                version + "\n");
        fs::permissions(folder / "bin" / "opencode.exe", fs::perms::owner_all);
        const std::string tgz = pack_npm_package(folder);
        const std::string tarball = url("/opencode-ai/-/opencode-ai-" + version + ".tgz");
        const std::string dist = "{\"tarball\": \"" + tarball + "\", \"integrity\": \"" + npm_integrity(tgz) +
                                 "\", \"size\": " + std::to_string(tgz.size()) + "}";
        route("/opencode-ai/latest", ScriptedResponse::json(200, "{\"name\": \"opencode-ai\", \"version\": \" " +
                                                                     version + " \", \"dist\": " + dist + "}"));
        route("/opencode-ai",
              ScriptedResponse::json(200, "{\"name\": \"opencode-ai\", \"dist-tags\": {\"latest\": \"" + version +
                                              "\"}, \"versions\": {\"" + version +
                                              "\": {\"name\": \"opencode-ai\", \"version\": \"" + version +
                                              "\", \"bin\": {\"opencode\": \"bin/opencode.exe\"}" + script +
                                              ", \"dist\": " + dist + "}}}"));
        ScriptedResponse archive = ScriptedResponse::text(200, tgz, "application/octet-stream");
        if (payload > 0) {
            archive.chunks.clear();
            const std::size_t piece = tgz.size() / 8 + 1;
            for (std::size_t at = 0; at < tgz.size(); at += piece)
                archive.chunks.push_back({tgz.substr(at, piece), std::chrono::milliseconds(400)});
        }
        route("/opencode-ai/-/opencode-ai-" + version + ".tgz", std::move(archive));
    }
    // The install of `job` on a thread of its own; `outcome` is "installed",
    // "cancelled: <text>" or "failed: <text>" once the thread is joined.
    static std::thread install_on_a_thread(dm::InstallJob& job, std::string& outcome) {
        return std::thread([&job, &outcome] {
            try {
                dm::install_opencode(job);
                outcome = "installed";
            } catch (const dm::InstallCancelled& e) {
                outcome = std::string("cancelled: ") + e.what();
            } catch (const std::exception& e) {
                outcome = std::string("failed: ") + e.what();
            }
        });
    }
    std::vector<std::string> staging_folders() const {
        std::vector<std::string> out;
        const fs::path versions = dm::agents_root() / "opencode" / "versions";
        if (fs::exists(versions))
            for (const auto& e : fs::directory_iterator(versions))
                if (e.path().filename().string().starts_with(".staging-")) out.push_back(e.path().string());
        return out;
    }
};

TEST_F(OpenCodeInstall, ReleaseResolutionChecksTheRegistry) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"{\"dist\": {\"tarball\": \"" + url("/x.tgz") + "\"}}", "OpenCode 下载源没有返回版本号。"},
        {"{\"version\": \"1.0\", \"dist\": []}", "OpenCode 下载地址校验失败。"},
        {"{\"version\": \"1.0\", \"dist\": {\"tarball\": \"https://elsewhere.example/x.tgz\"}}",
         "OpenCode 下载地址校验失败。"},
        {"[1]", "上游发布信息格式不正确。"},
        // The version is npm's package spec: an address, a path or a range would
        // have npm fetch what the registry did not name.
        {"{\"version\": \"https://elsewhere.example/x.tgz\", \"dist\": {\"tarball\": \"" + url("/x.tgz") + "\"}}",
         "OpenCode 下载源返回的版本号不正确。"},
        {"{\"version\": \"file:../x\", \"dist\": {\"tarball\": \"" + url("/x.tgz") + "\"}}",
         "OpenCode 下载源返回的版本号不正确。"},
        {"{\"version\": \">=1.0.0\", \"dist\": {\"tarball\": \"" + url("/x.tgz") + "\"}}",
         "OpenCode 下载源返回的版本号不正确。"},
        {"{\"version\": \"1.2\", \"dist\": {\"tarball\": \"" + url("/x.tgz") + "\"}}",
         "OpenCode 下载源返回的版本号不正确。"},
        // A size that no file has is refused, never cast.
        {"{\"version\": \"1.0.0\", \"dist\": {\"tarball\": \"" + url("/x.tgz") + "\", \"size\": 1e300}}",
         "OpenCode 下载源返回的文件大小无效：1e+300"},
        {"{\"version\": \"1.0.0\", \"dist\": {\"tarball\": \"" + url("/x.tgz") +
             "\", \"size\": \"99999999999999999999\"}}",
         "OpenCode 下载源返回的文件大小无效：99999999999999999999"},
        {"{\"version\": \"1.0.0\", \"dist\": {\"tarball\": \"" + url("/x.tgz") + "\", \"size\": -5}}",
         "OpenCode 下载源返回的文件大小无效：-5"},
    };
    for (const auto& [body, message] : cases) {
        route("/opencode-ai/latest", ScriptedResponse::json(200, body));
        EXPECT_EQ(error_of([] { dm::resolve_opencode_release(); }), message) << body;
    }
    route("/opencode-ai/latest",
          ScriptedResponse::json(200, "{\"version\": \" 1.2.3-beta.1+build-7 \", \"dist\": {\"tarball\": \"" +
                                          url("/a.tgz") + "\", \"size\": 2048.9}}"));
    const auto release = dm::resolve_opencode_release();
    EXPECT_EQ(release.version, "1.2.3-beta.1+build-7");
    EXPECT_EQ(release.size, 2048);
    EXPECT_EQ(release.archive_name, "opencode-ai-1.2.3-beta.1+build-7.tgz");
}

// A registry that does not answer (the user's own, say) gives way to the
// next one; when none answers, the first one's error is what the user reads:
// a registry of the user's own by its address, the mirror in the mirror's words.
TEST_F(OpenCodeInstall, ReleaseResolutionFallsBackToTheNextRegistry) {
    testing_support::RefusedPort refused;
    const std::string dead = "https://127.0.0.1:" + std::to_string(refused.port());
    route("/opencode-ai/latest", ScriptedResponse::json(200, "{\"version\": \"2.0.0\", \"dist\": {\"tarball\": \"" +
                                                                 url("/opencode-ai/-/opencode-ai-2.0.0.tgz") + "\"}}"));
    const auto release = dm::resolve_opencode_release_among({dead, front.base_url()});
    EXPECT_EQ(release.registry, front.base_url());
    EXPECT_EQ(release.version, "2.0.0");

    route("/opencode-ai/latest", ScriptedResponse::json(404, "{}"));
    const std::string users = error_of([&] { dm::resolve_opencode_release_among({dead, front.base_url()}); });
    EXPECT_TRUE(users.starts_with("连接 npm 下载源 " + dead + " 失败（已重试 3 次）：")) << users;
    EXPECT_EQ(users.find("国内"), std::string::npos) << users;
    EXPECT_EQ(error_of([&] { dm::resolve_opencode_release_among({front.base_url()}); }),
              "连接国内下载源失败（已重试 1 次）：Not Found");
}

// The user's npm configuration names the registry: its answer trimmed and
// without the trailing "/"; an npm that fails or names no web address names none.
TEST_F(OpenCodeInstall, TheRegistryOfTheUsersNpmConfiguration) {
    const fs::path npm = home.home() / "bin" / "npm";
    const struct {
        std::string script, registry;
    } cases[] = {
        {"echo '  https://npm.example.test/repo/ '", "https://npm.example.test/repo"},
        {"echo 'npm warn something'; echo 'https://registry.npmjs.org/'", "https://registry.npmjs.org"},
        {"echo 'undefined'", ""},
        {"echo https://x.test/; exit 1", ""},
    };
    for (const auto& c : cases) {
        write_file(npm, "#!/bin/sh\n[ \"$1 $2 $3\" = \"config get registry\" ] || exit 9\n" + c.script + "\n");
        fs::permissions(npm, fs::perms::owner_all);
        EXPECT_EQ(dm::npm_configured_registry(npm.string()), c.registry) << c.script;
    }
    EXPECT_EQ(dm::npm_configured_registry((home.home() / "missing-npm").string()), "");
}

TEST_F(OpenCodeInstall, InstallsWithNpmAndSwitchesAfterTheStartCheck) {
    publish("1.0.0");
    std::vector<double> fractions;
    dm::InstallJob job("opencode", [&](double f, const std::string&, const std::string&) { fractions.push_back(f); });
    const pavo_base::Dict manifest = dm::install_opencode(job);
    EXPECT_EQ(manifest.get("version").as_string(), "1.0.0");
    EXPECT_EQ(manifest.get("registry").as_string(), front.base_url());
    const auto current = dm::read_installed_manifest("opencode");
    ASSERT_TRUE(current);
    const fs::path installed = dm::agents_root() / "opencode" / "versions" / "1.0.0" / "opencode.exe";
    EXPECT_EQ(current->get("executable").as_string(), installed.string());

    EXPECT_TRUE(staging_folders().empty());
    ASSERT_GE(fractions.size(), 4u);
    EXPECT_DOUBLE_EQ(fractions.front(), 0.02);
    EXPECT_DOUBLE_EQ(fractions[fractions.size() - 2], 0.98);
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    // The update check sees the newer version; a broken one never becomes current.
    publish("1.1.0", true);
    const auto info = dm::check_agent_update("opencode");
    EXPECT_TRUE(info.available);
    EXPECT_EQ(info.latest_version, "1.1.0");
    dm::InstallJob again("opencode", {});
    EXPECT_EQ(error_of([&] { dm::install_opencode(again); }), "OpenCode 启动校验失败：broken");
    EXPECT_EQ(dm::read_installed_manifest("opencode")->get("version").as_string(), "1.0.0");
    EXPECT_TRUE(fs::exists(dm::agents_root() / "opencode" / "versions" / "1.1.0" / "manifest.json"));
}

// A download whose size the registry gives moves the bar from 5 % to 98 % as
// npm's cache fills, under the step's own texts; npm and the start check
// leave nothing in the user's home (no ~/.npm, no OpenCode folders).
TEST_F(OpenCodeInstall, TheBarFollowsTheDownloadAndTheHomeStaysAsItWas) {
    publish("1.0.0", false, 4u << 20);
    std::vector<std::pair<double, std::string>> steps;
    dm::InstallJob job("opencode", [&](double f, const std::string& status, const std::string& detail) {
        steps.emplace_back(f, status + " / " + detail);
    });
    dm::install_opencode(job);
    std::vector<double> between;
    for (const auto& [f, text] : steps)
        if (f > 0.05 && f < 0.98) {
            // Under the step's status, with its detail or the line npm printed last.
            if (between.empty()) {
                EXPECT_EQ(text, "下载 OpenCode / 正在下载安装组件…") << f;
            }
            EXPECT_TRUE(text.starts_with("下载 OpenCode / ")) << text;
            between.push_back(f);
        }
    EXPECT_FALSE(between.empty()) << "the bar stood still during the download";
    EXPECT_TRUE(std::is_sorted(between.begin(), between.end()));
    ASSERT_GE(steps.size(), 2u);
    EXPECT_DOUBLE_EQ(steps[steps.size() - 2].first, 0.98);
    EXPECT_DOUBLE_EQ(steps.back().first, 1.0);
    for (const char* left : {".npm", ".cache", ".config", ".local", ".opencode"})
        EXPECT_FALSE(fs::exists(home.home() / left)) << left;
    EXPECT_TRUE(fs::is_directory(dm::npm_cache_folder()));
    // The start check's own folders go with it.
    for (const auto& e : fs::directory_iterator(dm::agents_root() / "opencode"))
        EXPECT_FALSE(e.path().filename().string().starts_with(".check-")) << e.path();
}

// The download's size: the registry's "size", else the length a HEAD of the
// tarball announces; the native builds npm picks for this machine count, the
// others not; a build whose size cannot be learnt leaves it unknown (0).
TEST_F(OpenCodeInstall, TheDownloadsSizeCountsTheBuildsNpmPicksHere) {
    const std::string arch = dm::node_arch();
    const auto build = [&](const std::string& name, const std::string& os, const std::string& cpu,
                           const std::string& extra, long long size) {
        route("/" + name + "/1.0.0",
              ScriptedResponse::json(200, "{\"os\": [\"" + os + "\"], \"cpu\": [\"" + cpu + "\"]" + extra +
                                              ", \"dist\": {\"tarball\": \"" + url("/" + name + ".tgz") + "\"" +
                                              (size ? ", \"size\": " + std::to_string(size) : "") + "}}"));
    };
    build("oc-linux", "linux", arch, "", 1000);
    build("oc-linux-baseline", "linux", arch, "", 0); // no size: its HEAD says
    server.on("HEAD", "/oc-linux-baseline.tgz", ScriptedResponse::text(200, std::string(300, 'x')));
    build("oc-linux-musl", "linux", arch, ", \"libc\": [\"musl\"]", 7);
    build("oc-darwin", "darwin", "arm64", "", 7);
    build("oc-other-cpu", "linux", arch == "x64" ? "arm64" : "x64", "", 7);
    dm::OpenCodeRelease release;
    release.registry = front.base_url();
    release.tarball_url = url("/opencode-ai-1.0.0.tgz");
    release.size = 20;
    release.optional_dependencies = {{"oc-linux", "1.0.0"},
                                     {"oc-linux-baseline", "1.0.0"},
                                     {"oc-linux-musl", "1.0.0"},
                                     {"oc-darwin", "1.0.0"},
                                     {"oc-other-cpu", "1.0.0"}};
    EXPECT_EQ(dm::opencode_download_bytes(release), 20 + 1000 + 300);
    // The package itself without a size: its HEAD.
    server.on("HEAD", "/opencode-ai-1.0.0.tgz", ScriptedResponse::text(200, std::string(50, 'x')));
    release.size = 0;
    EXPECT_EQ(dm::opencode_download_bytes(release), 50 + 1000 + 300);
    // A build the registry does not know, or a range: unknown.
    release.optional_dependencies.emplace_back("oc-missing", "1.0.0");
    EXPECT_EQ(dm::opencode_download_bytes(release), 0);
    release.optional_dependencies.back() = {"oc-linux", "^1.0.0"};
    EXPECT_EQ(dm::opencode_download_bytes(release), 0);
}

// npm as the install runs it: its command line and environment, and each
// non-empty line it prints is the dialog's detail (its first 180 characters)
// at 0.5; a failure quotes its last four lines, or its exit code.
TEST_F(OpenCodeInstall, NpmsLinesAreTheProgressAndItsLastFourTheFailure) {
    route("/opencode-ai/latest", ScriptedResponse::json(200, "{\"version\": \"1.0.0\", \"dist\": {\"tarball\": \"" +
                                                                 url("/opencode-ai/-/opencode-ai-1.0.0.tgz") + "\"}}"));
    const fs::path bin = home.home() / "npm-bin";
    const fs::path seen = home.home() / "npm-argv";
    const std::string long_line(500, 'x');
    struct Case {
        std::string output; // what npm prints, as printf's format
        int exit_code;
        std::vector<std::string> details;
        std::string error; // "" for a success
    } cases[] = {
        {"npm warn one\n\n   \n  npm warn two  \n" + long_line + "\n",
         0,
         {"npm warn one", "npm warn two", long_line.substr(0, 180)},
         ""},
        {"l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n",
         1,
         {"l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9", "l10"},
         "OpenCode 安装失败：\nl7\nl8\nl9\nl10"},
        {"", 1, {}, "OpenCode 安装失败：\nnpm 退出码 1"},
    };
    for (const Case& c : cases) {
        write_file(bin / "npm", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + seen.string() +
                                    "'\nprintf '%s\\n' \"$PATH\" \"$NPM_CONFIG_REGISTRY\" >> '" + seen.string() +
                                    "'\n"
                                    "while [ $# -gt 0 ]; do [ \"$1\" = --prefix ] && prefix=$2; shift; done\n"
                                    "exe=\"$prefix/node_modules/opencode-ai/bin/opencode.exe\"\n"
                                    "mkdir -p \"$(dirname \"$exe\")\"\n"
                                    "printf '#!/bin/sh\\necho 1.0.0\\n' > \"$exe\"; chmod 700 \"$exe\"\n"
                                    "printf '" +
                                    c.output + "'\nexit " + std::to_string(c.exit_code) + "\n");
        fs::permissions(bin / "npm", fs::perms::owner_all);
        env.set("PATH", bin.string() + ":/usr/bin:/bin");
        std::vector<std::string> details;
        dm::InstallJob job("opencode", [&](double f, const std::string& status, const std::string& detail) {
            if (f == 0.5 && status == "下载 OpenCode") details.push_back(detail);
        });
        const std::string error = error_of([&] { dm::install_opencode(job); });
        EXPECT_EQ(error, c.error) << c.output;
        EXPECT_EQ(details, c.details) << c.output;
        const std::string written = testing_support::read_file(seen);
        const auto argv = pavo_base::splitlines(written);
        ASSERT_EQ(argv.size(), 10u);
        EXPECT_EQ(argv[0], "install");
        EXPECT_EQ(argv[1], "--prefix");
        EXPECT_TRUE(fs::path(std::string(argv[2])).filename().string().starts_with(".staging-1.0.0-")) << argv[2];
        EXPECT_EQ(argv[3], "--registry=" + front.base_url());
        EXPECT_EQ(argv[4], "--no-audit");
        EXPECT_EQ(argv[5], "--no-fund");
        EXPECT_EQ(argv[6], "--loglevel=warn");
        EXPECT_EQ(argv[7], "opencode-ai@1.0.0");
        EXPECT_EQ(argv[8], bin.string() + ":" + bin.string() + ":/usr/bin:/bin") << "npm's folder first on its PATH";
        EXPECT_EQ(argv[9], front.base_url());
    }
}

// npm verifies against every root this program's requests trust: the system's
// and the installer setting's, joined into one file for Node.js.
TEST_F(OpenCodeInstall, NpmTrustsTheRootsTheProgramTrusts) {
    const std::string system = dm::system_roots_file();
    ASSERT_FALSE(system.empty());
    const fs::path folder = home.home() / "roots";
    fs::create_directories(folder);
    const fs::path joined = dm::trusted_roots_for_child(folder);
    EXPECT_EQ(joined, folder / "trusted-roots.pem");
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string all = read(joined), extra = read(front.ca_file()), ours = read(system);
    EXPECT_NE(all.find(extra), std::string::npos);
    EXPECT_NE(all.find(ours.substr(0, std::min<std::size_t>(ours.size(), 4096))), std::string::npos);
}

// The executable is copied out of npm's installation as npm left it: its
// permission bits and its time stamps (an npm that leaves them from 2001).
TEST_F(OpenCodeInstall, TheCopiedExecutableKeepsItsBitsAndTimeStamps) {
    route("/opencode-ai/latest", ScriptedResponse::json(200, "{\"version\": \"1.0.0\", \"dist\": {\"tarball\": \"" +
                                                                 url("/opencode-ai/-/opencode-ai-1.0.0.tgz") + "\"}}"));
    const fs::path bin = home.home() / "npm-bin";
    write_file(bin / "npm", R"sh(#!/bin/sh
while [ $# -gt 0 ]; do [ "$1" = --prefix ] && prefix=$2; shift; done
exe="$prefix/node_modules/opencode-ai/bin/opencode.exe"
mkdir -p "$(dirname "$exe")"
printf '#!/bin/sh\necho 1.0.0\n' > "$exe"
chmod 750 "$exe"
touch -d '2001-09-10 01:46:40 UTC' "$exe"
)sh");
    fs::permissions(bin / "npm", fs::perms::owner_all);
    env.set("PATH", bin.string() + ":" + std::string(std::getenv("PATH")));
    dm::InstallJob job("opencode", {});
    dm::install_opencode(job);
    const fs::path installed = dm::agents_root() / "opencode" / "versions" / "1.0.0" / "opencode.exe";
    EXPECT_EQ(fs::status(installed).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    struct stat held {};
    ASSERT_EQ(::stat(installed.c_str(), &held), 0);
    // (Its access time is npm's too, until the start check runs it.)
    EXPECT_EQ(held.st_mtim.tv_sec, 1000086400);
}

// A cancel while the registry has not answered the lookup ends the install
// at once as cancelled, not after the lookup's tries have run out.
TEST_F(OpenCodeInstall, ACancelDuringTheLookupEndsTheInstallCancelled) {
    route("/opencode-ai/latest", ScriptedResponse::stall());
    dm::InstallJob job("opencode", {});
    std::string outcome;
    std::thread worker = install_on_a_thread(job, outcome);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (server.request_count() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(server.request_count(), 0u);
    job.cancel();
    worker.join();
    EXPECT_EQ(outcome, "cancelled: 下载已取消。");
    EXPECT_EQ(server.request_count(), 1u) << "no second try after the cancel";
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_FALSE(fs::exists(dm::current_manifest_path("opencode")));
}

// npm's failure reaches the user with its last lines; the staging folder goes.
TEST_F(OpenCodeInstall, AnNpmFailureQuotesNpmsLastLines) {
    publish("1.0.0");
    route("/opencode-ai/-/opencode-ai-1.0.0.tgz", ScriptedResponse::text(404, "gone"));
    dm::InstallJob job("opencode", {});
    const std::string error = error_of([&] { dm::install_opencode(job); });
    EXPECT_TRUE(error.starts_with("OpenCode 安装失败：\n")) << error;
    EXPECT_NE(error.find("404"), std::string::npos) << error;
    EXPECT_TRUE(staging_folders().empty());
}

TEST_F(OpenCodeInstall, CancelDuringNpmLeavesNoProcessAndNoStaging) {
    publish("1.0.0");
    route("/opencode-ai/-/opencode-ai-1.0.0.tgz", ScriptedResponse::stall());
    dm::InstallJob job("opencode", {});
    std::string outcome;
    std::thread worker = install_on_a_thread(job, outcome);
    // npm asks for the tarball, which never comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto asked = [&] {
        for (const auto& r : server.requests())
            if (r.path().ends_with(".tgz")) return true;
        return false;
    };
    while (!asked() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(asked());
    job.cancel();
    worker.join();
    EXPECT_TRUE(outcome.starts_with("cancelled: ")) << outcome;
    EXPECT_TRUE(processes.running().empty());
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_FALSE(fs::exists(dm::current_manifest_path("opencode")));
}

} // namespace
} // namespace installs_test
