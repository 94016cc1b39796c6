// `brindle update` as a user runs it: the built program (a copy of it, which the
// update replaces) with a fresh HOME whose settings point at a loopback release
// host signed with a key made for the test.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "test_names.h"
#include "testing/child_process.h"

namespace {

// Runs a copy of the built program as a child process against a loopback release host and judges
// it by exit code, exact output, the requests the host recorded and the bytes left on disk. SetUp
// lays out the folders and writes settings that carry the host's address and the test key. A test
// then sets up routes, calls run, and inspects the results. Routes and the request log last for
// the whole test, so checks that nothing was downloaded must come before a run that installs.
constexpr const char* kNewProgram = "#!/bin/sh\necho new 5.9.0\n";

// A JSON string literal of `text`.
std::string quoted(const std::string& text) {
    // The result includes its own quotes, so format strings must not add any. A quote, a
    // backslash, newline, carriage return and tab are escaped; other characters pass through as
    // they are. For example, a"b becomes "a\"b".
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '"' || c == '\\') out += std::string("\\") + c;
        else out += c;
    }
    return out + "\"";
}

class UpdateCommand : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(config);
        fs::create_directories(install);
        // The update overwrites the file it was started from, so the tests must run a copy;
        // otherwise the first install would replace the build's own program for the tests after
        // it.
        fs::copy_file(BRINDLE_BIN, program);
        // Read before any run, as the baseline that expect_program_untouched compares with.
        original = read_file(program);
        write_file(config / "settings.json",
                   fmt::format(R"({{"updateRepositoryUrl":{},"updatePublicKey":{}}})",
                               quoted(server.url("/owner/brindle-cli")), quoted(key.public_key_text())));
    }

    void route(const std::string& path, ScriptedResponse response) { host.route(path, std::move(response)); }

    static std::string api(const std::string& suffix) { return self_update_test::ReleaseHost::api(suffix); }
    static std::string web(const std::string& suffix) { return self_update_test::ReleaseHost::web(suffix); }
    std::string asset_url(const std::string& tag) const {
        return server.url("/dl/" + tag + "/brindle-cli-linux-x64.zip");
    }

    // A release on the REST API as the latest one, with its archive, checksum file and signature.
    void publish(const std::string& tag) {
        const std::string archive = self_update_test::make_zip({{"brindle", kNewProgram}});
        const std::string release = fmt::format(
            R"({{"tag_name":"{}","assets":[{{"name":"brindle-cli-linux-x64.zip","browser_download_url":"{}"}}]}})", tag,
            asset_url(tag));
        // One JSON body answers for both the latest release and the tag, so a run finds the same
        // assets either way. Publishing another tag moves the latest route to it, while routes of
        // earlier tags stay in place.
        route(api("latest"), ScriptedResponse::json(200, release));
        route(api("tags/" + tag), ScriptedResponse::json(200, release));
        route("/dl/" + tag + "/brindle-cli-linux-x64.zip", ScriptedResponse::text(200, archive, "application/zip"));
        route("/dl/" + tag + "/brindle-cli-linux-x64.zip.minisig", ScriptedResponse::text(200, key.sign(archive)));
        // The hash, two spaces and the file name form a line as sha256sum prints it. The hash is
        // taken from the archive served above, so the two agree.
        route(web("download/" + tag + "/checksums.txt"),
              ScriptedResponse::text(200, self_update_test::sha256_hex(archive) + "  brindle-cli-linux-x64.zip\n"));
    }

    // The latest release described by its update manifest only.
    void publish_manifest(const std::string& version) {
        // No API route and no checksum file are set here, so the manifest must supply the version,
        // the address and the signature. The signature sits inside the JSON and therefore goes
        // through quoted, unlike the plain text body of a .minisig file.
        const std::string archive = self_update_test::make_zip({{"brindle", kNewProgram}});
        route(web("latest/download/latest.json"),
              ScriptedResponse::json(
                  200, fmt::format(R"({{"version":"{}","platforms":{{"linux-x86_64":{{"url":"{}","signature":{}}}}}}})",
                                   version, server.url("/dl/m/brindle-cli-linux-x64.zip"), quoted(key.sign(archive)))));
        route("/dl/m/brindle-cli-linux-x64.zip", ScriptedResponse::text(200, archive, "application/zip"));
    }

    testing_support::ProcessResult run(std::vector<std::string> args) const {
        testing_support::ChildOptions o;
        o.argv = {program.string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        // HOME, the settings folder and TMPDIR all lie in this test's own folders, so the
        // developer's settings play no part and leftovers can be found. The proxy variables get no
        // value because a proxy from the calling shell could divert requests meant for the
        // loopback host.
        o.env = {{"HOME", home.string()},         {"BRINDLE_CONFIG_DIR", config.string()},
                 {"TMPDIR", tmp.path().string()}, {"NO_COLOR", "1"},
                 {"BRINDLE_LOG", std::nullopt},   {"BRINDLE_LINUX_LIBC", std::nullopt},
                 {"http_proxy", std::nullopt},    {"https_proxy", std::nullopt},
                 {"HTTP_PROXY", std::nullopt},    {"HTTPS_PROXY", std::nullopt},
                 {"ALL_PROXY", std::nullopt},     {"all_proxy", std::nullopt}};
        o.cwd = box.path();
        return testing_support::run_process(std::move(o));
    }

    // Counts archives and their .minisig files alike, since both are served under /dl/. Release
    // lookups do not count, so a check may ask the host for versions and still give false.
    bool downloaded() const {
        for (const auto& r : server.requests())
            if (r.path().starts_with("/dl/")) return true;
        return false;
    }

    void expect_program_untouched() const {
        EXPECT_EQ(read_file(program), original) << "the installed program was changed";
        EXPECT_TRUE(fs::is_empty(tmp.path())) << "a download folder was left behind";
    }

    self_update_test::ReleaseHost host;
    // Members are initialised in declaration order: host must precede this reference, and box must
    // precede the paths built from it, down to program.
    HttpServer& server = host.server;
    self_update_test::Signer key;
    testing_support::TempDir box;
    // Kept apart from box, which holds the home and install folders, so that an empty folder here
    // means the download was cleaned up.
    testing_support::TempDir tmp;
    fs::path home = box.path() / "home";
    fs::path config = home / ".brindle";
    fs::path install = box.path() / "bin";
    fs::path program = install / "brindle";
    std::string original;
};

