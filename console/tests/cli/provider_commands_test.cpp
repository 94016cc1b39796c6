// Provider commands of the built program against a real database and real
// live files in a temporary home.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "run_brindle.h"
#include "testing/ci_skip.h"
#include "yaml_section/yaml_section.h"

namespace {

using cli_test::Sandbox;
using testing_support::read_file;
using testing_support::write_file;

brindle::core::Provider claude_provider(const std::string& id, const std::string& url, std::size_t sort) {
    auto p = cli_test::provider(id, "Name " + id,
                                R"({"env":{"ANTHROPIC_BASE_URL":")" + url +
                                    R"(/","ANTHROPIC_AUTH_TOKEN":"sk-secret-token-123"}})");
    p.sort_index = sort;
    return p;
}

// Starts each test with two stored claude providers, neither of them switched to by the fixture; a
// test that needs a current provider switches first.
struct ProviderFixture : testing::Test {
    Sandbox box;
    void SetUp() override {
        // The program creates and seeds its database on first run.
        ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
        // beta is saved first but has the higher sort index, so a list in saving order would put
        // it before alpha and fail the order check.
        for (const auto& p :
             {claude_provider("beta", "https://b.example", 2), claude_provider("alpha", "https://a.example", 1)})
            ASSERT_TRUE(box.save_provider("claude", p));
        std::filesystem::create_directories(box.home() / ".claude");
    }
};

TEST_F(ProviderFixture, SwitchWritesTheLiveFileAndListMarksTheCurrentProvider) {
    auto sw = box.run({"provider", "switch", "alpha"});
    ASSERT_EQ(sw.status.code, 0) << sw.err;
    EXPECT_NE(sw.out.find("✓ Switched to provider 'alpha'"), std::string::npos);
    EXPECT_NE(read_file(box.home() / ".claude/settings.json").find("https://a.example"), std::string::npos);

    // `use` is the short way to switch, and is held to the same effect on the live file.
    auto use = box.run({"use", "beta"});
    ASSERT_EQ(use.status.code, 0) << use.err;
    EXPECT_NE(read_file(box.home() / ".claude/settings.json").find("https://b.example"), std::string::npos);

    auto list = box.run({"provider", "list"});
    ASSERT_EQ(list.status.code, 0);
    // Sorted by sort index; the URL shown without its trailing slash; beta marked.
    auto a = list.out.find("alpha"), b = list.out.find("beta");
    // A missing alpha gives npos, the largest value, and fails here; a missing beta would pass,
    // but the row check below catches it.
    EXPECT_LT(a, b);
    EXPECT_NE(list.out.find("│ ✓ ┆ beta"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("https://a.example "), std::string::npos);
    EXPECT_NE(list.out.find("→ Current: beta"), std::string::npos);

    auto current = box.run({"provider", "current"});
    // Only the first eight characters of the key are shown; the next check makes sure the full key
    // appears nowhere in the page.
    EXPECT_NE(current.out.find("  API Key:  sk-secre..."), std::string::npos) << current.out;
    EXPECT_EQ(current.out.find("sk-secret-token-123"), std::string::npos);
}

// The desktop program keeps its routing flags in a provider's metadata; a
// switch or a copy made here saves the provider again and keeps them (a copy
// of a provider the desktop routes locally is routed so too).
TEST_F(ProviderFixture, TheDesktopProgramsRoutingFlagsSurviveAConsoleSave) {
    auto meta_of = [&](const std::string& id) {
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        auto p = brindle::database::dao::providers::get_provider_by_id(**db, id, "claude");
        return p && *p && (*p)->meta ? brindle::core::meta_to_column(&*(*p)->meta) : std::string("<none>");
    };
    {
        // The enclosing braces let go of this handle before the program is started on the same
        // database.
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db.has_value());
        // Written as plain SQL so that the column holds the raw text another program might leave,
        // with its keys in a different order from the one `meta_to_column` gives.
        ASSERT_TRUE((*db)->lock()->conn().exec(
            R"(UPDATE providers SET meta = '{"needsLocalRouting":true,"apiFormat":"openai_chat","localRouting":true}' )"
            "WHERE id = 'alpha'"));
    }
    ASSERT_EQ(box.run({"provider", "switch", "alpha"}).status.code, 0);
    ASSERT_EQ(box.run({"provider", "duplicate", "alpha"}).status.code, 0);
    // Both the switched provider and its copy must carry all three flags. The comparison is with
    // the metadata read and serialized again, so the key order here is the serializer's, not that
    // of the UPDATE above.
    for (const char* id : {"alpha", "alpha-copy"})
        EXPECT_EQ(meta_of(id), R"({"apiFormat":"openai_chat","needsLocalRouting":true,"localRouting":true})") << id;
}

