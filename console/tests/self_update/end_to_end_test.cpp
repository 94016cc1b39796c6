// The self-update against a loopback release host with a key pair made for the test.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "test_names.h"
#include "self_update/update.h"

namespace up = brindle::self_update;

namespace {

// Calls the updater's functions inside the test process, with a small script in a temporary folder
// standing as the installed program. settings() ties together the loopback host, the test key,
// that file and a fixed running version of 5.8.4. Tests set up routes with publish or route, call
// execute, install_update, check_for_update or download_release_asset, and then look at the
// returned status, the reported lines, the request log and the two folders. An install leaves a
// backup beside the program until finish_pending_update is called, so a successful run is not
// expected to leave the install folder as it was.
constexpr const char* kOldBinary = "#!/bin/sh\necho old 5.8.4\n";
constexpr const char* kNewBinary = "#!/bin/sh\necho new 5.9.0\n";
constexpr const char* kAsset = "brindle-cli-linux-x64.zip";

class SelfUpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The updater runs in this process and so reads this process's environment. Pointing
        // TMPDIR at a private folder lets the tests see whether a download was left behind.
        env.set("TMPDIR", tmp.path().string());
        env.set("BRINDLE_LINUX_LIBC", std::nullopt);
        write_file(exe, kOldBinary);
        // Mode 0750 differs from the common 0755, so the later comparison can tell whether the
        // install carried the old mode over or fell back to a default.
        fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    void route(const std::string& path, ScriptedResponse response) { host.route(path, std::move(response)); }

    // The asset `name`, served as `answer`, is refused as too large and leaves
    // no file behind.
    void expect_too_large(const up::UpdateClient& client, const std::string& name, ScriptedResponse answer) {
        // An ASSERT in this helper ends only the helper, not the calling test. Both callers go
        // just past the limit, so the size in the message is rounded to 100 MB, the same as the
        // maximum.
        route("/dl/" + name, std::move(answer));
        auto r = up::download_release_asset(client, server.url("/dl/" + name), name, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(),
                  "Release asset '" + name + "' is too large (100 MB). Maximum allowed size is 100 MB.");
        EXPECT_TRUE(fs::is_empty(tmp.path()));
    }

    up::UpdateSettings settings() const {
        up::UpdateSettings s;
        s.repository_url = server.url("/owner/brindle-cli");
        s.public_key = key.public_key_text();
        s.executable = exe;
        s.current_version = "5.8.4";
        return s;
    }

    static std::string api(const std::string& suffix) { return self_update_test::ReleaseHost::api(suffix); }
    static std::string web(const std::string& suffix) { return self_update_test::ReleaseHost::web(suffix); }

    // A release on the REST API, with its archive, checksum file and signature.
    void publish(const std::string& tag, const std::string& archive, bool latest = true,
                 std::optional<std::string> signature = {}, std::optional<std::string> digest = {}) {
        // The digest field is left out altogether when none is given. With one, the text
        // ,"digest":"..." is placed right before the closing brace of the asset.
        std::string asset_json = fmt::format(R"({{"name":"{}","browser_download_url":"{}"{}}})", kAsset,
                                             server.url("/dl/" + tag + "/" + kAsset),
                                             digest ? fmt::format(R"(,"digest":"{}")", *digest) : "");
        std::string release = fmt::format(R"({{"tag_name":"{}","assets":[{}]}})", tag, asset_json);
        if (latest) route(api("latest"), ScriptedResponse::json(200, release));
        route(api("tags/" + tag), ScriptedResponse::json(200, release));
        route("/dl/" + tag + "/" + kAsset, ScriptedResponse::text(200, archive, "application/zip"));
        route("/dl/" + tag + "/" + kAsset + ".minisig",
              ScriptedResponse::text(200, signature.value_or(key.sign(archive))));
        // Computed from the archive actually served, so checksums.txt is right even for archives
        // that are meant to be refused.
        route(web("download/" + tag + "/checksums.txt"),
              ScriptedResponse::text(200, self_update_test::sha256_hex(archive) + "  " + kAsset + "\n"));
    }

