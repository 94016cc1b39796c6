// The agent browser installer against a loopback release host: a scripted
// agent-browser for the pipeline's paths, and the real Linux build of
// agent-browser 0.41.2 (npm package, peer cache) driving Debian's chromium.
#include <gtest/gtest.h>

#include <filesystem>

#include "pavo_base/json.h"
#include "pavo_data/data_paths.h"
#include "pavo_runtime/core/child_environment.h"
#include "pavo_runtime/installs/tools/browser_runtime.h"
#include "pavo_runtime/installs/tools/install.h"
#include "pavo_update/file_digest.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "tests/support/runtime_failure.h"
#include "tests/support/temp_names.h"

using namespace pavo_runtime::installs::tools::browser_runtime;
using pavo_base::Dict;
using pavo_base::List;
using testing_support::ScriptedResponse;

namespace {

// Both GitHub addresses in the settings point at the loopback server, so an "official" download
// address in these tests is one under that server's /web with the configured owner. Tests that use
// a server of their own must rewrite the settings file to match.
class AgentBrowser : public ::testing::Test {
protected:
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    testing_support::HttpServer server;
    std::vector<std::string> messages;
    const std::string asset_path = "/web/owner/agent-browser/releases/download/v9.9.9/agent-browser-linux-x64";

    // The settings are written for each test, even one that publishes nothing, because
    // release_of() checks a reply's download address against them.
    void SetUp() override {
        env.set("PAVO_DATA_DIR", (home.home() / "pavo-data").string());
        write_file(pavo_data::PavoDataPaths::defaults().settings / "tool_installers.json",
                   R"({"github_api": ")" + server.url("/api") + R"(", "github_web": ")" + server.url("/web") +
                       R"(", "agent_browser_owner": "owner"})");
    }
    // No system browser unless a test names one: the installer downloads its own.
    std::vector<fs::path> browsers{home.home() / "no-browser"};
    // Builds a release reply that is valid by default; a non-empty `url` or `digest` replaces the
    // right value to make a bad one. The size always comes from `bytes`. The blanks around the tag
    // are deliberate: the tests expect it back as "v9.9.9".
    Dict release(const std::string& bytes, const std::string& url = "", const std::string& digest = "") {
        return Dict{
            {"tag_name", " v9.9.9 "},
            {"assets", List{Dict{{"name", "agent-browser-linux-x64"},
                                 {"browser_download_url", url.empty() ? server.url(asset_path) : url},
                                 {"digest", digest.empty() ? "sha256:" + pavo_update::bytes_sha256(bytes) : digest},
                                 {"size", static_cast<long long>(bytes.size())}}}}};
    }
    // Writes the settings again before setting up the routes, so a test that had pointed them at
    // another host gets back to the fixture's server.
    void publish(const std::string& bytes) {
        write_file(pavo_data::PavoDataPaths::defaults().settings / "tool_installers.json",
                   R"({"github_api": ")" + server.url("/api") + R"(", "github_web": ")" + server.url("/web") +
                       R"(", "agent_browser_owner": "owner"})");
        server.on("GET", "/api/repos/owner/agent-browser/releases/latest",
                  ScriptedResponse::json(200, pavo_base::to_json(release(bytes))));
        server.on("GET", asset_path, ScriptedResponse::text(200, bytes, "application/octet-stream"));
    }
    // Gives the error text of one installation, or "" on success. It passes `browsers`, so a test
    // chooses between a system browser and a download by changing that list beforehand.
    std::string failure() {
        return test_support::failure_text(
            [this] { install([this](const std::string& m) { messages.push_back(m); }, browsers); });
    }
    // Looks for a whole message, not a part of one, anywhere in the list; the order of messages is
    // not tested by it.
    bool said(const std::string& m) const { return std::find(messages.begin(), messages.end(), m) != messages.end(); }
};

} // namespace