TEST_F(ProviderFixture, DeleteRefusesTheCurrentProviderAndAsksBeforeDeleting) {
    ASSERT_EQ(box.run({"provider", "switch", "alpha"}).status.code, 0);
    // Current means switched to: alpha was made so just above, while beta can be deleted once the
    // question is answered.
    auto refused = box.run({"provider", "delete", "alpha"});
    EXPECT_EQ(refused.status.code, 1);
    EXPECT_NE(refused.err.find("Cannot delete the current active provider."), std::string::npos);

    // A bare Enter counts as no, so the provider survives for the next delete.
    auto kept = box.run({"provider", "delete", "beta"}, "\n");
    EXPECT_EQ(kept.status.code, 0);
    EXPECT_NE(kept.out.find("Cancelled."), std::string::npos);

    auto deleted = box.run({"provider", "delete", "beta"}, "y\n");
    EXPECT_EQ(deleted.status.code, 0) << deleted.err;
    EXPECT_NE(deleted.out.find("✓ Deleted provider 'beta'"), std::string::npos);
    // Works as a plain search because beta is not current and so has no other reason to appear in
    // the output.
    EXPECT_EQ(box.run({"provider", "list"}).out.find("beta"), std::string::npos);
}

TEST_F(ProviderFixture, ExportWritesAStandaloneClaudeSettingsFileAndAsksBeforeOverwriting) {
    auto first = box.run({"provider", "export", "alpha"});
    ASSERT_EQ(first.status.code, 0) << first.err;
    // The export lands in the `.claude` folder of the sandbox's top directory, not in the home
    // folder that holds the live settings.
    auto file = box.dir.path() / ".claude/settings.local.json";
    EXPECT_NE(read_file(file).find("https://a.example"), std::string::npos);
    EXPECT_NE(first.out.find("Claude CLI will auto-load this config. Just run: claude"), std::string::npos);

    // The first export left the file in place, which is what brings up the question; Enter
    // declines, so alpha's address must remain and beta's must not appear.
    auto kept = box.run({"provider", "export", "beta"}, "\n");
    EXPECT_NE(kept.out.find("Cancelled."), std::string::npos);
    EXPECT_EQ(read_file(file).find("https://b.example"), std::string::npos);

    // The trailing slash names a folder, and the file name is formed from the provider's name:
    // "Name beta" becomes "settings-name beta.json", in lower case with the space kept. No answer
    // is supplied, since there is no file there to overwrite.
    auto into_folder = box.run({"provider", "export", "beta", "-o", "out/"});
    ASSERT_EQ(into_folder.status.code, 0) << into_folder.err;
    EXPECT_TRUE(std::filesystem::exists(box.dir.path() / "out/settings-name beta.json"));
    EXPECT_NE(into_folder.out.find("Use it with: claude --settings out/settings-name beta.json"), std::string::npos);

    // The export is for Claude alone, and the error has to name the app that was asked for.
    auto codex = box.run({"--app", "codex", "provider", "export", "alpha"});
    EXPECT_EQ(codex.status.code, 1);
    EXPECT_NE(codex.err.find("(current app: codex)"), std::string::npos);
}