    static std::string archive_with(const std::string& binary) {
        // The program must lie at the top level of the archive. The extra README.md shows that
        // other entries do not get in the way.
        return self_update_test::make_zip({{"brindle", binary}, {"README.md", "notes"}});
    }

    // Without a status pointer a failure is reported here; with one, the caller has to judge the
    // result. The lines gathered up to a failure are returned in both cases, so check their number
    // before indexing.
    std::vector<std::string> run(const up::UpdateCommand& cmd, up::Status* status = nullptr) {
        std::vector<std::string> lines;
        auto r = up::execute(settings(), cmd, [&](up::LineRole, const std::string& line) { lines.push_back(line); });
        if (status) *status = r;
        else EXPECT_TRUE(r) << r.error().to_string();
        return lines;
    }

    // Three traces are checked: the program's bytes, the backup beside it and the download folder.
    // A successful install leaves the backup in place, so this holds only for runs that installed
    // nothing.
    void expect_untouched() const {
        EXPECT_EQ(read_file(exe), kOldBinary);
        EXPECT_FALSE(fs::exists(up::backup_path_for(exe)));
        EXPECT_TRUE(fs::is_empty(tmp.path())) << "download folder left behind";
    }

    // Looks through the requests of the whole test, signature files included, so ask before any
    // step that is meant to download.
    bool asset_requested() const {
        for (const auto& r : server.requests())
            if (r.path().starts_with("/dl/")) return true;
        return false;
    }

    self_update_test::ReleaseHost host;
    HttpServer& server = host.server;
    self_update_test::Signer key;
    testing_support::TempDir install;
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    // Built from install, which must therefore be declared earlier. Downloads go to tmp instead,
    // so the install folder can be listed for staged files and backups alone.
    fs::path exe = install / "brindle";
};

TEST_F(SelfUpdateEndToEnd, NewerSignedReleaseReplacesBinaryAndKeepsOldUntilNewRuns) {
    publish("v5.9.0", archive_with(kNewBinary));
    auto lines = run({});

    EXPECT_EQ(read_file(exe), kNewBinary);
    EXPECT_EQ(read_file(up::backup_path_for(exe)), kOldBinary);
    // The mask keeps only the permission bits. The expected value is the 0750 given in SetUp, not
    // whatever mode the archive entry has.
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    // ASSERT rather than EXPECT, because the fixed indexes below would read past the end of a
    // shorter list.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Current version: v5.8.4");
    EXPECT_EQ(lines[1], "Updating to: v5.9.0");
    EXPECT_EQ(lines[3], "Verifying checksum: " + server.url(web("download/v5.9.0/checksums.txt")));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Updated successfully to v5.9.0"), lines.end());
    for (const auto& r : server.requests()) EXPECT_EQ(r.header("User-Agent"), "brindle-updater/5.8.4") << r.target;

    // The old program is kept until this call, which drops the backup and leaves the new program
    // in place.
    ASSERT_TRUE(up::finish_pending_update(exe));
    EXPECT_FALSE(fs::exists(up::backup_path_for(exe)));
    EXPECT_EQ(read_file(exe), kNewBinary);
}