TEST_F(AgentBrowser, WithoutASystemBrowserTheToolFetchesChromeForTesting) {
    const std::string binary = read_file(FAKE_AGENT_BROWSER);
    publish(binary);
    EXPECT_EQ(failure(), "");
    BrowserRuntimePaths p = runtime_paths();
    EXPECT_EQ(p.root, home.home() / "pavo-data" / "runtimes" / "agent-browser");
    EXPECT_TRUE(is_ready());
    Dict manifest = read_manifest();
    EXPECT_EQ(manifest.get("version"), pavo_base::Value("v9.9.9"));
    EXPECT_EQ(manifest.get("browser_source"), pavo_base::Value("downloaded"));
    // The tool, not the installer, chooses this folder under the home, so the installer has to
    // find the browser there and record its path.
    const fs::path chrome = home.home() / ".agent-browser" / "browsers" / "chrome-131.0.1" / "chrome";
    EXPECT_EQ(manifest.get("browser_executable"), pavo_base::Value(chrome.string()));
    EXPECT_TRUE(said("未检测到系统 Chrome/Edge，正在下载 Chrome for Testing ..."));
    EXPECT_TRUE(said("Downloading Chrome for Testing 131.0.1"));
    EXPECT_TRUE(said("正在验证浏览器控制：chrome"));
    EXPECT_EQ(messages.back(), "浏览器控制环境安装完成");
    // The command file is a wrapper that hands the tool its browser, with the path in single
    // quotes for the shell.
    EXPECT_NE(read_file(p.command).find("AGENT_BROWSER_EXECUTABLE_PATH='" + chrome.string() + "'"), std::string::npos);

    messages.clear();
    EXPECT_EQ(failure(), "");
    EXPECT_TRUE(said("agent-browser 已是最新版，跳过重复下载"));
    // The first run asks for the release and the file, the second only for the release: 2 + 1 = 3.
    EXPECT_EQ(server.requests().size(), 3u) << "the second run downloads nothing";
}

TEST_F(AgentBrowser, RefusedDownloadsAndAFailingSession) {
    const std::string binary = read_file(FAKE_AGENT_BROWSER);
    struct Case {
        const char* name;
        std::string served, published;
        std::string message;
    };
    // Each case passes the checks that would hide the one it is after. In the first, both texts
    // are one byte longer than the binary, so the sizes agree and only the digest differs. In the
    // last, the digest and size fit the served bytes, and only the first two bytes, `MZ` in place
    // of the ELF mark, are wrong.
    const std::vector<Case> cases{
        {"digest differs", binary + "x", binary + "y", "agent-browser SHA-256 校验失败"},
        {"short body", binary.substr(0, 100), binary,
         "agent-browser 下载大小不一致：100/" + std::to_string(binary.size())},
        {"not a Linux program", "MZ" + binary.substr(2), "MZ" + binary.substr(2),
         "agent-browser Linux 文件格式校验失败"},
    };
    // The download is staged in a folder of its own, which never outlives the install.
    const fs::path temp = home.home() / "tmp";
    fs::create_directories(temp);
    // Set before the first installation so that staging folders are made here, where the check for
    // an empty folder can see them.
    env.set("TMPDIR", temp.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case has a new address, so the settings below must be rewritten and
        // the release must carry this host's URL.
        testing_support::HttpServer host;
        write_file(pavo_data::PavoDataPaths::defaults().settings / "tool_installers.json",
                   R"({"github_api": ")" + host.url("/api") + R"(", "github_web": ")" + host.url("/web") +
                       R"(", "agent_browser_owner": "owner"})");
        Dict r{{"tag_name", "v1"},
               {"assets", List{Dict{{"name", "agent-browser-linux-x64"},
                                    {"browser_download_url", host.url(asset_path)},
                                    {"digest", "sha256:" + pavo_update::bytes_sha256(c.published)},
                                    {"size", static_cast<long long>(c.published.size())}}}}};
        host.on("GET", "/api/repos/owner/agent-browser/releases/latest",
                ScriptedResponse::json(200, pavo_base::to_json(r)));
        host.on("GET", asset_path, ScriptedResponse::text(200, c.served));
        messages.clear();
        EXPECT_EQ(failure(), c.message);
        EXPECT_FALSE(is_ready());
        // Size and digest failures are treated as incomplete downloads and tried again. The format
        // case is left out because its bytes arrived complete.
        if (std::string(c.name) != "not a Linux program") {
            EXPECT_TRUE(said("下载不完整，正在重试（2/3）...")) << "three attempts";
        }
        EXPECT_TRUE(fs::is_empty(temp)) << "no staging folder is left";
        EXPECT_FALSE(fs::exists(runtime_paths().executable)) << "nothing unchecked is put in place";
    }
    // The settings still name the last case's host, which is gone by now; publish() turns them
    // back to the fixture's server and offers a good binary, so what follows can fail only at the
    // browser session.
    publish(binary);
    env.set("FAKE_AGENT_BROWSER_OPEN", "fail");
    EXPECT_EQ(failure(), "error: could not launch the browser");
    // What the tool prints is shown as text, a byte that is no UTF-8 as U+FFFD.
    env.set("FAKE_AGENT_BROWSER_OPEN", "garbled");
    EXPECT_EQ(failure(), "error: \xEF\xBF\xBD no display");
    EXPECT_FALSE(fs::exists(runtime_paths().manifest)) << "the record is written last";
}