TEST_F(ProviderFixture, DuplicateStoresCopiesUnderFreeIds) {
    auto first = box.run({"provider", "duplicate", "alpha"});
    ASSERT_EQ(first.status.code, 0) << first.err;
    EXPECT_NE(first.out.find("✓ Duplicated provider 'alpha' as 'alpha-copy'"), std::string::npos);
    // "alpha-copy" was taken by the first run, so the second copy moves on to "alpha-copy-2"
    // instead of replacing it.
    auto second = box.run({"provider", "duplicate", "alpha"});
    EXPECT_NE(second.out.find("as 'alpha-copy-2'"), std::string::npos);
    auto list = box.run({"provider", "list"}).out;
    EXPECT_NE(list.find("Name alpha copy"), std::string::npos) << list;
}

TEST_F(ProviderFixture, UnknownProviderAndMissingServicesAreClearErrors) {
    auto unknown = box.run({"provider", "switch", "nope"});
    EXPECT_EQ(unknown.status.code, 1);
    EXPECT_EQ(unknown.err, "Error: Provider 'nope' not found\n");
    // A command that only measures a provider looks it up in the same way and gives the same error
    // for an unknown id.
    auto missing = box.run({"provider", "speedtest", "nope"});
    EXPECT_EQ(missing.status.code, 1);
    EXPECT_EQ(missing.err, "Error: Provider 'nope' not found\n");
}

} // namespace

namespace {

// OpenClaw keeps several providers side by side in its own file.
struct AdditiveFixture : testing::Test {
    // These tests work on the app's own file under `.openclaw`; the folder is made here, but the
    // file itself appears only when a test or the program writes it.
    Sandbox box;
    void SetUp() override {
        ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
        std::filesystem::create_directories(box.home() / ".openclaw");
        // Each provider gets one model named after it, "m-oc1" for oc1, so a default model
        // reference can be predicted and the two entries can be told apart in the file.
        for (const std::string id : {"oc1", "oc2"})
            ASSERT_TRUE(box.save_provider("openclaw",
                                          cli_test::provider(id, "Name " + id,
                                                             R"({"baseUrl":"https://oc.example/v1","apiKey":"sk-oc",)"
                                                             R"("api":"openai-completions","models":[{"id":"m-)" +
                                                                 id + R"("}]})")));
    }
};