TEST_F(SelfUpdateEndToEnd, ManifestReleaseFallsBackToNextCandidateAndReportsProgress) {
    std::string archive = archive_with(std::string(200'000, 'N'));
    // The primary address answers 404 and its signature is just x, so the install can succeed only
    // by moving on to the glibc variant before that signature matters. The variant's real
    // signature contains line breaks, which JSON does not allow raw in a string; the lambda
    // escapes them.
    std::string manifest = fmt::format(
        R"({{"version":"5.9.0","platforms":{{"linux-x86_64":{{"url":"{}","signature":{},
          "variants":{{"glibc":{{"url":"{}","signature":{}}}}}}}}}}})",
        server.url("/dl/missing/brindle.zip"), "\"x\"", server.url("/dl/glibc/brindle.zip"), "\"" + [&] {
            std::string s = key.sign(archive), out;
            for (char c : s) out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
            return out;
        }() + "\"");
    route(web("latest/download/latest.json"), ScriptedResponse::json(200, manifest));
    route("/dl/missing/brindle.zip", ScriptedResponse::text(404, "gone"));
    route("/dl/glibc/brindle.zip", ScriptedResponse::text(200, archive, "application/zip"));

    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    auto r = up::install_update(settings(), std::nullopt, [&](std::uint64_t got, std::optional<std::uint64_t> total) {
        reports.emplace_back(got, total);
    });
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(read_file(exe), std::string(200'000, 'N'));
    ASSERT_FALSE(reports.empty());
    // Progress counts archive bytes as transferred, not the 200,000 bytes of the program inside.
    // The last report must have reached the announced total.
    EXPECT_EQ(reports.back().first, archive.size());
    EXPECT_EQ(reports.back().second, archive.size());
}

TEST_F(SelfUpdateEndToEnd, UnprovenDownloadsAreRefusedAndBinaryStays) {
    const std::string good = archive_with(kNewBinary);
    self_update_test::Signer stranger;
    // An empty signature means a correct one from publish, and an empty digest means the release
    // JSON has no such field. Each case therefore spoils one thing, and error_start shows which
    // step refused it; the last two are correctly signed and fail only when the archive is opened
    // or searched.
    struct Case {
        const char* name;
        std::string archive;
        std::optional<std::string> signature;
        std::optional<std::string> digest;
        std::string error_start;
    } cases[] = {
        {"signed by another key", good, stranger.sign(good), {}, "Updater signature verification failed: "},
        {"signature of other bytes", good, key.sign(good + "x"), {}, "Updater signature verification failed: "},
        {"legacy signature", good, key.sign(good, true), {}, "Updater signature verification failed: "},
        {"garbage signature", good, "not a signature", {}, "Invalid updater signature: "},
        {"checksum mismatch",
         good,
         {},
         "sha256:" + std::string(64, 'a'),
         std::string("Checksum mismatch for ") + kAsset + ": expected " + std::string(64, 'a')},
        {"no top-level executable",
         self_update_test::make_zip({{"brindle-cli/brindle", kNewBinary}}),
         {},
         {},
         "ZIP archive does not contain brindle"},
        {"not an archive", "plain bytes", {}, {}, "Failed to open ZIP archive: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the routes of the previous case. In the checksum case checksums.txt still holds
        // the right hash, yet the error expects the row of a's, so the digest from the release
        // JSON is the one that counts.
        publish("v5.9.0", c.archive, true, c.signature, c.digest);
        up::Status status;
        run({}, &status);
        ASSERT_FALSE(status);
        EXPECT_TRUE(status.error().to_string().starts_with(c.error_start)) << status.error().to_string();
        expect_untouched();
    }
}

TEST_F(SelfUpdateEndToEnd, MissingSignatureFileIsRefused) {
    std::string archive = archive_with(kNewBinary);
    publish("v5.9.0", archive);
    // Set after publish so that it replaces the good signature. The archive and its checksum
    // remain correct, which shows that a matching checksum does not make up for an absent
    // signature.
    route("/dl/v5.9.0/" + std::string(kAsset) + ".minisig", ScriptedResponse::text(404, "none"));
    up::Status status;
    run({}, &status);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().to_string().starts_with("Release signature request failed: "))
        << status.error().to_string();
    expect_untouched();
}

TEST_F(SelfUpdateEndToEnd, AlreadyLatestInstallsNothing) {
    publish("v5.8.4", archive_with(kNewBinary));
    // Naming the running version does not force a reinstall: both rounds give the same single
    // line.
    for (const std::optional<std::string>& version :
         {std::optional<std::string>{}, std::optional<std::string>{"v5.8.4"}}) {
        auto lines = run({.version = version});
        EXPECT_EQ(lines, std::vector<std::string>{"Already on latest version: v5.8.4"});
    }
    // The JSON report arrives as one callback line even though its text spans several, hence a
    // count of one.
    auto check = run({.check = true, .json = true});
    ASSERT_EQ(check.size(), 1u);
    EXPECT_NE(check[0].find("\"isAlreadyLatest\": true"), std::string::npos);
    EXPECT_FALSE(asset_requested());
    expect_untouched();
}

TEST_F(SelfUpdateEndToEnd, OlderLatestIsSkippedUnlessVersionIsNamed) {
    publish("v5.8.3", archive_with(kNewBinary));
    EXPECT_EQ(run({}), std::vector<std::string>{
                           "Current version v5.8.4 is newer than target v5.8.3; skipping automatic downgrade. Use "
                           "`brindle update --version v5.8.3` to force."});
    EXPECT_EQ(run({.check = true}).size(), 1u);
    EXPECT_FALSE(asset_requested());
    expect_untouched();

    // The blanks are trimmed and the v is added: " 5.8.3 " becomes v5.8.3. Naming the version is
    // what permits the downgrade that the two runs above skipped.
    auto lines = run({.version = " 5.8.3 "});
    EXPECT_EQ(lines[1], "Updating to: v5.8.3");
    EXPECT_EQ(read_file(exe), kNewBinary);
    // The named version's assets are those the host lists for that tag.
    bool asked = false;
    // The same release is also served as the latest one, so the installed bytes alone would not
    // show that the tag's own address was asked.
    for (const auto& r : server.requests()) asked = asked || r.path() == api("tags/v5.8.3");
    EXPECT_TRUE(asked);
}

TEST_F(SelfUpdateEndToEnd, RateLimitedApiFallsBackToReleasePage) {
    // The way to the tag is: the API answers 429, the release page redirects, and v5.9.1 is taken
    // from where the redirect ends. The tag is then looked up on the API, whose answer needs no
    // assets for a mere check.
    route(api("latest"), ScriptedResponse::json(429, "{}"));
    route(web("latest"), ScriptedResponse::text(302, "").with_header("Location", web("tag/v5.9.1")));
    route(web("tag/v5.9.1"), ScriptedResponse::text(200, "<html></html>", "text/html"));
    route(api("tags/v5.9.1"), ScriptedResponse::json(200, R"({"tag_name":"v5.9.1"})"));
    auto report = up::check_for_update(settings());
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_EQ(report->target_tag, "v5.9.1");
    EXPECT_FALSE(report->is_already_latest || report->is_downgrade);

    route(web("tag/v5.9.1"), ScriptedResponse::text(200, "x"));
    // Without a redirect the final address names no tag, so there is nothing left to resolve and
    // the check must fail rather than guess.
    route(web("latest"), ScriptedResponse::text(200, "stays"));
    auto stuck = up::check_for_update(settings());
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().to_string(),
              "Failed to resolve latest release tag from " + server.url(web("latest")) + ".");
}