TEST_F(UpdateCommand, CheckReportsAgainstTheLatestReleaseInTextAndJson) {
    publish("v5.9.0");
    const std::string text =
        "Update v5.9.0 is available (current v5.8.4).\nRun `brindle update` to download and apply it.\n";
    const std::string json = "{\n"
                             "  \"currentVersion\": \"5.8.4\",\n"
                             "  \"targetTag\": \"v5.9.0\",\n"
                             "  \"isAlreadyLatest\": false,\n"
                             "  \"isDowngrade\": false,\n"
                             "  \"isHomebrewManaged\": false\n"
                             "}\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"update", "--check"}, text},
        {{"update", "--check", "--json"}, json},
        // A named version does not change what the check compares with.
        {{"update", "--check", "--version", "v1.0.0"}, text},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status.code, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, "");
    }
    // Covers all the cases above at once, because the request log is not reset between runs.
    EXPECT_FALSE(downloaded());
    const auto asked = server.requests();
    // publish sets no manifest route, so this shows that the manifest was tried even though the
    // answer came from the REST API.
    EXPECT_TRUE(
        std::any_of(asked.begin(), asked.end(), [](const auto& req) { return req.path().ends_with("/latest.json"); }));
    for (const auto& req : asked) {
        EXPECT_EQ(req.header("User-Agent"), "brindle-updater/5.8.4") << req.target;
        // Only the REST API is asked for its own media type.
        if (req.path().starts_with("/api/")) EXPECT_EQ(req.header("Accept"), "application/vnd.github+json");
        else if (req.path().ends_with("/latest.json")) EXPECT_EQ(req.header("Accept"), std::nullopt) << req.target;
        else EXPECT_NE(req.header("Accept"), "application/vnd.github+json") << req.target;
    }
    expect_program_untouched();
}

