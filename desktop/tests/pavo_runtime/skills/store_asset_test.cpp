// Official-file downloads from a loopback TLS server (Debian's nginx with a
// certificate of a CA made in the test, passed as the CA bundle): the size
// cap, an empty body, redirects that must stay on HTTPS, SOURCE.json.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "git_fixture.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/store_asset.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_runtime/skills/store_download.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/skills/test_names.h"

using namespace pavo_runtime::skills;

namespace {

// Checks the official-file download against an nginx server speaking TLS on the loopback address.
// run drives openssl to make a CA and a server certificate, TlsServer writes the configuration and
// starts nginx, and accepts tells it when the port answers. AssetFixture holds one server for the
// whole suite and gives each test its own user folder and temporary folder. A test puts files
// under the server's www folder, calls the store with a record naming their URL, then looks at the
// result and at what is left on disk. The file-name cases at the end need no server.
void run(const std::vector<std::string>& argv) {
    testing_support::ChildOptions options;
    options.argv = argv;
    const auto result = testing_support::run_process(options);
    if (result.status.code != 0) throw std::runtime_error(argv[0] + " failed: " + result.err);
}

// Readiness probe: a completed TCP connect means that something listens on the port. The TLS
// handshake is not tried, and the socket is closed whether or not the connect succeeded.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Only the size matters to the caller, so the file is created empty and then extended; the added
// bytes read as zeros and never have to be built in memory.
void write_sized(const fs::path& path, std::uintmax_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
}

// nginx on 127.0.0.1 serving www/ over TLS with a certificate of a fresh CA.
class TlsServer {
public:
    // The steps depend on each other: the CA key signs the server's request, the configuration
    // names the signed certificate, and nginx can start only when both exist. A failing openssl
    // call throws from run, so no half-made server is used.
    TlsServer() {
        const fs::path d = dir_.path();
        fs::create_directories(d / "www");
        fs::create_directories(d / "temp");
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Pavo Test CA",
             "-keyout", (d / "ca.key").string(), "-out", (d / "ca.crt").string()});
        run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
             (d / "server.key").string(), "-out", (d / "server.csr").string()});
        // The URLs name the server by its IP address, and a TLS client matches that against the
        // certificate's subjectAltName entries, so the address has to be listed here as an IP.
        write_file(d / "ext.cnf", "subjectAltName=IP:127.0.0.1\n");
        run({"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA", (d / "ca.crt").string(), "-CAkey",
             (d / "ca.key").string(), "-CAcreateserial", "-days", "2", "-extfile", (d / "ext.cnf").string(), "-out",
             (d / "server.crt").string()});
        // Chosen before the configuration is written, because the listen line and both redirect
        // targets contain the port.
        port_ = skills_testing::free_port();
        const std::string t = (d / "temp").string();
        // With daemon and master_process off, nginx stays the one child process that was started,
        // so nginx_ holds the server itself. The pid file, log and temporary paths all point into
        // the test's folder.
        write_file(d / "nginx.conf",
                   "daemon off;\nmaster_process off;\npid " + (d / "nginx.pid").string() + ";\nerror_log " +
                       (d / "error.log").string() + ";\nevents {}\nhttp {\n  access_log off;\n" +
                       "  client_body_temp_path " + t + "/b;\n  proxy_temp_path " + t + "/p;\n  fastcgi_temp_path " +
                       t + "/f;\n  uwsgi_temp_path " + t + "/u;\n  scgi_temp_path " + t + "/s;\n" +
                       "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + " ssl;\n" +
                       "    ssl_certificate " + (d / "server.crt").string() + ";\n    ssl_certificate_key " +
                       (d / "server.key").string() + ";\n    root " + (d / "www").string() + ";\n" +
                       "    location = /to-http { return 302 http://127.0.0.1:" + std::to_string(port_) +
                       "/tools/setup.exe; }\n" + "    location = /to-https { return 302 https://127.0.0.1:" +
                       std::to_string(port_) + "/tools/setup.exe; }\n  }\n}\n");
        testing_support::ChildOptions options;
        options.argv = {"nginx", "-p", d.string(), "-c", (d / "nginx.conf").string(), "-e", (d / "error.log").string()};
        nginx_ = std::make_unique<testing_support::ChildProcess>(options);
        // Waits at most about 5 seconds, 200 tries 25 ms apart. The probe after the loop tells a
        // late start from none and puts nginx's own error output in the exception.
        for (int i = 0; i < 200 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!accepts(port_)) throw std::runtime_error("nginx did not start: " + nginx_->stderr_text());
    }
    fs::path www() const { return dir_ / "www"; }
    fs::path ca() const { return dir_ / "ca.crt"; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    // Declared before nginx_, so it is destroyed after it: the process object goes first, then the
    // folder holding the files it was serving.
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<testing_support::ChildProcess> nginx_;
};

struct AssetFixture : ::testing::Test {
    // Shared by the suite, so the keys are made and nginx is started once. It must exist before a
    // fixture object does, since the store member's initialiser calls server->ca(). Files put
    // under www stay there for later tests of the suite.
    static inline std::unique_ptr<TlsServer> server;
    TempDir dir;
    ScopedEnv env;
    fs::path user = dir / "skills";
    // The store trusts the test server's own CA.
    StoreSettings store{{dir / "app", user}, {}, server->ca().string()};
    static void SetUpTestSuite() { server = std::make_unique<TlsServer>(); }
    static void TearDownTestSuite() { server.reset(); }
    // TMPDIR points into the test's own folder, which lets the tests prove with is_empty that a
    // download left no temporary file behind.
    void SetUp() override {
        fs::create_directories(dir / "tmp");
        env.set("TMPDIR", (dir / "tmp").string());
    }
    static Dict asset(const std::string& id, const std::string& url) { return Dict{{"id", id}, {"download_url", url}}; }
    // Turns a thrown failure into its text. A call that merely returns, even with a false result,
    // gives the fixed text below and so fails the comparison readably.
    std::string error_of(const Dict& s) {
        try {
            download_skill(store, s);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }
};

} // namespace