TEST_F(SelfUpdateEndToEnd, MissingManifestMeansApiButBrokenManifestIsAnError) {
    publish("v5.9.0", archive_with(kNewBinary));
    auto report = up::check_for_update(settings());
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_EQ(report->target_tag, "v5.9.0");

    // The API routes from publish still offer v5.9.0, so an error here proves that a server error
    // on the manifest does not lead to the API as a missing manifest does.
    route(web("latest/download/latest.json"), ScriptedResponse::text(500, "boom"));
    auto broken = up::check_for_update(settings());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().to_string(),
              "Update manifest returned error: HTTP status server error (500 Internal Server "
              "Error) for url (" +
                  server.url(web("latest/download/latest.json")) + ")");

    // The body is 19 characters long, so column 19 in the expected message is its closing brace,
    // where the parser finds that platforms never came.
    route(web("latest/download/latest.json"), ScriptedResponse::json(200, R"({"version":"5.9.0"})"));
    auto unreadable = up::check_for_update(settings());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().to_string(),
              "Failed to parse update manifest: missing field `platforms` at line 1 column 19");
}

TEST_F(SelfUpdateEndToEnd, RequestedVersionMustMatchItsManifest) {
    // The manifest found under v5.9.0 claims 5.9.1. Its url and signature are mere fillers, since
    // the version is compared before either is used.
    route(
        web("download/v5.9.0/latest.json"),
        ScriptedResponse::json(200, R"({"version":"5.9.1","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})"));
    up::Status status;
    run({.version = "5.9.0"}, &status);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().to_string(), "Update manifest version v5.9.1 does not match requested version v5.9.0.");
    // The tag becomes part of request paths, where a slash would add a segment: v5.9/0 would point
    // at a folder v5.9 with an entry 0. The message shows the v already added.
    run({.version = "5.9/0"}, &status);
    EXPECT_EQ(status.error().to_string(), "Invalid version tag 'v5.9/0': contains forbidden path characters.");
    EXPECT_FALSE(asset_requested());
    expect_untouched();
}

