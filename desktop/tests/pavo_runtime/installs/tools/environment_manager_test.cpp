// The FFmpeg environment against a loopback GitHub stand-in: a release reply
// naming a .tar.xz made from Debian's own ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "pavo_base/json.h"
#include "pavo_data/data_paths.h"
#include "pavo_runtime/installs/tools/environment_manager.h"
#include "pavo_runtime/installs/tools/ffmpeg_release.h"
#include "pavo_update/file_digest.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "tests/support/runtime_failure.h"
#include "tests/support/temp_names.h"

using namespace pavo_runtime::installs::tools::environment_manager;
using pavo_base::Dict;
using pavo_base::List;
using testing_support::ScriptedResponse;

namespace {

// Runs the FFmpeg installer end to end against a loopback server that answers both as release API
// and as download host. Archives are packed with libarchive from the machine's ffmpeg and ffprobe,
// so unpacking and trial runs meet real programs. A test builds the bytes, hands them to publish,
// which also rewrites the settings file to point at that host, then starts an installation and
// looks at what lies in the runtime folder. Publishing has to come before installing, because the
// settings decide which host is asked. The last two tests check statuses, progress values and the
// choice of the release asset without installing anything.
struct TarEntry {
    std::string name;
    std::string data;
    mode_t type = AE_IFREG;
    std::string link; // for AE_IFLNK
};

// Writes the archive to a file first and hands back its bytes, because the tests need them twice:
// to serve them and to hash them for the release reply.
std::string tar_xz(const fs::path& where, const std::vector<TarEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_xz(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, where.c_str());
    for (const TarEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0755);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
        // The tar header carries the length of the data after it, so the size must be set before
        // the header is written. A link has no data and gets 0.
        archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.data.size()) : 0);
        archive_write_header(a, entry);
        if (e.type == AE_IFREG) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing flushes the xz stream and the end of the tar, so the file may be read back after
    // this point and not before.
    archive_write_close(a);
    archive_write_free(a);
    return read_file(where);
}

// A marker adds a small file beside bin, which later tells which build sits in the runtime folder:
// real_build("old.txt") adds old.txt holding its own name. The order is relied on by the failure
// test, where index 0 is ffmpeg and index 1 is ffprobe.
std::vector<TarEntry> real_build(const std::string& marker = "") {
    std::vector<TarEntry> e{{"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", read_file("/usr/bin/ffmpeg")},
                            {"ffmpeg-master-latest-linux64-gpl/bin/ffprobe", read_file("/usr/bin/ffprobe")}};
    if (!marker.empty()) e.push_back({"ffmpeg-master-latest-linux64-gpl/" + marker, marker});
    return e;
}

// Members are constructed in the order they are declared, so the temporary home is in place before
// paths asks for the default folders. Keep home first.
class Environment : public ::testing::Test {
protected:
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    testing_support::HttpServer server;
    pavo_data::PavoDataPaths paths = pavo_data::PavoDataPaths::defaults();
    // Sits under the /web base and the owner/builds repository named in the settings, as the
    // installer refuses a download address elsewhere.
    const std::string asset_path = "/web/owner/builds/releases/download/latest/ffmpeg-master-latest-linux64-gpl.tar.xz";