TEST_F(AssetFixture, DownloadsOverHttpsWithProvenance) {
    write_file(server->www() / "tools" / "setup.exe", "MZ binary");
    const Dict s = asset("tool", server->url("/tools/setup.exe"));
    std::vector<std::string> lines;
    EXPECT_EQ(download_skill(store, s, [&](const std::string& l) { lines.push_back(l); }),
              (DownloadResult{true, "下载完成：tool（未执行安装器）"}));
    EXPECT_EQ(lines.front(), "Downloading official asset from " + server->url("").substr(8) + " ...");
    EXPECT_EQ(read_file(user / "tool" / "setup.exe"), "MZ binary");
    // Parsed and written out again, so spacing in the file does not matter while keys, their order
    // and values do. "MZ binary" is 9 bytes long.
    const Value source = *pavo_base::parse_json(read_file(user / "tool" / "SOURCE.json"));
    EXPECT_EQ(pavo_base::to_json(source), R"({"source_url": ")" + server->url("/tools/setup.exe") +
                                              R"(", "downloaded_bytes": 9, "executed": false})");
    // Without the last argument an installed asset is reported as present. With it set to true the
    // file is fetched again, which the changed content then proves.
    EXPECT_EQ(download_skill(store, s), (DownloadResult{true, "已下载：tool"}));
    write_file(server->www() / "tools" / "setup.exe", "MZ newer");
    EXPECT_EQ(download_skill(store, s, {}, true), (DownloadResult{true, "更新完成：tool"}));
    EXPECT_EQ(read_file(user / "tool" / "setup.exe"), "MZ newer");
    // A redirect that stays on HTTPS is followed.
    EXPECT_TRUE(download_skill(store, asset("again", server->url("/to-https"))).first);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(AssetFixture, RefusalsAndLimits) {
    // These three refusals come back as a false result with a message and are not thrown. A URL of
    // blanks counts as none, and an HTTPS address without a host is refused like a plain HTTP one.
    EXPECT_EQ(download_external_asset(store, asset("x", "   ")), (DownloadResult{false, "没有配置可下载文件"}));
    EXPECT_EQ(download_external_asset(store, asset("x", "http://127.0.0.1/a")),
              (DownloadResult{false, "外部文件只允许使用 HTTPS 地址"}));
    EXPECT_EQ(download_external_asset(store, asset("x", "https:///a")),
              (DownloadResult{false, "外部文件只允许使用 HTTPS 地址"}));
    // The cap is inclusive: a body of exactly the limit is kept and one byte more is refused.
    write_sized(server->www() / "exact.bin", MAX_EXTERNAL_ASSET_BYTES);
    write_sized(server->www() / "over.bin", MAX_EXTERNAL_ASSET_BYTES + 1);
    write_file(server->www() / "empty.bin", "");
    EXPECT_TRUE(download_skill(store, asset("exact", pavo_base::upper(server->url("").substr(0, 5)) +
                                                         server->url("/exact.bin").substr(5)))
                    .first);
    EXPECT_EQ(pavo_base::parse_json(read_file(user / "exact" / "SOURCE.json"))->get("downloaded_bytes"),
              Value(static_cast<std::int64_t>(MAX_EXTERNAL_ASSET_BYTES)));
    // From here on the failures arise during the transfer and are thrown, hence error_of.
    EXPECT_EQ(error_of(asset("over", server->url("/over.bin"))), "外部下载超过 50 MB 安全限制");
    EXPECT_EQ(error_of(asset("empty", server->url("/empty.bin"))), "下载文件为空");
    EXPECT_NE(error_of(asset("redir", server->url("/to-http"))).find("download failed"), std::string::npos);
    EXPECT_NE(error_of(asset("missing", server->url("/none.bin"))).find("404"), std::string::npos);
    // The same file downloaded above; only the CA bundle has changed, so the failure comes from
    // the certificate check.
    store.ca_bundle = "";
    EXPECT_NE(error_of(asset("untrusted", server->url("/exact.bin"))).find("download failed"), std::string::npos);
    for (const char* never : {"over", "empty", "redir", "missing", "untrusted"})
        EXPECT_FALSE(fs::exists(user / never)) << never;
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// An explicit download_filename is cleaned directly, otherwise the URL's last path part is used
// without its query. A run of other characters becomes one hyphen, and dots and hyphens at the
// ends go. "%20" is not decoded: only the percent sign is replaced, giving "a-20b.zip". When
// nothing remains, or the URL has no path, the name is installer.bin.
TEST(SkillStoreAssetNames, CleanedFileNames) {
    const struct {
        const char* record;
        const char* name;
    } cases[] = {
        {R"({"download_filename": "My Tool (x64).exe"})", "My-Tool-x64-.exe"},
        {R"({"download_filename": "..setup--"})", "setup"},
        {R"({"download_filename": "安装器"})", "installer.bin"},
        {R"({"download_url": "https://h/tools/setup.exe"})", "setup.exe"},
        {R"({"download_url": "https://h/downloads/"})", "downloads"},
        {R"({"download_url": "https://h/"})", "installer.bin"},
        {R"({"download_url": "https://h"})", "installer.bin"},
        {R"({"download_url": "https://h/a%20b.zip?x=1"})", "a-20b.zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(external_asset_file_name(pavo_base::parse_json(c.record)->as_dict()), c.name) << c.record;
}
