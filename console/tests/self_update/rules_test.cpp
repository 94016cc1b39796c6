// Version, tag, URL, checksum, manifest and asset-choice rules of the self-update.
#include <gtest/gtest.h>

#include "self_update/update.h"
#include "testing/temp_env.h"
#include "fixtures.h"

#include <fstream>

namespace up = brindle::self_update;
namespace fs = std::filesystem;

namespace {

// Takes a result of whatever value type. A success gives a fixed text, so a test that expects an
// error fails with a readable difference instead of reading an error that is not there.
std::string err(const auto& result) {
    return result ? std::string("<no error>") : result.error().to_string();
}
// The value, or the error text when there is none.
std::string val(const brindle::self_update::Result<std::string>& r) {
    return r ? *r : "error: " + err(r);
}

TEST(SelfUpdateRules, DowngradeFollowsSemanticVersionOrder) {
    // The pairs separate version order from text order: 5.10.0 is above 5.9.9, and rc.2 is below
    // rc.10 because numeric parts compare as numbers, while rc.1 is above beta by letters. A
    // pre-release is below its own release, so going from 5.8.4 to 5.8.4-rc.1 is a downgrade.
    // "next" and "05.8.3" are no semantic versions and so count as no downgrade, and force turns
    // the answer off.
    struct Case {
        const char* current;
        const char* target;
        bool force;
        bool expected;
    } cases[] = {
        {"5.8.4", "5.8.3", false, true},           {"5.8.4", "5.9.0-rc.1", false, false},
        {"5.8.4", "5.8.4-rc.1", false, true},      {"5.8.4", "next", false, false},
        {"5.8.4", "5.8.3", true, false},           {"5.8.4", "5.10.0", false, false},
        {"5.10.0", "5.9.9", false, true},          {"5.8.4-rc.2", "5.8.4-rc.10", false, false},
        {"5.8.4-rc.1", "5.8.4-beta", false, true}, {"5.8.4", "05.8.3", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(up::is_downgrade(c.current, c.target, c.force), c.expected) << c.current << " -> " << c.target;
}

TEST(SelfUpdateRules, TagsAreNormalisedAndValidated) {
    EXPECT_EQ(up::normalize_tag("5.9.0"), "v5.9.0");
    EXPECT_EQ(up::normalize_tag("v5.9.0"), "v5.9.0");
    // Only a lower-case v counts as the prefix. A capital one is taken as part of the version and
    // gets a v in front.
    EXPECT_EQ(up::normalize_tag("V5.9.0"), "vV5.9.0");
    // The limit is 64 characters with the v included: v and 63 digits pass, v and 64 digits are
    // too long.
    EXPECT_TRUE(up::validate_version_tag("v" + std::string(63, '1')));
    // Each tag breaks one rule, and the full message shows which rule answered. "v.." consists of
    // allowed characters only, yet it is refused as a path, as is the slash in "v5.9/0".
    struct Case {
        std::string tag;
        std::string message;
    } cases[] = {
        {"", "Invalid version tag '': must start with 'v'."},
        {"v" + std::string(64, '1'), "Invalid version tag 'v" + std::string(64, '1') + "': too long."},
        {"v5.9/0", "Invalid version tag 'v5.9/0': contains forbidden path characters."},
        {"v..", "Invalid version tag 'v..': contains forbidden path characters."},
        {"v5.9.0!", "Invalid version tag 'v5.9.0!': only [A-Za-z0-9._-] allowed."},
    };
    for (const auto& c : cases) EXPECT_EQ(err(up::validate_version_tag(c.tag)), c.message);
}

TEST(SelfUpdateRules, RepositoryUrlsMapToApiAndDownloadUrls) {
    up::UpdateSettings s;
    // A closing slash, a ".git" ending, a query and a fragment all fall away, so the three
    // spellings give one API address.
    for (const char* repo : {"https://github.com/owner/repo", "https://github.com/owner/repo/",
                             "https://github.com/owner/repo.git?x=1#f"}) {
        s.repository_url = repo;
        EXPECT_EQ(val(up::release_api_url(s, "latest")), "https://api.github.com/repos/owner/repo/releases/latest")
            << repo;
    }
    // A host other than github.com keeps its scheme and port and serves the API below /api/v3 on
    // the same host, where github.com has a separate API host.
    s.repository_url = "http://git.example:8080/owner/repo";
    EXPECT_EQ(val(up::release_api_url(s, "tags/v1.2.3")),
              "http://git.example:8080/api/v3/repos/owner/repo/releases/tags/v1.2.3");
    EXPECT_EQ(val(up::checksums_url(s.repository_url, "v1.2.3")),
              "http://git.example:8080/owner/repo/releases/download/v1.2.3/checksums.txt");
    // Without a tag the manifest comes from the "latest/download" path, so its address can be
    // built before the newest version is known.
    EXPECT_EQ(val(up::manifest_url(s.repository_url, std::nullopt)),
              "http://git.example:8080/owner/repo/releases/latest/download/latest.json");

    // The path must hold exactly an owner and a repository. One part and three parts are refused
    // with different messages.
    s.repository_url = "https://github.com/owner";
    EXPECT_EQ(err(up::release_api_url(s, "latest")),
              "Repository URL must include owner and repo: https://github.com/owner");
    s.repository_url = "https://github.com/owner/repo/extra";
    EXPECT_EQ(err(up::release_api_url(s, "latest")),
              "Repository URL must be in '<host>/<owner>/<repo>' format: https://github.com/owner/repo/extra");
    s.repository_url = "not a url";
    // Only the start of the message is compared, which leaves the wording of the parse error after
    // it open.
    EXPECT_TRUE(err(up::release_api_url(s, "latest")).starts_with("Invalid repository URL 'not a url': "));
}

TEST(SelfUpdateRules, TagIsTakenFromReleasePageUrl) {
    EXPECT_EQ(up::tag_from_release_page_url("https://github.com/o/r/releases/tag/v5.9.1"), "v5.9.1");
    // A tag page with nothing after the slash gives an empty tag, while a page that is no tag page
    // gives no value. Callers have to tell the two apart.
    EXPECT_EQ(up::tag_from_release_page_url("https://github.com/o/r/releases/tag/"), "");
    EXPECT_EQ(up::tag_from_release_page_url("https://github.com/o/r/releases/latest"), std::nullopt);
}

TEST(SelfUpdateRules, ChecksumSourcesAcceptOnlyExactForms) {
    // The same 64 digits in both cases: input may be in capitals, but the result is in lower case,
    // so later comparisons can be exact. The "sha256:" prefix itself must be in lower case, and 63
    // digits are refused.
    const std::string hex(64, 'A');
    const std::string low(64, 'a');
    EXPECT_EQ(up::parse_sha256_digest("sha256:" + hex), low);
    EXPECT_EQ(up::parse_sha256_digest("SHA256:" + hex), std::nullopt);
    EXPECT_EQ(up::parse_sha256_digest("sha256:" + hex.substr(1)), std::nullopt);

    const std::string name = "brindle-cli-linux-x64.zip";
    // A line counts when it holds 64 hex digits, then two spaces or a space and a star, then the
    // exact name. Lines that do not fit are passed over, and blanks or a CR at the end are
    // ignored. A single space, a "./" before the name or 63 digits leave the file without a match.
    struct Case {
        std::string text;
        bool found;
    } cases[] = {
        {hex + "  " + name + "\n", true},
        {hex + " *" + name + "\r\n", true},
        {"junk\n" + hex + "  " + name + "   \n", true},
        {hex + " " + name, false},
        {hex + "  ./" + name, false},
        {std::string(63, 'a') + "  " + name, false},
    };
    for (const auto& c : cases) {
        auto r = up::find_sha256_in_checksums(c.text, name);
        EXPECT_EQ(r.has_value(), c.found) << c.text;
        if (r) EXPECT_EQ(*r, low);
        else EXPECT_EQ(err(r), "Unable to find SHA256 for " + name + " in checksums.txt.");
    }
}

TEST(SelfUpdateRules, ManifestParsingAndTag) {
    // The version carries a blank at its end on purpose: the tag comes out as "v5.9.0", trimmed.
    // The two texts refused below lack the platforms and the version, and neither may be left out.
    auto ok = up::parse_update_manifest(
        R"({"version":"v5.9.0 ","platforms":{"linux-x86_64":{"url":"http://h/a.zip","signature":"s"}}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*up::manifest_tag(*ok), "v5.9.0");
    EXPECT_FALSE(up::parse_update_manifest(R"({"version":"5.9.0"})"));
    EXPECT_FALSE(up::parse_update_manifest(R"({"platforms":{}})"));

    // The manifest version gets its v before it is compared, so "5.9.1" appears as v5.9.1 in the
    // message.
    ok->version = "5.9.1";
    EXPECT_EQ(err(up::ensure_manifest_matches_tag(*ok, "v5.9.0")),
              "Update manifest version v5.9.1 does not match requested version v5.9.0.");
    // A version out of a manifest passes the same tag rules as any other tag, so it cannot bring a
    // slash into a path.
    ok->version = "5/9";
    EXPECT_EQ(err(up::manifest_tag(*ok)), "Invalid version tag 'v5/9': contains forbidden path characters.");
}

TEST(SelfUpdateRules, LinuxManifestCandidatesFollowLibcPreference) {
    up::UpdateManifest m;
    m.version = "5.9.0";
    // The platform has an address of its own and two variants, each with a signature beside it.
    // One-letter addresses let the expected orders below be read at a glance.
    m.platforms["linux-x86_64"] = {"P", "ps", {{"musl", {"M", "ms"}}, {"glibc", {"G", "gs"}}}};
    // Reads the list without checking for an error, so it fits only the calls that must succeed.
    // The refusals below call the function directly.
    auto urls = [&](up::LinuxLibcPreference p) {
        std::vector<std::string> out;
        auto list = up::manifest_asset_candidates(m, "linux-x86_64", p);
        for (auto& c : *list) out.push_back(c.url);
        return out;
    };
    using P = up::LinuxLibcPreference;
    // With no preference the platform's own address comes first, then glibc, then musl. Asking for
    // musl leaves only the musl archive, while asking for glibc puts that one first and keeps the
    // others as later choices.
    EXPECT_EQ(urls(P::Auto), (std::vector<std::string>{"P", "G", "M"}));
    EXPECT_EQ(urls(P::Musl), (std::vector<std::string>{"M"}));
    EXPECT_EQ(urls(P::Glibc), (std::vector<std::string>{"G", "P", "M"}));

    // The platform and its glibc variant name the same address here, and it is offered once, so a
    // failed download is not tried again under another label.
    m.platforms["linux-x86_64"] = {"x-musl.zip", "s", {{"glibc", {"x-musl.zip", "s"}}}};
    EXPECT_EQ(urls(P::Auto), (std::vector<std::string>{"x-musl.zip"}));
    m.platforms["linux-x86_64"].variants.clear();
    // With the variants gone, a wish for musl is met by the platform's own archive, whose name
    // says musl. A wish for glibc is an error and does not fall back to that archive.
    EXPECT_EQ(urls(P::Musl), (std::vector<std::string>{"x-musl.zip"}));
    EXPECT_EQ(err(up::manifest_asset_candidates(m, "linux-x86_64", P::Glibc)),
              "Update manifest does not provide a glibc variant for platform 'linux-x86_64'.");
    EXPECT_EQ(err(up::manifest_asset_candidates(m, "linux-aarch64", P::Auto)),
              "Update manifest does not provide platform entry 'linux-aarch64'.");

    testing_support::ScopedEnv env;
    // Blanks around the value are ignored, an empty value means auto, and "gnu" is another word
    // for glibc. A value that is not valid UTF-8 also reads as auto instead of stopping the
    // update.
    for (auto [value, expected] :
         {std::pair{"  auto ", P::Auto}, {"", P::Auto}, {"gnu", P::Glibc}, {"MUSL", P::Musl}, {"mu\xffsl", P::Auto}}) {
        env.set("BRINDLE_LINUX_LIBC", value);
        EXPECT_EQ(*up::linux_libc_preference(), expected) << value;
    }
    // "MUSL" passes above but "Glibc" does not: the spellings are matched one by one, not with
    // case ignored. The message repeats the value as it was given.
    env.set("BRINDLE_LINUX_LIBC", "Glibc");
    EXPECT_EQ(err(up::linux_libc_preference()),
              "Unsupported BRINDLE_LINUX_LIBC='Glibc'. Expected auto, musl, or glibc.");
}

TEST(SelfUpdateRules, ReleaseAssetAndFileNames) {
    // The release has only a name with the tag in it, and the plain name asked for still finds it:
    // "brindle-cli-linux-x64.zip" matches "brindle-cli-v5.9.0-linux-x64.zip".
    std::vector<up::ReleaseAsset> tagged{{"brindle-cli-v5.9.0-linux-x64.zip", "u1", {}}};
    EXPECT_EQ(up::find_release_asset(tagged, "v5.9.0", {"brindle-cli-linux-x64.zip"})->browser_download_url, "u1");
    // The plain name is added behind the tagged one and still wins, so an exact match goes before
    // list order.
    tagged.push_back({"brindle-cli-linux-x64.zip", "u2", {}});
    EXPECT_EQ(up::find_release_asset(tagged, "v5.9.0", {"brindle-cli-linux-x64.zip"})->browser_download_url, "u2");
    EXPECT_EQ(up::missing_assets_message("v1", {"a", "b"}),
              "Release v1 does not include any expected assets [\"a\", \"b\"] (or compatible tagged variants).");

    // Both kinds of slash separate folders, on Linux too, so only the last part is used as a file
    // name. A last part of ".." is refused, since it would lead out of the download folder.
    EXPECT_EQ(*up::asset_file_name("dir\\sub/x.zip"), "x.zip");
    EXPECT_EQ(err(up::asset_file_name("a/..")), "Invalid asset name: a/..");
    // The query is cut off before the last path part is taken. An address that ends in a slash
    // leaves no name, which is an error.
    EXPECT_EQ(*up::asset_file_name_from_url("http://h/d/x.zip?y=1"), "x.zip");
    EXPECT_EQ(err(up::asset_file_name_from_url("http://h/d/")), "Asset URL has no file name: http://h/d/");
}

TEST(SelfUpdateRules, CheckReportJsonAndLines) {
    auto r = up::build_check_report("5.8.4", "v5.9.0", false);
    // The whole text is compared, so key names, key order and the two-space indent are all fixed
    // for programs that read this output.
    EXPECT_EQ(up::check_report_json(r),
              "{\n  \"currentVersion\": \"5.8.4\",\n  \"targetTag\": \"v5.9.0\",\n  \"isAlreadyLatest\": false,\n"
              "  \"isDowngrade\": false,\n  \"isHomebrewManaged\": false\n}");
    auto lines = up::check_report_lines(r, false);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "Update v5.9.0 is available (current v5.8.4).");
    EXPECT_EQ(lines[1].second, "Run `brindle update` to download and apply it.");
    // The v of the tag is dropped before the comparison, so "v5.8.4" is the running 5.8.4. A
    // capital V, two lines below, is not dropped and leaves the versions different.
    EXPECT_TRUE(up::build_check_report("5.8.4", "v5.8.4", false).is_already_latest);
    EXPECT_TRUE(up::build_check_report("5.8.4", "v5.8.3", false).is_downgrade);
    EXPECT_FALSE(up::build_check_report("5.8.4", "V5.8.4", false).is_already_latest);
}

TEST(SelfUpdateRules, SizeLimitAllowsExactlyOneHundredMebibytes) {
    // 100 * 1024 * 1024 is 104,857,600 bytes, and that size still passes. One byte more is
    // refused, though the message, in whole megabytes, shows 100 MB for both the size and the
    // limit.
    EXPECT_TRUE(up::ensure_asset_size_within_limit(104'857'600, "a.zip"));
    EXPECT_EQ(err(up::ensure_asset_size_within_limit(104'857'601, "a.zip")),
              "Release asset 'a.zip' is too large (100 MB). Maximum allowed size is 100 MB.");
}

TEST(SelfUpdateRules, SettingsFileOverridesHostAndKey) {
    testing_support::TempDir dir;
    // A settings file that does not exist is no error and gives the default repository.
    auto missing = up::load_update_settings(dir / "settings.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->repository_url, up::kDefaultRepositoryUrl);
    // The file holds other settings as well, here a language, and they do not get in the way of
    // the two keys the update reads.
    testing_support::write_file(
        dir / "settings.json",
        R"({"language":"en","updateRepositoryUrl":"https://git.example/o/r","updatePublicKey":"K"})");
    auto s = up::load_update_settings(dir / "settings.json");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->repository_url, "https://git.example/o/r");
    EXPECT_EQ(s->public_key, "K");
    // A file that is there but broken is an error. Falling back to the defaults would silently ask
    // another host than the one the user had set.
    testing_support::write_file(dir / "settings.json", "{");
    EXPECT_FALSE(up::load_update_settings(dir / "settings.json"));
}

} // namespace

namespace {

// A program that a package's file list names is the package manager's: the
// update refuses to rewrite it and says how it is updated instead.
TEST(SelfUpdateRules, AProgramAPackageListsIsLeftToThePackageManager) {
    testing_support::TempDir dir;
    const auto program = dir / "usr/bin/brindle";
    testing_support::write_file(program, "program");
    fs::create_directory_symlink(dir / "usr/bin", dir / "bin");
    up::UpdateSettings settings;
    settings.executable = dir / "bin/brindle"; // through a link, as /bin is on a merged /usr
    // The callback stands in for the package database, so the test needs no installed package. It
    // records the paths it is asked about: exactly one, with the link resolved, because package
    // lists may name the file under its real folder only.
    std::vector<fs::path> asked;
    EXPECT_TRUE(up::is_package_managed(settings, [&](const fs::path& file) {
        asked.push_back(file);
        return true;
    }));
    EXPECT_EQ(asked, std::vector<fs::path>{fs::canonical(program)});
    // The same program with the answer no: the path alone does not make it managed.
    EXPECT_FALSE(up::is_package_managed(settings, [](const fs::path&) { return false; }));
    // dpkg itself: its own program is listed, ours in a temporary folder is not.
    if (fs::exists("/var/lib/dpkg/info/dpkg.list")) {
        EXPECT_TRUE(up::dpkg_lists("/usr/bin/dpkg"));
        EXPECT_FALSE(up::dpkg_lists(program));
    }

    // Built by hand, so the wording can be tested without a package. The warning takes the place
    // of the two lines an ordinary update gives, and the hint to run `brindle update` is gone.
    up::UpdateCheckReport report{.current_version = "5.8.4", .target_tag = "v5.9.0", .is_package_managed = true};
    const auto lines = up::check_report_lines(report, false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, up::LineRole::Warning);
    EXPECT_EQ(lines[0].second, "Update v5.9.0 is available (current v5.8.4).\nThis brindle was installed by the "
                               "system's package manager; update it with: sudo apt install --only-upgrade brindle");
    EXPECT_EQ(up::check_report_json(report).find("Package"), std::string::npos) << "the JSON report keeps its keys";
}

// `brindle update` on a program dpkg owns says how it is updated before any
// release host is asked, so an offline machine gets the same answer (the host
// here does not resolve).
TEST(SelfUpdateRules, TheUpdateOfAPackagedProgramSaysAptFirstAndAsksNoHost) {
    if (!fs::exists("/var/lib/dpkg/info/dpkg.list")) GTEST_SKIP() << "no dpkg database here";
    up::UpdateSettings settings;
    // Any program the database lists will do, since ownership is looked up for this path and not
    // for the running test.
    settings.executable = "/usr/bin/dpkg"; // a program the package lists name
    settings.repository_url = "https://no-such-host.invalid/owner/brindle";
    settings.web_host = "no-such-host.invalid";
    settings.api_host = "api.no-such-host.invalid";
    std::vector<std::pair<up::LineRole, std::string>> lines;
    auto r =
        up::execute(settings, {}, [&](up::LineRole role, const std::string& line) { lines.emplace_back(role, line); });
    // Being managed by a package is no failure of the command: it succeeds with a single warning.
    // Asking a host first would fail here, as names under .invalid do not resolve.
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, up::LineRole::Warning);
    EXPECT_EQ(lines[0].second, "This brindle was installed by the system's package manager; update it with: sudo apt "
                               "install --only-upgrade brindle");
    // Called directly, the installer has no way to print a warning, so the same text comes back as
    // an error. A caller therefore cannot take the refusal for a finished install.
    auto installed = up::install_update(settings, std::nullopt, {});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().to_string(), lines[0].second);
}

} // namespace

// The release host's documents are read by the records' rules: null is no empty
// list or map, the array forms read, and every error says where it stands.
TEST(SelfUpdateRules, ReleaseAndManifestAreReadByTheRecordRules) {
    // Columns count from 1 and point at the end of the value that was refused. In the first text
    // null fills columns 28 to 31, so the error stands at 31. A missing field is known only when
    // its object closes: `{"platforms":{}}` is 16 characters long and the error is at column 16.
    struct Case {
        const char* what;
        std::string text;
        std::string error; // empty: read
    } manifests[] = {
        {"null platforms", R"({"version":"1","platforms":null})",
         "invalid type: null, expected a map at line 1 column 31"},
        {"null variants", R"({"version":"1","platforms":{"p":{"url":"u","signature":"s","variants":null}}})",
         "invalid type: null, expected a map at line 1 column 74"},
        {"a number for notes", R"({"version":"1","notes":5,"platforms":{}})",
         "invalid type: integer `5`, expected a string at line 1 column 24"},
        {"no version", R"({"platforms":{}})", "missing field `version` at line 1 column 16"},
        {"no signature", R"({"version":"1","platforms":{"p":{"url":"u"}}})",
         "missing field `signature` at line 1 column 43"},
        {"the array form", R"(["1",null,null,{"p":["u","s"]}])", ""},
        {"an empty array", "[]", "invalid length 0, expected struct UpdateManifest with 4 elements at line 1 column 2"},
        {"an array without platforms", R"(["1","n","d"])",
         "invalid length 3, expected struct UpdateManifest with 4 elements at line 1 column 13"},
    };
    // In the array form fields go by position, with the platforms in fourth place. Null passes for
    // the second and third element, but a list of three is too short even though the version is
    // there.
    for (const auto& c : manifests) {
        auto r = up::parse_update_manifest(c.text);
        EXPECT_EQ(r ? std::string() : err(r), c.error) << c.what;
    }
    auto later = up::parse_update_manifest(
        R"({"version":"1","platforms":{"p":{"url":"a","signature":"s"},"p":{"url":"b","signature":"s"}}})");
    ASSERT_TRUE(later) << err(later);
    EXPECT_EQ(later->platforms.at("p").url, "b") << "a key given twice keeps its later value";

    // Leaving out an asset's digest is allowed, but a number in its place is not. Null for the
    // assets is refused as well, although a release without any assets reads as an empty list, as
    // the last case of this test shows.
    Case releases[] = {
        {"null assets", R"({"tag_name":"v1","assets":null})",
         "invalid type: null, expected a sequence at line 1 column 30"},
        {"a number for a digest", R"({"tag_name":"v1","assets":[{"name":"a","browser_download_url":"u","digest":5}]})",
         "invalid type: integer `5`, expected a string at line 1 column 76"},
        {"no tag", R"({"assets":[]})", "missing field `tag_name` at line 1 column 13"},
        {"the array form", R"(["v1",[["a","u"]]])", ""},
        {"an empty array", "[]", "invalid length 0, expected struct ReleaseInfo with 2 elements at line 1 column 2"},
    };
    for (const auto& c : releases) {
        auto r = up::parse_release_info(c.text);
        EXPECT_EQ(r ? std::string() : err(r), c.error) << c.what;
    }
    // The inner array has two elements, name and address, so the digest is absent and not an empty
    // text.
    auto array = up::parse_release_info(R"(["v1",[["a","u"]]])");
    ASSERT_TRUE(array);
    ASSERT_EQ(array->assets.size(), 1u);
    EXPECT_EQ(array->assets[0].browser_download_url, "u");
    EXPECT_EQ(array->assets[0].digest, std::nullopt);
    // One element is enough for a release: the tag is required and the assets default to none. An
    // empty array fails above because the tag itself is missing.
    auto only_tag = up::parse_release_info(R"(["v2"])");
    ASSERT_TRUE(only_tag) << err(only_tag);
    EXPECT_TRUE(only_tag->assets.empty());
}

// A signature holds only when both its parts do: the one over the file and
// the one over the trusted comment, which an edit of the comment breaks.
TEST(SelfUpdateRules, ASignatureHoldsOnlyWithItsFileAndItsTrustedComment) {
    testing_support::TempDir dir;
    const fs::path file = dir.path() / "brindle.zip";
    {
        // The inner block closes the stream, so the bytes are on disk before the verifier opens
        // the file.
        std::ofstream out(file, std::ios::binary);
        out << "archive bytes";
    }
    // Two signers with their own random keys and key ids, which lets a case use a signature that
    // is well formed but comes from another key.
    const self_update_test::Signer key, stranger;
    const std::string good = key.sign("archive bytes");
    // Changes the first place where the text occurs. If the text were not found, replace() would
    // throw, so an edit that no longer fits the fixture cannot pass unnoticed.
    auto edited = [&](std::string_view from, std::string_view to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        const char* what;
        std::string signature;
        std::string want;
    };
    // Each bad signature breaks one link. The edited comment leaves the file signature intact but
    // no longer fits the second signature. The stranger's differs in key id, which gives a message
    // of its own. The last one is made by the right key with a matching comment, so only the
    // file's bytes disagree.
    const std::vector<Case> cases{
        {"as signed", good, "<no error>"},
        {"trusted comment edited", edited("file:brindle.zip", "file:other.zip"),
         "Updater signature verification failed: trusted comment signature does not match"},
        {"another key", stranger.sign("archive bytes"),
         "Updater signature verification failed: signature was made with a different key"},
        {"another file", key.sign("other bytes"),
         "Updater signature verification failed: signature does not match the file"},
    };
    for (const auto& c : cases) {
        auto r = up::verify_updater_signature(file, c.signature, key.public_key_text());
        EXPECT_EQ(r ? std::string("<no error>") : r.error().to_string(), c.want) << c.what;
    }
}