    void SetUp() override {
        // Until a test publishes, the installer is pointed at the fixture's own server, so a
        // lookup without a publish stays on loopback as well.
        write_file(paths.settings / "tool_installers.json", R"({"github_api": ")" + server.url("/api") +
                                                                R"(", "github_web": ")" + server.url("/web") +
                                                                R"(", "ffmpeg_repo": "owner/builds"})");
        // The system's own FFmpeg on PATH would count as installed.
        env.set("PATH", "/nonexistent");
        // Overrides inherited from the developer's shell would steer the detection. The
        // confirmation test sets both on purpose to make it fail.
        env.set("PAVO_FFMPEG_PATH", std::nullopt);
        env.set("PAVO_FFPROBE_PATH", std::nullopt);
    }
    // One release on `host` (its API and its download address) naming `bytes`.
    void publish(testing_support::HttpServer& host, const std::string& bytes,
                 std::optional<std::string> digest = std::nullopt, int status = 200,
                 std::optional<long long> size = std::nullopt) {
        // Each host has its own address, so the settings are written anew with every publish. The
        // first test keeps one manager over two hosts and so needs the second address to be picked
        // up.
        write_file(paths.settings / "tool_installers.json", R"({"github_api": ")" + host.url("/api") +
                                                                R"(", "github_web": ")" + host.url("/web") +
                                                                R"(", "ffmpeg_repo": "owner/builds"})");
        // Digest and size describe the real bytes unless a case overrides them to make the release
        // disagree with its download. An empty digest is not the same as none given: "" is
        // published as it stands, while nullopt is replaced by the computed hash.
        Dict entry{{"name", "ffmpeg-master-latest-linux64-gpl.tar.xz"},
                   {"browser_download_url", host.url(asset_path)},
                   {"digest", digest ? *digest : "sha256:" + pavo_update::bytes_sha256(bytes)},
                   {"size", size ? *size : static_cast<long long>(bytes.size())}};
        // The release reply is 200 in every case; the status argument applies to the download
        // alone.
        host.on("GET", "/api/repos/owner/builds/releases/latest",
                ScriptedResponse::json(200, pavo_base::to_json(Dict{{"assets", List{entry}}})));
        host.on("GET", asset_path, ScriptedResponse::text(status, bytes, "application/x-xz"));
    }
    std::vector<RuntimeEnvironmentStatus> reports;
    // Installs on the calling thread and turns the outcome into text: the message of the failure,
    // or "" when the installation succeeded.
    std::string install_failure(RuntimeEnvironmentManager& m) {
        return test_support::failure_text(
            [&] { m.install_ffmpeg([this](const RuntimeEnvironmentStatus& s) { reports.push_back(s); }); });
    }
    fs::path root() const { return paths.runtimes / "ffmpeg"; }
};

} // namespace

TEST_F(Environment, AnInstallationRunsInTheBackgroundAndReplacesAnEarlierRuntime) {
    const std::string first = tar_xz(home.home() / "a.tar.xz", real_build("old.txt"));
    publish(server, first);
    RuntimeEnvironmentManager manager;
    // The id is given with spaces and capitals to check that it is normalised before the lookup.
    EXPECT_EQ(manager.status(" FFmpeg ").state, EnvironmentState::NOT_INSTALLED);
    // Guards seen and done, which the callbacks write from the background installation while this
    // thread waits.
    std::mutex m;
    std::condition_variable cv;
    std::optional<RuntimeEnvironmentStatus> done;
    std::vector<RuntimeEnvironmentStatus> seen;
    ASSERT_TRUE(manager.install_async(
        "ffmpeg",
        [&](const RuntimeEnvironmentStatus& s) {
            std::lock_guard lock(m);
            seen.push_back(s);
        },
        [&](const RuntimeEnvironmentStatus& s) {
            std::lock_guard lock(m);
            done = s;
            cv.notify_all();
        }));
    // The first installation is still busy at this point, so the second call must be turned down.
    EXPECT_FALSE(manager.install_async("ffmpeg", {}, {})) << "one installation at a time";
    {
        // The predicate also covers a completion that came before this wait began, where a bare
        // wait would miss the notification. The limit turns a hang into a failure.
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done.has_value(); }));
    }
    EXPECT_EQ(done->state, EnvironmentState::INSTALLED) << done->detail;
    EXPECT_EQ(done->as_dict().get("state"), pavo_base::Value("installed"));
    // From here seen is read without the lock, which relies on no progress report following the
    // completion callback.
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen.front().label, "正在检查版本");
    EXPECT_EQ(seen[1].label, "下载中");
    EXPECT_NE(seen[1].detail.find(" MB · "), std::string::npos);
    // The closing steps are counted from the end because the number of download reports varies.
    // With exactly five reports, index 2 is the checksum, 3 the trial run and 4 the final one at
    // 1.0.
    EXPECT_EQ(seen[seen.size() - 3].label, "正在校验");
    EXPECT_EQ(seen[seen.size() - 2].label, "正在验证");
    EXPECT_EQ(seen.back().progress, 1.0);
    EXPECT_TRUE(fs::is_regular_file(root() / "ffmpeg-master-latest-linux64-gpl" / "bin" / "ffmpeg"));
    auto manifest = pavo_base::parse_json(read_file(root() / "pavo-runtime-manifest.json"));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->get("source"), pavo_base::Value("owner/builds"));
    // The manifest records the hash of the archive as it was served, not of the unpacked programs.
    EXPECT_EQ(manifest->get("sha256"), pavo_base::Value(pavo_update::bytes_sha256(first)));
    // The downloaded archive stays in the download folder after a successful installation.
    EXPECT_TRUE(fs::exists(manager.download_root() / "ffmpeg-master-latest-linux64-gpl.tar.xz"));

    testing_support::HttpServer second_host;
    const std::string second = tar_xz(home.home() / "b.tar.xz", real_build("new.txt"));
    publish(second_host, second);
    EXPECT_EQ(install_failure(manager), "");
    EXPECT_TRUE(fs::exists(root() / "ffmpeg-master-latest-linux64-gpl" / "new.txt"));
    // The new marker without the old one shows that the folder was replaced as a whole and not
    // unpacked over the earlier build.
    EXPECT_FALSE(fs::exists(root() / "ffmpeg-master-latest-linux64-gpl" / "old.txt"));
    // The copy set aside for a rollback goes away once the new runtime is confirmed; the
    // confirmation test shows the opposite outcome.
    EXPECT_FALSE(fs::exists(paths.runtimes / "ffmpeg.rollback"));
    for (const auto& e : fs::directory_iterator(paths.runtimes))
        EXPECT_FALSE(e.path().filename().string().starts_with("pavo_ffmpeg_")) << "no staging folder stays";
}

