// The community installer download and the pinned source install, through
// the real download gateway against the scripted mirror.
#include <csignal>
#include <exception>
#include <functional>

#include "mirror_fixture.h"
#include "pavo_base/json.h"
#include "pavo_runtime/installs/agents/hermes/hermes_installer.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "tests/support/temp_names.h"

namespace dm = pavo_runtime::installs::agents;
using testing_support::ScriptedResponse;

namespace installs_test {
namespace {

// Forty hex digits; the folder names below use the first twelve, 0123456789ab.
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

// A folder that does not exist gives an empty list instead of an exception, so an empty result
// means either no match or no folder. Subfolders are not searched, and the order of the results is
// unspecified.
std::vector<fs::path> files_in(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    return out;
}

class HermesInstaller : public MirrorTest {
protected:
    // Ignoring the signal makes a write to a closed connection return an error; by default it
    // would end the test process.
    HermesInstaller() { std::signal(SIGPIPE, SIG_IGN); }
    dm::InstallJob job{"hermes", {}};
    // Puts the pins first and pads with a 60000-character comment line, so the script is not
    // refused for its size. The "too small" case below sends its pin without this padding.
    std::string script(const std::string& pins) const {
        return pins + "function Sync-EnvPath {}\n# " + std::string(60000, '#') + "\n";
    }
    // A source archive whose files lie below `top` ("" : at the top level).
    std::string source_zip(const std::string& top, const std::string& api = "run_submission run_stop",
                           bool second_folder = false) {
        // Each call starts from an empty folder; otherwise files of an earlier layout would be
        // packed into the next archive.
        const fs::path build = home.home() / "zipbuild";
        fs::remove_all(build);
        const fs::path root = top.empty() ? build : build / top;
        write_file(root / "gateway" / "platforms" / "api_server.py", api + "\n");
        // Makes a second folder beside gateway, which decides whether the archive still has one
        // top folder.
        if (second_folder) write_file(root / "tools" / "registry.py", "\n");
        // Added only when there is a top folder, because without one it would lie inside the tree
        // itself.
        if (!top.empty()) write_file(build / "README.txt", "beside the tree\n");
        write_file(root / "padding.bin", std::string(150000, 'p'));
        const fs::path out = home.home() / "source.zip";
        // zip adds to an archive that already exists, so entries from an earlier call would
        // survive without this.
        fs::remove(out);
        // Running zip from inside the build folder keeps the entry names relative to it. -0 stores
        // without compressing: the 150000 equal letters of padding would otherwise shrink to
        // almost nothing and the archive would be tiny.
        const std::string cmd = "cd '" + build.string() + "' && zip -q -0 -r '" + out.string() + "' .";
        // EXPECT, not ASSERT: the ASSERT macros return without a value, which a function returning
        // a string cannot do.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return read_file(out);
    }
    // The folder is named after the first twelve digits of the commit, as the installer's release
    // folder is in its second half.
    fs::path install_dir() const { return dm::agents_root() / "hermes" / "cn" / kCommit.substr(0, 12); }
};

TEST_F(HermesInstaller, SavesTheScriptUnderItsReleaseAndLogsTheDownload) {
    route("/install.ps1",
          ScriptedResponse::text(200, script("$MirrorVersion = 'v2026.05'\n$UpstreamCommit = '" + kCommit + "'\n")));
    const dm::hermes::HermesInstaller got = dm::hermes::download_hermes_installer(job);
    EXPECT_EQ(got.mirror_version, "v2026.05");
    EXPECT_EQ(got.commit, kCommit);
    // The release folder joins both pins read from the script: "v2026.05", a dash, then the
    // commit's first twelve digits.
    EXPECT_EQ(got.script, dm::downloads_root() / "hermes" / "v2026.05-0123456789ab" / "install.cn.ps1");
    EXPECT_TRUE(read_file(got.script).starts_with("$MirrorVersion"));
    // No temporary download may stay behind once the script is in its release folder.
    EXPECT_TRUE(files_in(dm::downloads_root() / "hermes", ".incoming-").empty());
    const auto logs = files_in(dm::agent_install_logs_root(), "hermes-download-");
    // Exactly one log per download; ASSERT also guards logs[0] below.
    ASSERT_EQ(logs.size(), 1u);
    const auto log = pavo_base::parse_json(read_file(logs[0]))->as_dict();
    EXPECT_EQ(log.get("total_timeout_seconds").as_int(), 270);
    EXPECT_TRUE(log.get("download_ok").as_bool());
    EXPECT_EQ(log.get("final_url").as_string(), url("/install.ps1"));
    EXPECT_EQ(log.get("saved_installer").as_string(), got.script.string());
}

// The failure names its log, carries the error caught as its cause, and the
// log names that error's type and message.
TEST_F(HermesInstaller, AFailureNamesItsLogAndCarriesTheErrorAsItsCause) {
    const std::string prefix = "Hermes 安装组件下载失败，请检查网络或安全软件后重试。\n完整日志：";
    const std::string pins = "$MirrorVersion = 'v1'\n$UpstreamCommit = '" + kCommit + "'\n";
    // logged is a fragment to find in the log's error text, while type must match in full. The
    // last two cases differ in kind: one fails on the answer, the other on the disk after a good
    // answer.
    struct Case {
        const char* what;
        ScriptedResponse answer;
        std::string logged;
        std::string type;
        // Makes the failure happen (besides the answer).
        std::function<void()> arrange = [] {};
    };
    for (const Case& c : std::vector<Case>{
             {"no commit", ScriptedResponse::text(200, script("$MirrorVersion = 'v1'\n")), "没有提供版本标识",
              "InstallError"},
             {"too small", ScriptedResponse::text(200, "$MirrorVersion = 'v1'\n"), "文件过小", "InstallError"},
             {"not found", ScriptedResponse::text(404, "gone"), "Hermes 下载失败", "InstallError"},
             {"the release folder cannot be made", ScriptedResponse::text(200, script(pins)), "v1-0123456789ab",
              "filesystem_error",
              [] { write_file(dm::downloads_root() / "hermes" / "v1-0123456789ab", "a file in the folder's place"); }},
         }) {
        SCOPED_TRACE(c.what);
        route("/install.ps1", c.answer);
        // Runs before the download, so the file already occupies the release folder's path when
        // the folder is to be made. The resulting file-system error names that path, which is why
        // "v1-0123456789ab" is looked for in the log.
        c.arrange();
        std::string error;
        std::string cause;
        try {
            dm::hermes::download_hermes_installer(job);
        } catch (const dm::InstallError& e) {
            error = e.what();
            // Does nothing if the error carries no nested exception; cause then stays empty and
            // the comparison with the log below fails.
            try {
                std::rethrow_if_nested(e);
            } catch (const std::exception& inner) {
                cause = inner.what();
            }
        }
        // Must hold before the next step, which cuts off the prefix and takes all the rest as the
        // log's path.
        ASSERT_TRUE(error.starts_with(prefix)) << error;
        const fs::path log = error.substr(prefix.size());
        const auto record = pavo_base::parse_json(read_file(log))->as_dict();
        EXPECT_FALSE(record.get("download_ok").as_bool());
        EXPECT_NE(record.get("error").as_string().find(c.logged), std::string::npos) << record.get("error").as_string();
        EXPECT_EQ(record.get("error_type").as_string(), c.type);
        EXPECT_EQ(cause, record.get("error").as_string()) << "the caught error is the failure's cause";
        EXPECT_TRUE(files_in(dm::downloads_root() / "hermes", ".incoming-").empty());
    }
}

// When the failure's log cannot be written either (its folder is a file),
// the failure is that file-system error: no message names a log that is not there.
TEST_F(HermesInstaller, AFailureWhoseLogCannotBeWrittenGivesThatError) {
    // The script has no commit pin, so the download itself fails first and its log is then due to
    // be written.
    route("/install.ps1", ScriptedResponse::text(200, script("$MirrorVersion = 'v1'\n")));
    fs::remove_all(dm::agent_install_logs_root());
    // With a plain file at this path, no log can be created below it.
    write_file(dm::agent_install_logs_root(), "a file where the logs folder belongs");
    std::string error;
    try {
        // Listed before std::exception, its base class, which would otherwise catch it too.
        dm::hermes::download_hermes_installer(job);
    } catch (const fs::filesystem_error& e) {
        error = e.what();
    } catch (const std::exception& e) {
        FAIL() << "not the file-system error: " << e.what();
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("完整日志"), std::string::npos) << error;
    EXPECT_TRUE(files_in(dm::downloads_root() / "hermes", ".incoming-").empty());
}

TEST_F(HermesInstaller, InstallsThePinnedSourceAndReusesIt) {
    // Routed without a query, although the address fetched ends in "?v=v2026.05": the mirror
    // answers by path alone.
    route("/hermes-agent-" + kCommit + ".zip", ScriptedResponse::text(200, source_zip("hermes-agent-" + kCommit)));
    const fs::path assets = home.home() / "assets";
    pavo_base::Dict record = dm::hermes::install_hermes_repository_archive(job, "v2026.05", kCommit, install_dir(),
                                                                           assets, front.base_url());
    EXPECT_EQ(record.get("asset").as_string(), "repository");
    EXPECT_EQ(record.get("final_url").as_string(), url("/hermes-agent-" + kCommit + ".zip?v=v2026.05"));
    EXPECT_EQ(record.get("sha256").as_string().size(), 64u);
    EXPECT_TRUE(fs::is_regular_file(install_dir() / "gateway" / "platforms" / "api_server.py"));
    // The downloaded archive stays in the assets folder after the tree is installed.
    EXPECT_TRUE(fs::exists(assets / ("hermes-agent-" + kCommit + ".zip")));
    EXPECT_TRUE(files_in(install_dir().parent_path(), ".source-staging-").empty());
    const auto marker = pavo_base::parse_json(read_file(install_dir() / ".pavo-source.json"))->as_dict();
    EXPECT_EQ(marker.get("upstream_commit").as_string(), kCommit);
    EXPECT_TRUE(marker.get("installed_at").is_int());
    // Again: nothing is fetched.
    const std::size_t requests = server.requests().size();
    record = dm::hermes::install_hermes_repository_archive(job, "v2026.05", kCommit, install_dir(), assets,
                                                           front.base_url());
    EXPECT_TRUE(record.get("reused").as_bool());
    // A reused tree still reports the address it belongs to, though nothing was requested.
    EXPECT_EQ(record.get("final_url").as_string(), url("/hermes-agent-" + kCommit + ".zip?v=v2026.05"));
    EXPECT_EQ(server.requests().size(), requests);
}

// The tree is the archive's one top folder, whatever its name and whatever
// loose files lie beside it; with its files at the top (two folders there)
// the whole archive is the tree. A tree without the API server is refused.
TEST_F(HermesInstaller, TakesTheOneTopFolderElseTheWholeArchive) {
    struct Case {
        std::string top;
        bool second_folder;
        std::string error;
    };
    // Case one packs a single folder with a README.txt beside it. Case two has gateway and tools
    // at the top, so nothing is stripped. In case three gateway is the only folder and becomes the
    // tree, where the server lies at platforms/api_server.py instead of
    // gateway/platforms/api_server.py.
    for (const Case& c : std::vector<Case>{
             {"hermes-agent-" + std::string(40, 'f'), false, ""},
             {"", true, ""},
             // Its one top folder is "gateway": the tree below it lacks the server.
             {"", false, "Hermes 固定 commit 源码包结构不完整。"},
         }) {
        SCOPED_TRACE(c.top + (c.second_folder ? " and a second folder" : ""));
        // Clears the previous case's tree, which could otherwise be reused or satisfy the file
        // check below.
        fs::remove_all(install_dir());
        route("/hermes-agent-" + kCommit + ".zip",
              ScriptedResponse::text(200, source_zip(c.top, "run_submission run_stop", c.second_folder)));
        // An empty string stands for no exception, so the successful cases share this comparison
        // with the refused one.
        EXPECT_EQ(error_of([&] {
                      dm::hermes::install_hermes_repository_archive(job, "v1", kCommit, install_dir(),
                                                                    home.home() / "assets", front.base_url());
                  }),
                  c.error);
        // The server file must be there exactly when no error is expected, so a refused archive
        // leaves no such file in the install folder.
        EXPECT_EQ(fs::is_regular_file(install_dir() / "gateway" / "platforms" / "api_server.py"), c.error.empty());
        EXPECT_FALSE(fs::exists(install_dir() / "README.txt")) << "a loose file beside the tree stays out";
        EXPECT_TRUE(files_in(install_dir().parent_path(), ".source-staging-").empty());
    }
}

} // namespace
} // namespace installs_test