TEST_F(SelfUpdateEndToEnd, FailedSwapLeavesNoStagedFileOrBackup) {
    publish("v5.9.0", archive_with(kNewBinary));
    // A target that cannot be swapped for a file: a folder with content.
    fs::remove(exe);
    // A file cannot be renamed over a folder, so the swap fails after the download and its checks
    // have passed. The content inside also lets the test see that the folder was not cleared away.
    write_file(exe / "keep", "k");
    up::Status status;
    run({}, &status);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().to_string().starts_with("Failed to replace running executable: "))
        << status.error().to_string();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(install.path())) left.push_back(entry.path().filename().string());
    // A staged copy or a backup would appear as a second name in this list.
    EXPECT_EQ(left, std::vector<std::string>{"brindle"});
    EXPECT_EQ(read_file(exe / "keep"), "k");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// The announced length is refused at the head: whether a body byte follows
// or the server closes at once, the answer says the asset is too large.
TEST_F(SelfUpdateEndToEnd, OversizedAnnouncedDownloadStopsBeforeWriting) {
    auto client = up::build_update_client(settings());
    ASSERT_TRUE(client);
    for (const std::string body : {"x", ""}) {
        SCOPED_TRACE("body of " + std::to_string(body.size()) + " byte(s)");
        auto big = ScriptedResponse::text(200, body);
        // One byte over 100 * 1024 * 1024 = 104,857,600.
        big.declared_length = 104'857'601;
        // The server closes after a body far shorter than announced. The size must be judged
        // first, or the error would speak of a broken transfer instead.
        big.keep_alive = false;
        expect_too_large(*client, "big.zip", big);
    }
}

TEST_F(SelfUpdateEndToEnd, LatestApiRefusalsFallBackOnlyWhenRateLimited) {
    // Forbidden everywhere: the release page names the tag, the API still refuses it.
    route(api("latest"), ScriptedResponse::json(403, "{}"));
    route(web("latest"), ScriptedResponse::text(302, "").with_header("Location", web("tag/v5.9.1")));
    route(web("tag/v5.9.1"), ScriptedResponse::text(200, "<html></html>", "text/html"));
    route(api("tags/v5.9.1"), ScriptedResponse::json(403, "{}"));
    auto forbidden = up::check_for_update(settings());
    ASSERT_FALSE(forbidden);
    EXPECT_EQ(forbidden.error().to_string(),
              "Release API returned error for v5.9.1: HTTP status client error (403 Forbidden) for url (" +
                  server.url(api("tags/v5.9.1")) + ")");

    // Not found is an answer, not a limit: no page is asked.
    route(api("latest"), ScriptedResponse::json(404, "{}"));
    // The log already holds the release page request from the first half, so only requests from
    // this index on are examined.
    const auto pages_before = server.requests().size();
    auto missing = up::check_for_update(settings());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(),
              "Release API returned error: HTTP status client error (404 Not Found) for url (" +
                  server.url(api("latest")) + ")");
    for (std::size_t i = pages_before; i < server.requests().size(); ++i)
        EXPECT_NE(server.requests()[i].path(), web("latest"));
}