// A provider whose settings hold nothing openclaw.json takes is not written:
// the switch says so instead of reporting it added.
TEST_F(AdditiveFixture, AProviderThatIsNotWrittenIsNotReportedAdded) {
    ASSERT_TRUE(box.save_provider("openclaw", cli_test::provider("bare", "Bare", R"({"apiKey":"k"})")));
    // The command line spells the app "open-claw", while messages and the database use "openclaw".
    // Skipping the provider is a warning and not a failure, hence the exit status 0.
    auto r = box.run({"--app", "open-claw", "use", "bare"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(r.out.find("✓ Added provider"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("⚠ Provider 'bare' was not added to openclaw config: its settings have no baseUrl, api or "
                         "models"),
              std::string::npos)
        << r.out;
    // Not even an empty file may be created when there is nothing to write.
    EXPECT_FALSE(std::filesystem::exists(box.home() / ".openclaw" / "openclaw.json"));
    // A complete provider goes through the same command, which shows that bare was held back for
    // its settings and not for the missing file.
    auto added = box.run({"--app", "open-claw", "use", "oc1"});
    EXPECT_NE(added.out.find("✓ Added provider 'oc1' to openclaw config"), std::string::npos) << added.out;

    // An older entry of the file under the same id is the user's: nothing is
    // written over it, and the switch says it was left as it was.
    const auto file = box.home() / ".openclaw" / "openclaw.json";
    // Unquoted keys, single quotes and trailing commas are JSON5 only. A rewrite in another style
    // would change the bytes even with equal values, and the exact comparison at the end would
    // notice.
    const std::string older = "{\n  models: { providers: { bare: { baseUrl: 'https://old.example', models: [{ id: "
                              "'m' }] } } },\n}\n";
    write_file(file, older);
    auto kept = box.run({"--app", "open-claw", "use", "bare"});
    EXPECT_EQ(kept.status.code, 0) << kept.err;
    EXPECT_EQ(kept.out.find("Added provider"), std::string::npos) << kept.out;
    EXPECT_NE(kept.out.find("⚠ Provider 'bare' was left as it was in openclaw config: its settings have no baseUrl, "
                            "api or models"),
              std::string::npos)
        << kept.out;
    EXPECT_EQ(read_file(file), older);
}

// OpenCode's half: an opencode.json whose "provider" member is no object
// takes no entry, and the switch says so instead of reporting it added.
TEST_F(AdditiveFixture, AnOpenCodeFileThatTakesNoEntryIsNotReportedAdded) {
    ASSERT_TRUE(box.save_provider(
        "opencode",
        cli_test::provider("ocp", "OCP",
                           R"({"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"https://oc.example/v1"}})")));
    const auto file = box.home() / ".config" / "opencode" / "opencode.json";
    // The second case is a string equal to the provider's id, so a mere search of the file for
    // "ocp" would wrongly find it present. The empty object is the counterexample that must accept
    // the entry.
    const struct {
        std::string file;
        bool added;
    } cases[] = {{R"({"provider": 5})", false}, {R"({"provider": "ocp"})", false}, {R"({"provider": {}})", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each round starts from its own text, so an entry added in one cannot influence the next.
        write_file(file, c.file);
        auto r = box.run({"--app", "open-code", "use", "ocp"});
        EXPECT_EQ(r.status.code, 0) << r.err;
        // Success message and warning exclude each other: `added` decides which one must appear,
        // and the other must be absent.
        EXPECT_EQ(r.out.find("✓ Added provider 'ocp' to opencode config") != std::string::npos, c.added) << r.out;
        EXPECT_EQ(r.out.find("⚠ Provider 'ocp' was not added to opencode config: the file's \"provider\" member is "
                             "no object") != std::string::npos,
                  !c.added)
            << r.out;
        if (!c.added) {
            // A refused file has to stay byte for byte as it was.
            EXPECT_EQ(read_file(file), c.file);
        }
    }
}

// What OpenClaw's own JSON5 reader makes of `expression` (of the parsed
// file `v`), written back by JSON5.stringify; none without node or the reader.
std::optional<std::string> json5_reads(const std::filesystem::path& file, const std::string& expression) {
    // An unset or empty variable falls back to a cache folder in the home of the user's passwd
    // entry, which does not depend on HOME.
    const char* dir = std::getenv("BRINDLE_PEER_NPM_DIR");
    const passwd* pw = getpwuid(getuid());
    const std::filesystem::path base =
        dir && *dir ? std::filesystem::path(dir)
                    : std::filesystem::path(pw ? pw->pw_dir : "") / ".cache" / "pavo-brindle" / "npm";
    const std::filesystem::path reader = base / "node_modules" / "json5";
    // Only a missing reader package gives no value and lets the caller skip. A node run that exits
    // with an error returns its message as text, which then fails the comparison instead of hiding
    // the problem.
    if (!std::filesystem::exists(reader / "package.json")) return std::nullopt;
    testing_support::ChildOptions o;
    // With `node -e` the arguments after the script start at process.argv[1], so the reader's path
    // is 1 and the file 2. `expression` becomes part of the script itself and may therefore use
    // `v`; pass only fixed test text.
    o.argv = {"node", "-e",
              "const J = require(process.argv[1]); const fs = require('fs');"
              "const v = J.parse(fs.readFileSync(process.argv[2], 'utf8'));"
              "process.stdout.write(J.stringify(" +
                  expression + "));",
              reader.string(), file.string()};
    auto r = testing_support::run_process(std::move(o), "");
    if (r.status.code != 0) return "node failed: " + r.err;
    return r.out;
}

// A write of openclaw.json (a provider switch, an env edit) leaves the other
// entries as OpenClaw's JSON5 reader read them, numbers it has no JSON
// spelling for included; an integer past 64 bits keeps its digits.
TEST_F(AdditiveFixture, AnOpenClawWriteLeavesTheOtherEntriesAsTheToolReadsThem) {
    const auto file = box.home() / ".openclaw" / "openclaw.json";
    // 23 digits, well beyond the 19 of the largest 64-bit integer.
    const std::string big = "12345678901234567890123";
    write_file(file, "{\n  models: {\n    mode: 'merge',\n    providers: {\n      mine: { baseUrl: 'https://m', "
                     "models: [{ id: 'm', inf: Infinity, ninf: -Infinity, nan: NaN, huge: 1e400, big: " +
                         big +
                         ", hex: 0x1F }] },\n    },\n  },\n  agents: { defaults: { timeoutSeconds: Infinity "
                         "} },\n}\n");
    const std::string expression = "[v.models.providers.mine, v.agents]";
    // Taken before any write, so it is the reference for both rounds below.
    auto before = json5_reads(file, expression);
    if (!before) SKIP_UNLESS_CI() << "node or the json5 reader is not installed (run scripts/install-deps)";
    // Pins down how the reader sees the odd numbers: 1e400 exceeds a double and becomes Infinity,
    // 0x1F becomes 31, and the long integer is rounded to 1.2345678901234568e+22.
    EXPECT_EQ(*before, "[{baseUrl:'https://m',models:[{id:'m',inf:Infinity,ninf:-Infinity,nan:NaN,huge:Infinity,"
                       "big:1.2345678901234568e+22,hex:31}]},{defaults:{timeoutSeconds:Infinity}}]");
    // The writes follow one another on the same file, so the second also has to preserve what the
    // first produced.
    const std::vector<std::vector<std::string>> writes = {{"--app", "open-claw", "use", "oc2"},
                                                          {"config", "openclaw", "env", "put", "A", "1"}};
    for (const auto& args : writes) {
        SCOPED_TRACE(args[2]);
        auto r = box.run(args, "", {{"BRINDLE_TEST_DISABLE_OPEN", "1"}});
        ASSERT_EQ(r.status.code, 0) << r.err;
        EXPECT_EQ(json5_reads(file, expression), before);
        // The reader rounds the integer, so its answer would be the same if digits were lost; only
        // the raw text shows that they are all still there.
        EXPECT_NE(read_file(file).find("big: " + big), std::string::npos) << read_file(file);
    }
    // Confirms that both writes really happened, since an untouched file would pass the checks
    // above. The variable given as the text "1" is read back as the number 1.
    EXPECT_EQ(json5_reads(file, "[Object.keys(v.models.providers), v.env]"), "[['mine','oc2'],{A:1}]");
}

TEST_F(AdditiveFixture, SetDefaultAndRemoveFromConfigWorkOnTheToolsOwnFile) {
    // Both providers must be in the file first: one becomes the default and the other is removed.
    for (const char* id : {"oc1", "oc2"}) {
        auto added = box.run({"--app", "open-claw", "provider", "switch", id});
        ASSERT_EQ(added.status.code, 0) << added.err;
    }
    auto set = box.run({"--app", "open-claw", "provider", "set-default", "oc1"});
    ASSERT_EQ(set.status.code, 0) << set.err;
    // The default is written as provider id, slash, model id, here with the provider's only model.
    EXPECT_NE(set.out.find("✓ Set 'oc1/m-oc1' as default for openclaw"), std::string::npos) << set.out;

    auto removed = box.run({"--app", "open-claw", "provider", "remove-from-config", "oc2"});
    ASSERT_EQ(removed.status.code, 0) << removed.err;
    EXPECT_NE(removed.out.find("✓ Removed provider 'oc2' from openclaw live config"), std::string::npos);
    std::string live = read_file(box.home() / ".openclaw/openclaw.json");
    // The id must be gone from the whole file, the model name "m-oc2" included, while the list
    // below still shows the stored provider.
    EXPECT_EQ(live.find("oc2"), std::string::npos) << live;
    EXPECT_NE(box.run({"--app", "open-claw", "provider", "list"}).out.find("oc2"), std::string::npos)
        << "the provider stays stored";

    // Tools with one current provider have no such list to remove from.
    auto refused = box.run({"provider", "remove-from-config", "oc1"});
    EXPECT_EQ(refused.status.code, 1);
    // The refusal must be about the kind of app, not a claim that the command does not exist.
    EXPECT_EQ(refused.err.find("not available in this build"), std::string::npos) << refused.err;
}

// A model with an empty value in Hermes' config.yaml (`m1:` reads as null) is
// the provider's empty model entry: set-default goes through, also once brindle
// has written the list back itself; a real local change still conflicts.
TEST(HermesSetDefault, AnEmptyModelValueIsNoConflict) {
    Sandbox box;
    const auto file = box.home() / ".hermes" / "config.yaml";
    std::filesystem::create_directories(file.parent_path());
    // The test never saves p1 itself: the program knows this provider only from the file, so the
    // file has to be in place before the first run.
    write_file(file, "model:\n  provider: other\n  default: x\ncustom_providers:\n- name: p1\n"
                     "  base_url: http://127.0.0.1:9/v1\n  api_key: sk-test-123456789\n  models:\n    m1:\n");
    ASSERT_EQ(box.run({"--app", "hermes", "provider", "list"}).status.code, 0);
    // The first round reads the handwritten list, the second the list as the program left it. Both
    // must accept the empty model.
    for (int round = 0; round < 2; ++round) {
        auto set = box.run({"--app", "hermes", "provider", "set-default", "p1"});
        ASSERT_EQ(set.status.code, 0) << "round " << round << ": " << set.err;
        EXPECT_EQ(set.err.find("conflicting"), std::string::npos) << set.err;
        const std::string live = read_file(file);
        EXPECT_NE(live.find("provider: p1"), std::string::npos) << live;
        EXPECT_NE(live.find("m1:"), std::string::npos) << live;
        // Writing the empty value as `{}` would change the user's file, so the key has to keep its
        // bare form.
        EXPECT_EQ(live.find("m1: {}"), std::string::npos) << live;
    }
    std::string live = read_file(file);
    const auto at = live.find("http://127.0.0.1:9/v1");
    ASSERT_NE(at, std::string::npos) << live;
    // Changes only the port from 9 to 8, so the file now differs from what the program knows of p1
    // in a value that matters. This is the opposite case: accepting it silently would pass over
    // the user's edit.
    live.replace(at, std::string_view("http://127.0.0.1:9/v1").size(), "http://127.0.0.1:8/v1");
    write_file(file, live);
    auto changed = box.run({"--app", "hermes", "provider", "set-default", "p1"});
    EXPECT_EQ(changed.status.code, 1);
    EXPECT_NE(changed.err.find("Live configuration has conflicting local changes:"), std::string::npos) << changed.err;
}

// A model name longer than YAML's short key form takes (1,024 characters):
// brindle's edit of config.yaml writes it in the long form, so Hermes and
// brindle still read the file.
TEST(HermesSetDefault, AKeyTooLongForTheShortFormStillReadsAfterTheEdit) {
    Sandbox box;
    const auto file = box.home() / ".hermes" / "config.yaml";
    std::filesystem::create_directories(file.parent_path());
    // 1100 characters are safely over the limit of 1,024.
    const std::string model(1100, 'm');
    // The `? key` and `: value` lines are YAML's explicit key form, which has no such length
    // limit, so the starting file is valid.
    write_file(file, "model:\n  provider: other\n  default: x\ncustom_providers:\n- name: p1\n"
                     "  base_url: http://127.0.0.1:9/v1\n  api_key: sk-test-123456789\n  models:\n    ? " +
                         model + "\n    : {context_length: 8}\n");
    ASSERT_EQ(box.run({"--app", "hermes", "provider", "list"}).status.code, 0);
    auto set = box.run({"--app", "hermes", "provider", "set-default", "p1"});
    ASSERT_EQ(set.status.code, 0) << set.err;
    const std::string live = read_file(file);
    // Parsing the result is the real check: a text search would find the name even if its key were
    // written in a form no parser accepts.
    auto doc = brindle::yaml_section::parse(live);
    ASSERT_TRUE(doc) << doc.error() << "\n" << live;
    const brindle::json::Value* providers = doc->find("custom_providers");
    // The array must hold an entry before the first one is read below.
    ASSERT_TRUE(providers && providers->is_array() && !providers->as_array().empty()) << live;
    const brindle::json::Value* models = providers->as_array()[0].find("models");
    ASSERT_TRUE(models && models->find(model)) << live;
    EXPECT_EQ(brindle::json::to_string(*models->find(model)), R"({"context_length":8})");
    // The default provider was "other", so this shows that the edit reached the file and the long
    // key was not merely left alone.
    EXPECT_EQ(brindle::json::to_string(*doc->find("model")->find("provider")), "\"p1\"");
}

} // namespace

// `provider current` prints its sections with the labels' own spacing, in
// both languages.
TEST_F(ProviderFixture, CurrentPrintsEachSectionWithItsLabels) {
    ASSERT_EQ(box.run({"provider", "switch", "alpha"}).status.code, 0);
    // Built in a loop because the character takes several bytes in UTF-8, and std::string's repeat
    // constructor takes a single char.
    const std::string heavy = [] {
        std::string s;
        for (int i = 0; i < 60; ++i) s += "═";
        return s;
    }();
    const std::string light = [] {
        std::string s;
        for (int i = 0; i < 60; ++i) s += "─";
        return s;
    }();
    struct Case {
        const char* language;
        std::string page;
    };
    // The pages are compared whole, so label padding and blank lines count too. Unlike the list,
    // this page shows the address with its trailing slash, and its title stays English in both
    // languages.
    const std::vector<Case> cases = {
        {"en", "Current Provider\n" + heavy +
                   "\n\nBasic Info\n\n"
                   "  ID:       alpha\n"
                   "  Name:     Name alpha\n"
                   "  App:     claude\n"
                   "\nAPI Configuration\n\n"
                   "  Base URL: https://a.example/\n"
                   "  API Key:  sk-secre...\n"
                   "\nModel Configuration\n\n"
                   "  Main Model:   default\n"
                   "  Haiku:    default\n"
                   "  Sonnet:   default\n"
                   "  Opus:     default\n\n" +
                   light + "\n\n"},
        {"zh", "Current Provider\n" + heavy +
                   "\n\n基本信息 / Basic Info\n\n"
                   "  ID:       alpha\n"
                   "  名称:     Name alpha\n"
                   "  应用:     claude\n"
                   "\nAPI 配置 / API Configuration\n\n"
                   "  Base URL: https://a.example/\n"
                   "  API Key:  sk-secre...\n"
                   "\n模型配置 / Model Configuration\n\n"
                   "  主模型:   default\n"
                   "  Haiku:    default\n"
                   "  Sonnet:   default\n"
                   "  Opus:     default\n\n" +
                   light + "\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The language is stored by a run of its own, and the next run has to pick it up; alpha
        // stays the current provider through both cases.
        ASSERT_EQ(box.run({"settings", "language", c.language}).status.code, 0);
        const auto r = box.run({"provider", "current"});
        ASSERT_EQ(r.status.code, 0) << r.err;
        EXPECT_EQ(r.out, c.page);
    }
}