// Installs one good build, then runs every failing release against it. Each case must give its own
// message and leave that build in place.
TEST_F(Environment, FailuresLeaveThePreviousRuntimeUsable) {
    const std::string good = tar_xz(home.home() / "good.tar.xz", real_build("previous.txt"));
    {
        testing_support::HttpServer host;
        publish(host, good);
        RuntimeEnvironmentManager m;
        // A fatal check, since without this first build the cases below would have nothing to
        // preserve.
        ASSERT_EQ(install_failure(m), "");
    }
    auto fake = real_build();
    // Replaces ffprobe with a script that exits with 1, so the file is present and the failure
    // comes from running it.
    fake[1].data = "#!/bin/sh\nexit 1\n";
    const std::string missing = tar_xz(home.home() / "m.tar.xz", {real_build()[0]});
    const std::string failing = tar_xz(home.home() / "f.tar.xz", fake);
    const std::string climbing = tar_xz(home.home() / "c.tar.xz", {{"../evil", "x"}});
    // The link points at a program that exists, so the refusal comes from the kind of entry and
    // not from a dangling target.
    const std::string linked = tar_xz(home.home() / "l.tar.xz", {{"bin/ffmpeg", "", AE_IFLNK, "/usr/bin/ffmpeg"}});
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> digest;
        int status;
        std::string message;
        std::optional<long long> size = std::nullopt;
    };
    // Cases with nullopt as digest pass the checksum and so get as far as the check they are
    // about. The last one states 1000 bytes for a far larger archive, which stops the download
    // before any hash is compared.
    const std::vector<Case> cases{
        {"digest differs", good, "sha256:" + std::string(64, '0'), 200, "FFmpeg 下载文件 SHA256 校验失败。"},
        {"no digest", good, "", 200, "FFmpeg 发布信息没有提供 SHA-256 校验值，为保护程序安全，未执行下载。"},
        {"not found", good, std::nullopt, 404, "FFmpeg 下载失败：HTTP 404"},
        {"ffprobe missing", missing, std::nullopt, 200, "FFmpeg 压缩包缺少 ffmpeg 或 ffprobe。"},
        {"ffprobe fails", failing, std::nullopt, 200, "ffprobe 运行验证失败。"},
        {"climbing entry", climbing, std::nullopt, 200, "FFmpeg 压缩包包含不安全路径。"},
        {"link entry", linked, std::nullopt, 200, "FFmpeg 压缩包包含不安全路径。"},
        {"more than stated", good, std::nullopt, 200, "FFmpeg 下载超过发布信息给出的大小，已停止下载。", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::HttpServer host;
        publish(host, c.bytes, c.digest, c.status, c.size);
        RuntimeEnvironmentManager m;
        EXPECT_EQ(install_failure(m), c.message);
        EXPECT_TRUE(fs::exists(root() / "ffmpeg-master-latest-linux64-gpl" / "previous.txt"));
        // A new manager has no memory of the first installation, so this status comes from what is
        // on disk.
        EXPECT_EQ(m.status("ffmpeg").state, EnvironmentState::INSTALLED);
        EXPECT_FALSE(fs::exists(fs::path("/tmp") / "evil"));
    }
}