TEST_F(SelfUpdateEndToEnd, TagsThatAreNoVersionAreInstalled) {
    // Neither equal to the running version nor a semantic version: never a downgrade.
    for (const std::string tag : {"V5.8.4", "next"}) {
        SCOPED_TRACE(tag);
        // Puts the old program back so that the second round cannot pass on the bytes installed by
        // the first. The backup of the first round is not removed, so the second install also has
        // to cope with one already there.
        write_file(exe, kOldBinary);
        publish(tag, archive_with(kNewBinary));
        auto lines = run({});
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], "Updating to: " + tag);
        EXPECT_EQ(read_file(exe), kNewBinary);
    }
}

TEST_F(SelfUpdateEndToEnd, AManifestCandidateWithABadSignatureEndsTheInstall) {
    const std::string archive = archive_with(kNewBinary);
    self_update_test::Signer stranger;
    // Adds no surrounding quotes, so the format string below supplies them around each signature.
    auto escaped = [](const std::string& s) {
        std::string out;
        for (char c : s) out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
        return out;
    };
    route(web("latest/download/latest.json"),
          ScriptedResponse::json(
              200, fmt::format(R"({{"version":"5.9.0","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}",
                  "variants":{{"glibc":{{"url":"{}","signature":"{}"}}}}}}}}}})",
                               server.url("/dl/primary/brindle.zip"), escaped(stranger.sign(archive)),
                               server.url("/dl/glibc/brindle.zip"), escaped(key.sign(archive)))));
    route("/dl/primary/brindle.zip", ScriptedResponse::text(200, archive, "application/zip"));
    route("/dl/glibc/brindle.zip", ScriptedResponse::text(200, archive, "application/zip"));
    auto r = up::install_update(settings(), std::nullopt, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("Updater signature verification failed: ")) << r.error().to_string();
    // The variant is correctly signed and would install. A candidate that cannot be fetched is
    // passed over, but one that fails verification ends the whole install, so the variant must not
    // even be requested.
    for (const auto& req : server.requests()) EXPECT_NE(req.path(), "/dl/glibc/brindle.zip");
    expect_untouched();
}

TEST_F(SelfUpdateEndToEnd, DownloadReportsProgressAndStopsAnEndlessBodyAtTheLimit) {
    auto client = up::build_update_client(settings());
    ASSERT_TRUE(client);

    const std::string body(300'000, 'p');
    route("/dl/progress.zip", ScriptedResponse::text(200, body, "application/zip"));
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    {
        auto got = up::download_release_asset(
            *client, server.url("/dl/progress.zip"), "progress.zip",
            [&](std::uint64_t n, std::optional<std::uint64_t> total) { reports.emplace_back(n, total); });
        ASSERT_TRUE(got) << got.error().to_string();
        EXPECT_EQ(read_file(got->path()), body);
    }
    ASSERT_GE(reports.size(), 2u);
    std::uint64_t last = 0;
    // Reports before the last must be at least 65,536 bytes apart, counted from zero. The last is
    // left out because it covers the remainder: 300,000 bytes allow at most four full steps,
    // 262,144 bytes, and leave 37,856.
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_GT(reports[i].first - last, 65'535u) << i;
        last = reports[i].first;
    }
    EXPECT_EQ(reports.back(), (std::pair<std::uint64_t, std::optional<std::uint64_t>>{body.size(), body.size()}));

    // No announced length and no end: the download stops once it passes 100 MiB.
    auto endless = ScriptedResponse::chunked(200, {{std::string(1 << 20, 'x')}});
    endless.ending = ScriptedResponse::Ending::repeat;
    expect_too_large(*client, "endless.zip", endless);
}

} // namespace
