// The private uv of the Hermes install, fetched through the download gateway
// (this build's pavo) from the scripted mirror: a release archive whose uv is
// a small script, accepted only with the digest its ".sha256" file names.
#include <csignal>
#include <random>

#include "mirror_fixture.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/hermes/hermes_python.h"
#include "pavo_runtime/installs/agents/hermes/hermes_uv.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"

namespace dm = pavo_runtime::installs::agents;
namespace fs = std::filesystem;
using testing_support::ScriptedResponse;

namespace installs_test {
namespace {

// Fixture whose uv sources all lead to the scripted server, each under its own path prefix, so a
// recorded address tells which source was used. The tests write dm::hermes::HermesUv in full
// because this class has the same short name.
class HermesUv : public MirrorTest {
protected:
    // The body runs after the member initializers, so `installer` can be used here although it is
    // declared further down.
    HermesUv() {
        // Writing to a connection the client has closed would otherwise kill the whole test
        // process; ignored, the signal becomes an ordinary write error.
        std::signal(SIGPIPE, SIG_IGN);
        env.set("PAVO_UV_RELEASE_BASE", url("/official/"));
        env.set("PAVO_UV_GITHUB_RELEASE_BASE", url("/github/"));
        env.set("PAVO_UV_OFFICIAL_INSTALLER_URL", url("/official/uv-installer.sh"));
        testing_support::write_file(installer, "$MirrorBaseUrl = '" + url("/") + "'\n$MirrorVersion = 'v1'\n");
        // The shell installer is only read for its version.
        route("/third-party/uv/uv-installer.sh",
              ScriptedResponse::text(200, "#!/bin/sh\nAPP_VERSION=\"0.9.7\"\n" + std::string(12000, '#') + "\n"));
    }
    // The digest is kept beside the bytes, and serve() takes its digest separately, so a test can
    // publish an archive under a digest that is not its own.
    struct Release {
        std::string bytes;
        std::string sha256;
    };
    // A release archive: <name>/uv (answering `uv_body`), <name>/uvx and
    // enough incompressible bytes to pass the size floor.
    Release release(const std::string& uv_body) {
        const fs::path root = home.home() / "pack" / ("uv-" + arch + "-unknown-linux-gnu");
        testing_support::write_file(root / "uv", "#!/bin/sh\n" + uv_body + "\n");
        testing_support::write_file(root / "uvx", "#!/bin/sh\necho uvx\n");
        fs::permissions(root / "uv", fs::perms::owner_all);
        // Zeros would compress to almost nothing, so the 1,200,000 bytes are filled with
        // pseudo-random ones. The fixed seed makes the same padding on each run.
        std::string pad(1200000, '\0');
        std::mt19937 random(7);
        for (char& c : pad) c = static_cast<char>(random());
        testing_support::write_file(root / "LICENSE.bin", pad);
        const fs::path out = home.home() / "pack.tar.gz";
        // -C makes the entries start at the uv-<arch> folder instead of carrying the whole path of
        // the test's home.
        const std::string cmd = "tar czf '" + out.string() + "' -C '" + root.parent_path().string() + "' '" +
                                root.filename().string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        // Cleared so that a second release() in the same test packs only its own files.
        fs::remove_all(root.parent_path());
        return {testing_support::read_file(out), dm::sha256_file(out)};
    }
    // The folder is the version the shell installer states: prefix "/github/" gives
    // "/github/0.9.7/<archive name>". The two must be changed together.
    std::string archive_path(const std::string& prefix) const {
        return prefix + "0.9.7/" + dm::hermes::uv_release_archive_name(arch);
    }
    std::string mirror_path() const { return archive_path("/third-party/github/astral-sh/uv/releases/download/"); }
    // The digest file has the form sha256sum prints: digest, two spaces, file name.
    void serve(const std::string& path, const Release& archive, const std::string& digest) {
        route(path, ScriptedResponse::text(200, archive.bytes, "application/gzip"));
        route(path + ".sha256",
              ScriptedResponse::text(200, digest + "  " + dm::hermes::uv_release_archive_name(arch) + "\n"));
    }
    dm::hermes::HermesUv ensure() { return dm::hermes::ensure_hermes_uv(job, installer, hermes_home, downloads); }
    // The iterator throws if the folder does not exist, so this is called only after an ensure().
    bool staging_left() const {
        for (const auto& entry : fs::directory_iterator(hermes_home))
            if (entry.path().filename().string().starts_with(".uv-staging-")) return true;
        return false;
    }