// Fails at the very last step, after the folders were swapped. Unlike the earlier failures, the
// new build then stays in place and the old one is kept in ffmpeg.rollback.
TEST_F(Environment, AFailedConfirmationKeepsTheNewRuntimeAndTheOldOneAside) {
    const std::string old_build = tar_xz(home.home() / "o.tar.xz", real_build("old.txt"));
    const std::string new_build = tar_xz(home.home() / "n.tar.xz", real_build("new.txt"));
    for (const std::string* bytes : {&old_build, &new_build}) {
        testing_support::HttpServer host;
        publish(host, *bytes);
        RuntimeEnvironmentManager m;
        // The pointer tells the rounds apart: the first installs the old build normally, the
        // second the new one with a detection that must fail.
        if (bytes == &new_build) {
            // Both overrides name a path that does not exist, so the unpacked programs pass their
            // own trial run while the final detection finds nothing.
            env.set("PAVO_FFMPEG_PATH", (home.home() / "nowhere").string());
            env.set("PAVO_FFPROBE_PATH", (home.home() / "nowhere").string());
            EXPECT_EQ(install_failure(m), "FFmpeg 安装完成后仍未通过运行环境检测。");
        } else {
            ASSERT_EQ(install_failure(m), "");
        }
    }
    EXPECT_TRUE(fs::exists(root() / "ffmpeg-master-latest-linux64-gpl" / "new.txt"));
    EXPECT_TRUE(fs::exists(paths.runtimes / "ffmpeg.rollback" / "ffmpeg-master-latest-linux64-gpl" / "old.txt"));
}

TEST_F(Environment, StatusesOfIdsFoldersAndFailures) {
    RuntimeEnvironmentManager m;
    EXPECT_EQ(m.status("ffmpeg").label, "下载环境");
    // The target folder is reported even while nothing is installed there.
    EXPECT_EQ(m.status("ffmpeg").install_path, root().string());
    EXPECT_EQ(m.status("python").state, EnvironmentState::INVALID);
    EXPECT_EQ(m.status("").detail, "没有经过验证的官方下载器。");
    std::optional<RuntimeEnvironmentStatus> done;
    // An id that cannot be installed still gets its completion callback, and before the call
    // returns, as done is read right after without any waiting.
    EXPECT_FALSE(m.install_async("node", {}, [&](const RuntimeEnvironmentStatus& s) { done = s; }));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->label, "暂不可安装");
    fs::create_directories(root());
    EXPECT_EQ(m.status("ffmpeg").state, EnvironmentState::NOT_INSTALLED) << "an empty folder is not broken";
    // A folder with content but no programs counts as broken, so the label changes from download
    // to repair.
    write_file(root() / "junk", "x");
    EXPECT_EQ(m.status("ffmpeg").label, "修复环境");
    std::vector<RuntimeEnvironmentStatus> out;
    // Progress is clamped to 0 through 1 and a negative speed becomes 0: 1.7 is reported as 1.0,
    // -0.2 as 0.0 and -3 as 0.0.
    m.emit([&](const RuntimeEnvironmentStatus& s) { out.push_back(s); }, 1.7, "a", "b", -3);
    m.emit([&](const RuntimeEnvironmentStatus& s) { out.push_back(s); }, -0.2, "a", "b");
    EXPECT_EQ(out[0].progress, 1.0);
    EXPECT_EQ(out[0].speed_mbps, 0.0);
    EXPECT_EQ(out[1].progress, 0.0);
    EXPECT_EQ(out[0].state, EnvironmentState::DOWNLOADING);
}