TEST_F(UpdateCommand, JsonWithoutCheckIsRefusedBeforeAnyHostIsAsked) {
    // With a complete release on offer, a run that ignored the bad flags could go through, so the
    // refusal cannot be put down to a missing route.
    publish("v5.9.0");
    auto r = run({"update", "--json"});
    EXPECT_EQ(r.status.code, 2);
    EXPECT_NE(r.err.find("--check"), std::string::npos) << r.err;
    // Stricter than downloaded(): even a version lookup would fail here.
    EXPECT_TRUE(server.requests().empty());
    expect_program_untouched();
}

TEST_F(UpdateCommand, NewerReleaseReplacesTheRunningProgram) {
    const std::string tail = "Updated successfully to v5.9.0\n"
                             "Run `brindle --version` to verify the installed version.\n"
                             "If you want to install or refresh managed bash/zsh completions, run: `brindle "
                             "completions install`.\n";
    publish("v5.9.0");
    auto r = run({"update"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    // The whole output is compared, which also fixes the order: checksum first, then signature,
    // and the success lines last.
    EXPECT_EQ(r.out, "Current version: v5.8.4\nUpdating to: v5.9.0\nDownloading: " + asset_url("v5.9.0") +
                         "\nVerifying checksum: " + server.url(web("download/v5.9.0/checksums.txt")) +
                         "\nVerifying updater signature.\n" + tail);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(program), kNewProgram);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(UpdateCommand, ManifestReleaseIsVerifiedByItsSignature) {
    publish_manifest("5.9.0");
    auto r = run({"update"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    // Everything before the success line is compared, so a checksum line would fail the test. If
    // the success line is absent, find gives npos and the whole output is kept, which is why that
    // line is checked separately below.
    EXPECT_EQ(r.out.substr(0, r.out.find("Updated successfully")),
              "Current version: v5.8.4\nUpdating to: v5.9.0\nDownloading: " +
                  server.url("/dl/m/brindle-cli-linux-x64.zip") + "\nVerifying updater signature.\n");
    EXPECT_NE(r.out.find("Updated successfully to v5.9.0\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(program), kNewProgram);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(UpdateCommand, AFailedDownloadFollowsItsLinesAndChangesNothing) {
    publish("v5.9.0");
    // Must follow publish, which sets the same path; the later route wins. The release lookup
    // still succeeds and only the archive is gone.
    route("/dl/v5.9.0/brindle-cli-linux-x64.zip", ScriptedResponse::text(404, "gone"));
    auto r = run({"update"});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.out.find("Downloading: " + asset_url("v5.9.0") + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Updated successfully"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "Error: Release asset request failed: HTTP status client error (404 Not Found) for url (" +
                         asset_url("v5.9.0") + ")\n");
    expect_program_untouched();
}

TEST_F(UpdateCommand, TheCurrentOrAnOlderReleaseIsNotInstalledUnlessNamed) {
    const std::string skip = "Current version v5.8.4 is newer than target v5.8.3; skipping automatic downgrade. "
                             "Use `brindle update --version v5.8.3` to force.\n";
    const struct {
        std::string latest;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"v5.8.4", {"update"}, "Already on latest version: v5.8.4\n"},
        {"v5.8.4", {"update", "--version", "v5.8.4"}, "Already on latest version: v5.8.4\n"},
        {"v5.8.4", {"update", "--check"}, "Already on latest version: v5.8.4\n"},
        {"v5.8.3", {"update"}, skip},
        {"v5.8.3", {"update", "--check"}, skip},
        // A blank version is no version: the latest release, and no force.
        {"v5.8.3", {"update", "--version", "  "}, skip},
    };
    for (const auto& c : cases) {
        // Published anew for each case, so the latest route names the version that this case
        // expects.
        publish(c.latest);
        auto r = run(c.args);
        EXPECT_EQ(r.status.code, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.latest << " " << c.args.back();
        EXPECT_EQ(r.err, "");
    }
    // Has to stand before the named install below, which does download.
    EXPECT_FALSE(downloaded());
    expect_program_untouched();

    // Named, the older release is installed.
    auto r = run({"update", "--version", "5.8.3"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_NE(r.out.find("Updated successfully to v5.8.3\n"), std::string::npos) << r.out;
    // Each published archive holds the same program, so these bytes prove that an install took
    // place; the version is proved by the output line above.
    EXPECT_EQ(read_file(program), kNewProgram);
}

} // namespace