TEST_F(AgentBrowser, TheReleaseMustBeOfficialDigestedAndOfAPlausibleSize) {
    // Two literals, because in "\x7fELF" the E would be read as another hex digit of the escape.
    // Four bytes are enough here: release_of() reads the reply only and never fetches the file.
    const std::string b = "\x7f"
                          "ELF";
    // Gives the message of whatever release_of() throws, or "" if it accepts the reply, so a reply
    // wrongly accepted shows up as a mismatch.
    auto refusal = [&](Dict reply) {
        try {
            release_of(reply);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(release_of(release(b)).tag, "v9.9.9");
    // The prefix and the hex digits may be in capitals; the digest comes back in lower case, ready
    // to be compared with a computed one.
    EXPECT_EQ(release_of(release(b, "", "SHA256:" + std::string(64, 'A'))).sha256, std::string(64, 'a'));
    // The address must fit as a whole: an added query is refused, and so is the same file under
    // another owner.
    EXPECT_EQ(refusal(release(b, server.url(asset_path) + "?x=1")), "agent-browser 官方下载地址校验失败");
    EXPECT_EQ(refusal(release(b, server.url("/web/other/agent-browser/releases/download/v1/agent-browser-linux-x64"))),
              "agent-browser 官方下载地址校验失败");
    // One hex digit short of the 64 that SHA-256 has. The next line has the right length but the
    // wrong algorithm.
    EXPECT_EQ(refusal(release(b, "", "sha256:" + std::string(63, 'a'))), "agent-browser release 缺少可校验的 SHA-256");
    EXPECT_EQ(refusal(release(b, "", "md5:" + std::string(64, 'a'))), "agent-browser release 缺少可校验的 SHA-256");
    Dict big = release(b);
    // One byte over the limit. The size is changed in the reply itself, so no file of that length
    // is needed.
    big.at("assets").as_list()[0].as_dict().set("size", static_cast<long long>(MAX_BINARY_BYTES + 1));
    EXPECT_EQ(refusal(big), "agent-browser release 文件大小异常");
    // Unlike the digest, the asset name is matched with its letter case, so this entry counts as
    // missing.
    EXPECT_EQ(refusal(Dict{{"assets", List{Dict{{"name", "AGENT-BROWSER-LINUX-X64"}}}}}),
              "官方 release 中没有 Linux x64 agent-browser");
    // Two answers on one route are given in turn: the first request gets the 500, the next the
    // valid release.
    server.on("GET", "/api/repos/owner/agent-browser/releases/latest", ScriptedResponse::text(500, "busy"));
    server.on("GET", "/api/repos/owner/agent-browser/releases/latest",
              ScriptedResponse::json(200, pavo_base::to_json(release(b))));
    EXPECT_EQ(resolve_linux_release().tag, "v9.9.9") << "a failed read is tried again";
}

TEST_F(AgentBrowser, AReplyThatParsesEndsTheTriesAndASizeInTextIsANumber) {
    const std::string b = "\x7f"
                          "ELF";
    Dict text_size = release(b);
    // A size sent as text is accepted once the blanks around it are removed: " 4 " gives 4. The
    // text "four" below is an error, not 0.
    text_size.at("assets").as_list()[0].as_dict().set("size", " 4 ");
    EXPECT_EQ(release_of(text_size).size, 4);
    Dict bad_size = release(b, "https://elsewhere.example/agent-browser-linux-x64");
    bad_size.at("assets").as_list()[0].as_dict().set("size", "four");
    // The size is read before the address is checked.
    EXPECT_EQ(test_support::failure_text([&] { release_of(bad_size); }),
              "agent-browser release 的 size 不是整数：four");
    const std::string route = "/api/repos/owner/agent-browser/releases/latest";
    // Runs one release lookup against a new host that gives `answers` in turn, and returns the
    // error text with the number of requests made. The count tells a reply that ended the tries
    // from one that led to another.
    auto lookup = [&](std::vector<ScriptedResponse> answers) {
        testing_support::HttpServer host;
        write_file(pavo_data::PavoDataPaths::defaults().settings / "tool_installers.json",
                   R"({"github_api": ")" + host.url("/api") + R"(", "github_web": ")" + host.url("/web") +
                       R"(", "agent_browser_owner": "owner"})");
        for (auto& a : answers) host.on("GET", route, std::move(a));
        std::string message = test_support::failure_text([] { resolve_linux_release(); });
        return std::pair{message, host.requests().size()};
    };
    // Valid JSON of the wrong kind is not asked again.
    EXPECT_EQ(lookup({ScriptedResponse::json(200, "null")}),
              std::pair(std::string("agent-browser release API 返回了无效数据"), std::size_t{1}));
    EXPECT_EQ(lookup({ScriptedResponse::json(200, "[1, 2]")}),
              std::pair(std::string("agent-browser release API 返回了无效数据"), std::size_t{1}));
    // A null after a failed read is that failure.
    auto [after_failure, asked] = lookup({ScriptedResponse::text(503, "busy"), ScriptedResponse::json(200, "null")});
    // The 503 is tried again, and the null then ends the tries after 2 of the 3 possible requests.
    // The message is that of the failed read, not the one for invalid data that a null alone
    // gives.
    EXPECT_TRUE(after_failure.starts_with("读取 agent-browser release 失败：")) << after_failure;
    EXPECT_EQ(asked, 2u);
    // Bytes that are no UTF-8 are a failed read, tried three times.
    auto [garbled, tries] = lookup({ScriptedResponse::text(200, "{\"tag_name\": \"\xff\"}")});
    EXPECT_TRUE(garbled.starts_with("读取 agent-browser release 失败：")) << garbled;
    EXPECT_EQ(tries, 3u);
}