    const std::string arch = dm::hermes::hermes_assets_arch().uv;
    const fs::path installer = home.home() / "install.cn.ps1";
    const fs::path hermes_home = home.home() / "hermes-home";
    const fs::path downloads = home.home() / "downloads" / "hermes";
    std::vector<std::string> details;
    // Takes the fixture's routes_mutex for each progress text, so code that holds that mutex must
    // not report progress. `details` is declared before the job that fills it.
    dm::InstallJob job{"hermes", [this](double, const std::string&, const std::string& detail) {
                           std::lock_guard lock(routes_mutex);
                           details.push_back(detail);
                       }};
};

TEST_F(HermesUv, InstallsTheReleaseThatItsDigestNamesAndThenReusesIt) {
    const Release archive = release("echo 'uv 0.9.7 (linux)'");
    // The digest is published in capitals and still accepted, while the record below holds it as
    // sha256_file() writes it: letter case does not matter.
    serve(mirror_path(), archive, pavo_base::upper(archive.sha256));
    const dm::hermes::HermesUv uv = ensure();
    EXPECT_EQ(uv.uv, hermes_home / "bin" / "uv");
    EXPECT_TRUE(fs::is_regular_file(hermes_home / "bin" / "uvx"));
    ASSERT_EQ(uv.records.size(), 2u);
    const pavo_base::Dict fetched = uv.records[1].as_dict();
    EXPECT_EQ(fetched.get("sha256").as_string(), archive.sha256);
    EXPECT_EQ(fetched.get("sha256_source").as_string(), url(mirror_path() + ".sha256"));
    EXPECT_EQ(fetched.get("final_url").as_string(), url(mirror_path()));
    EXPECT_EQ(fetched.get("probe").as_dict().get("stdout").as_string(), "uv 0.9.7 (linux)");
    EXPECT_FALSE(staging_left());

    // The second run finds the uv in place: a single record marked as reused instead of two, and
    // the last progress text is that uv's version line.
    const dm::hermes::HermesUv again = ensure();
    ASSERT_EQ(again.records.size(), 1u);
    EXPECT_TRUE(again.records[0].as_dict().get("reused").as_bool());
    EXPECT_EQ(details.back(), "uv 0.9.7 (linux)");
}

TEST_F(HermesUv, TakesTheOfficialDigestWhenTheMirrorHasNone) {
    const Release archive = release("echo 'uv 0.9.7'");
    route(mirror_path(), ScriptedResponse::text(200, archive.bytes, "application/gzip"));
    route(mirror_path() + ".sha256", ScriptedResponse::text(404, "missing"));
    // Only the digest is routed under /official/, not an archive, so the bytes still come from the
    // mirror and are checked against another source's digest.
    route(archive_path("/official/") + ".sha256",
          ScriptedResponse::text(200, archive.sha256 + "  " + dm::hermes::uv_release_archive_name(arch) + "\n"));
    const dm::hermes::HermesUv uv = ensure();
    EXPECT_EQ(uv.records[1].as_dict().get("sha256_source").as_string(), url(archive_path("/official/") + ".sha256"));
}

TEST_F(HermesUv, RefusesAnArchiveThatIsNotTheOneItsDigestNamesOrDoesNotRun) {
    const Release archive = release("echo 'uv 0.9.7'");
    // Every source gets the wrong digest, otherwise a fallback could still succeed. Sixty-four
    // characters is the length of a SHA-256 in hex, so the refusal is a mismatch and not a
    // malformed digest.
    for (const std::string& path : {mirror_path(), archive_path("/official/"), archive_path("/github/")})
        serve(path, archive, std::string(64, 'a'));
    const std::string refused = error_of([&] { ensure(); });
    EXPECT_TRUE(refused.starts_with("Hermes 下载失败：")) << refused;
    EXPECT_NE(refused.find("SHA-256 校验失败"), std::string::npos) << refused;
    EXPECT_FALSE(fs::exists(hermes_home / "bin" / "uv"));

    // This archive carries its true digest, so it passes the checksum and fails only when uv is
    // run; the error quotes what it wrote to stderr.
    const Release broken = release("echo 'cannot start' >&2; exit 1");
    serve(mirror_path(), broken, broken.sha256);
    EXPECT_EQ(error_of([&] { ensure(); }), "uv 下载完成但无法运行：cannot start");
    EXPECT_FALSE(staging_left());
}

} // namespace
} // namespace installs_test