TEST_F(Environment, TheReleaseAssetChoice) {
    // Lies under the web address that SetUp wrote to the settings, so the address check passes and
    // the name decides.
    const std::string prefix = server.url("/web/owner/builds/releases/download/x/");
    // The default digest is in capitals to show that the hash is lowered: "sha256:ABC" comes out
    // as "abc".
    auto a = [&](std::string name, std::string digest = "sha256:ABC") {
        return pavo_base::Value(
            Dict{{"name", name}, {"browser_download_url", prefix + name}, {"digest", digest}, {"size", 5}});
    };
    // The shared build comes first in the list and must be passed over. Names are matched without
    // regard to case but returned as published.
    auto chosen = choose_asset(Dict{{"assets", List{a("ffmpeg-master-latest-linux64-gpl-shared.tar.xz"),
                                                    a("FFMPEG-MASTER-LATEST-LINUX64-GPL.TAR.XZ")}}});
    EXPECT_EQ(chosen.asset_name, "FFMPEG-MASTER-LATEST-LINUX64-GPL.TAR.XZ");
    EXPECT_EQ(chosen.expected_sha, "abc");
    EXPECT_EQ(chosen.expected_size, 5);
    // With no master build on offer, a versioned gpl build is taken and the lgpl one skipped. A
    // digest of another kind does not rule an asset out; it leaves the expected hash empty.
    EXPECT_EQ(choose_asset(Dict{{"assets", List{a("ffmpeg-n7.1-linux64-lgpl.tar.xz"),
                                                a("ffmpeg-n7.1-linux64-gpl-7.1.tar.xz", "md5:1")}}})
                  .asset_name,
              "ffmpeg-n7.1-linux64-gpl-7.1.tar.xz");
    EXPECT_EQ(choose_asset(Dict{{"assets", List{a("ffmpeg-n7.1-linux64-gpl-7.1.tar.xz", "md5:1")}}}).expected_sha, "");
    // The asset's size: integers as they are, fractions cut, a text holding
    // a decimal integer read as it; anything else fails the choice.
    const struct {
        pavo_base::Value size;
        // Empty means that the choice has to throw.
        std::optional<std::int64_t> expected;
    } sizes[] = {
        {pavo_base::Value(12), 12},    {pavo_base::Value(12.9), 12},    {pavo_base::Value(" 12 "), 12},
        {pavo_base::Value("+7"), 7},   {pavo_base::Value(), 0},         {pavo_base::Value(""), 0},
        {pavo_base::Value(false), 0},  {pavo_base::Value("12abc"), {}}, {pavo_base::Value("1.5"), {}},
        {pavo_base::Value("   "), {}}, {pavo_base::Value(List{1}), {}},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(pavo_base::to_json(c.size));
        // Starts from a valid asset and changes the size alone, so a throw can have no other
        // cause.
        Dict asset = a("ffmpeg-master-latest-linux64-gpl.tar.xz").as_dict();
        asset.set("size", c.size);
        const Dict release{{"assets", List{pavo_base::Value(asset)}}};
        if (c.expected) EXPECT_EQ(choose_asset(release).expected_size, *c.expected);
        else EXPECT_THROW(choose_asset(release), std::runtime_error);
    }
    // No fitting name, no asset list at all, and a list that is a text.
    for (const Dict& bad :
         {Dict{{"assets", List{a("ffmpeg-n7.1-linux64-lgpl.tar.xz")}}}, Dict{}, Dict{{"assets", "x"}}})
        EXPECT_THROW(choose_asset(bad), std::runtime_error);
    // The name fits, so the foreign host is what causes the refusal.
    Dict elsewhere{{"assets", List{Dict{{"name", "ffmpeg-master-latest-linux64-gpl.tar.xz"},
                                        {"browser_download_url", "https://evil.example/x.tar.xz"}}}}};
    try {
        choose_asset(elsewhere);
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "FFmpeg 下载地址不是预期的 GitHub Release。");
    }
    // Valid JSON of the wrong shape: a list where an object is expected. The resolver then falls
    // back to the fixed name under the latest release, with no hash to check against.
    server.on("GET", "/api/repos/owner/builds/releases/latest", ScriptedResponse::json(200, "[1]"));
    auto fallback = resolve_ffmpeg_asset();
    EXPECT_EQ(fallback.url,
              server.url("/web") + "/owner/builds/releases/download/latest/ffmpeg-master-latest-linux64-gpl.tar.xz");
    EXPECT_EQ(fallback.expected_sha, "");
}