TEST_F(AgentBrowser, AReadyRuntimeGoesFirstOnThePath) {
    BrowserRuntimePaths p = runtime_paths();
    Environment untouched{{"PATH", "/usr/bin"}, {"AGENT_BROWSER_EXECUTABLE_PATH", "mine"}};
    Environment copy = untouched;
    // The copy is compared with the original, so the user's own browser setting must survive as
    // well while the runtime isn't ready.
    EXPECT_EQ(augment_environment(copy), untouched) << "not ready: nothing changes";
    // One-letter files will do: readiness looks for the files and reads the manifest, but doesn't
    // run or check the programs.
    write_file(p.executable, "x");
    write_file(p.command, "x");
    write_file(home.home() / "browser", "x");
    write_file(p.manifest, R"({"installed": 1, "chrome_installed": true, "browser_executable": ")" +
                               (home.home() / "browser").string() + "\"}");
    EXPECT_FALSE(is_ready()) << "installed must be true itself";
    // The bad byte sits in a `note` that readiness has no use for; the whole record is still
    // refused.
    write_file(p.manifest, R"({"installed": true, "chrome_installed": true, "note": ")" + std::string("\xff") +
                               R"(", "browser_executable": ")" + (home.home() / "browser").string() + "\"}");
    EXPECT_FALSE(is_ready()) << "a record that is no UTF-8 text";
    write_file(p.manifest, R"({"installed": true, "chrome_installed": true, "browser_executable": ")" +
                               (home.home() / "browser").string() + "\"}");
    ASSERT_TRUE(is_ready());
    const std::string bin = p.bin_dir.string();
    struct Case {
        std::optional<std::string> path;
        std::string expect;
    };
    // A missing or empty PATH becomes the folder alone, with no colon after it, since an empty
    // entry would mean the current folder. The empty entry in "/a::/b" is kept as it was. A folder
    // already listed is neither moved nor added again, but entries are compared as text, so the
    // same folder with a slash at its end doesn't count.
    for (const Case& c : {Case{std::nullopt, bin}, Case{"", bin}, Case{"/a::/b", bin + ":/a::/b"},
                          Case{"/a:" + bin + ":/b", "/a:" + bin + ":/b"}, Case{bin + "/", bin + ":" + bin + "/"}}) {
        Environment e;
        // Leaves PATH out altogether for the nullopt case, which is not the same as setting it to
        // "".
        if (c.path) e["PATH"] = *c.path;
        augment_environment(e);
        EXPECT_EQ(e["PATH"], c.expect);
        EXPECT_EQ(e["AGENT_BROWSER_EXECUTABLE_PATH"], (home.home() / "browser").string());
    }
    Environment child = runtime_env(p);
    EXPECT_EQ(child["NO_PROXY"], "127.0.0.1,localhost");
    EXPECT_TRUE(fs::is_directory(p.home) && fs::is_directory(p.browsers));
}

TEST_F(AgentBrowser, TheRealToolDrivesDebiansChromium) {
    if (!fs::exists(AGENT_BROWSER_PEER) || !fs::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "agent-browser 0.41.2 (npm, peer cache) or chromium missing";
    // Replaces the fixture's path to no browser with the real candidates; otherwise the tool would
    // go and download one.
    browsers = trusted_browser_candidates();
    const std::string binary = read_file(AGENT_BROWSER_PEER);
    publish(binary);
    EXPECT_EQ(failure(), "");
    Dict manifest = read_manifest();
    EXPECT_EQ(manifest.get("browser_executable"), pavo_base::Value("/usr/bin/chromium"));
    EXPECT_EQ(manifest.get("browser_source"), pavo_base::Value("system"));
    EXPECT_EQ(manifest.get("sha256"), pavo_base::Value(pavo_update::bytes_sha256(binary)));
    EXPECT_TRUE(said("正在验证浏览器控制：chromium"));
    EXPECT_TRUE(is_ready());
}

TEST_F(AgentBrowser, AgentChildrenFindAReadyBrowserOnTheirPath) {
    // Registers the step that augment_child_environment() runs. It is held for the whole process,
    // not by this fixture.
    pavo_runtime::installs::tools::install_tool_installers();
    BrowserRuntimePaths p = runtime_paths();
    std::vector<std::string> entries{"HOME=/h", "PATH=/usr/bin"};
    pavo_runtime::core::augment_child_environment(entries);
    EXPECT_EQ(entries, (std::vector<std::string>{"HOME=/h", "PATH=/usr/bin"})) << "not ready";
    write_file(p.executable, "x");
    write_file(p.command, "x");
    write_file(home.home() / "browser", "x");
    write_file(p.manifest, R"({"installed": true, "chrome_installed": true, "browser_executable": ")" +
                               (home.home() / "browser").string() + "\"}");
    // The same vector is used again now that the files exist: PATH is changed where it stands,
    // HOME keeps its place, and the new variable goes to the end. The comparison depends on that
    // order.
    pavo_runtime::core::augment_child_environment(entries);
    EXPECT_EQ(entries,
              (std::vector<std::string>{"HOME=/h", "PATH=" + p.bin_dir.string() + ":/usr/bin",
                                        "AGENT_BROWSER_EXECUTABLE_PATH=" + (home.home() / "browser").string()}));
    // Takes the step out again, so later tests in this process start without it. The checks above
    // are EXPECTs, which don't leave the test early, so a failed one doesn't skip this line.
    pavo_runtime::core::set_child_environment_step({});
}
