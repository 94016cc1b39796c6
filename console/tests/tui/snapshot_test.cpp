// The UI data snapshot loaded from a real brindle.db and real live files: the
// provider rows against the live configuration, the OpenClaw mirror, prompts,
// skills and the Config page data.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/tui/data/data.h"
#include "cli/tui/work/entity_data.h"
#include "database/dao/catalog.h"
#include "database/dao/providers.h"
#include "json5/document.h"
#include "openclaw_config/openclaw_config.h"
#include "opencode_config/opencode_config.h"
#include "services/prompt/prompt_service.h"
#include "services/provider/import.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "testing/temp_env.h"
#include "cli/startup/startup_services.h"
#include "console/tests/tui/held_table.h"

using namespace brindle;
namespace data = brindle::cli::tui::data;
namespace fs = std::filesystem;
using testing_support::write_file;

namespace {

// A failed parse is recorded as a non-fatal failure and gives a default value, so the caller runs
// on and the offending text appears in the log. The text is read as JSON5, which is why the tests
// can leave keys unquoted.
json::Value parse(const std::string& text) {
    auto v = json5::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// GoogleTest builds a new fixture object for each test, so the temporary home, the environment and
// the opened state are not carried from one test to the next. Device settings outlive the object
// and are therefore reset on both sides of a test.
class Snapshot : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment is arranged before open_state runs, so that the state is opened under
        // the temporary home. CODEX_HOME is unset so that a value from the machine running the
        // tests cannot redirect the Codex paths.
        env_.set("BRINDLE_CONFIG_DIR", (home_.home() / ".brindle").string());
        env_.set("CODEX_HOME", std::nullopt);
        device_settings::reset_for_tests();
        auto s = brindle::cli::startup::open_state();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test dereferences a
        // null state_. TearDown still runs.
        ASSERT_TRUE(s) << s.error().to_string();
        state_ = *s;
    }
    void TearDown() override { device_settings::reset_for_tests(); }

    // Stores a provider and reloads the state's configuration from the database.
    void store(core::AppType app, core::Provider p) {
        // These assertions end this helper, not the test that called it. The row is written first
        // and the configuration reloaded second; in the other order the state in memory would
        // still lack the new provider.
        ASSERT_TRUE(database::dao::providers::save_provider(*state_->db, core::app_id(app), p));
        ASSERT_TRUE(state_->reload_from_db());
    }
    // An empty name falls back to the id. The function is static, so a lambda that captures
    // nothing can call it, as the row order test does.
    static core::Provider provider(std::string id, std::string settings, std::string name = {}) {
        core::Provider p;
        p.id = id;
        p.name = name.empty() ? id : name;
        p.settings_config = parse(settings);
        return p;
    }
    // Asks the database directly instead of a snapshot, so a test can tell a row that was really
    // stored from one that is merely listed.
    std::vector<std::string> stored_ids(core::AppType app) {
        std::vector<std::string> out;
        auto all = database::dao::providers::get_all_providers(*state_->db, core::app_id(app));
        EXPECT_TRUE(all);
        if (all)
            for (const auto& [id, p] : *all) out.push_back(id);
        return out;
    }
    // A failed load is recorded and then gives an empty snapshot, so a test that needs a certain
    // row should assert that it is there before using it. With read_only false, loading OpenClaw
    // may also write live providers into the store.
    data::ProvidersSnapshot load(core::AppType app, bool read_only) {
        auto snap = data::load_providers_snapshot(*state_, app, read_only);
        EXPECT_TRUE(snap) << (snap ? "" : snap.error().to_string());
        return snap ? *snap : data::ProvidersSnapshot{};
    }
    // The pointer refers into the rows of the snapshot passed in, so that snapshot must stay alive
    // and unchanged while the pointer is used. An id without a row gives null.
    static const data::ProviderRow* row(const data::ProvidersSnapshot& s, const std::string& id) {
        for (const auto& r : s.rows)
            if (r.id == id) return &r;
        return nullptr;
    }
    // Keeps the order of the rows, so comparing the result with a list checks the order as well as
    // the content.
    static std::vector<std::string> ids(const data::ProvidersSnapshot& s) {
        std::vector<std::string> out;
        for (const auto& r : s.rows) out.push_back(r.id);
        return out;
    }
    void write_openclaw(const std::string& text) { write_file(openclaw_config::get_config_path(), text); }

    // Members are destroyed in reverse order: the fixture lets go of the state first, then the
    // environment is restored, and the temporary home goes last.
    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
    app_state::AppStatePtr state_;
};

// Serves both as the stored settings of a provider and, spliced in as text, as an entry of the
// live OpenClaw file. It must therefore remain one complete object that can stand after a key.
const char* kAlpha = R"({baseUrl: "https://alpha.example/v1", apiKey: "sk-a", models: [{id: "m1"}]})";

} // namespace

TEST(SnapshotProviderFunctions, BaseUrlPrimaryModelAndDictionaryProviders) {
    // A value that is not a string, such as the number 5, counts as no address. Where two keys are
    // present the order decides: GEMINI_BASE_URL comes before BASE_URL, and baseUrl before
    // endpoint for Hermes.
    struct UrlCase {
        core::AppType app;
        const char* settings;
        std::optional<std::string> want;
    } urls[] = {
        {core::AppType::Claude, R"({"env":{"ANTHROPIC_BASE_URL":"https://c"}})", "https://c"},
        {core::AppType::Claude, R"({"env":{"ANTHROPIC_BASE_URL":5}})", std::nullopt},
        // The Codex address as its config reader sees it: top level first,
        // then the active provider's table; blank counts as absent.
        {core::AppType::Codex,
         R"({"config":"model_provider = \"x\"\r\n[model_providers.x]\r\n  base_url = \"https://quoted/v1\"\r\n"})",
         "https://quoted/v1"},
        {core::AppType::Codex,
         R"({"config":"base_url = \"https://top\"\nmodel_provider = \"x\"\n[model_providers.x]\nbase_url = \"https://in\"\n"})",
         "https://top"},
        {core::AppType::Codex,
         R"({"config":"base_url = \" \"\nmodel_provider = \"x\"\n[model_providers.x]\nbase_url = \"https://in\"\n"})",
         "https://in"},
        {core::AppType::Codex, R"({"config":"[model_providers.x]\nbase_url = \"https://not-active\"\n"})",
         std::nullopt},
        {core::AppType::Codex, R"({"config":"model = \"gpt\"\n"})", std::nullopt},
        {core::AppType::Gemini, R"({"env":{"GEMINI_BASE_URL":"https://g2","BASE_URL":"https://g3"}})", "https://g2"},
        {core::AppType::Gemini, R"({"env":{"BASE_URL":"https://g3"}})", "https://g3"},
        {core::AppType::OpenCode, R"({"options":{"baseURL":"https://o"}})", "https://o"},
        {core::AppType::Hermes, R"({"baseUrl":"https://h2","endpoint":"https://h4"})", "https://h2"},
        {core::AppType::Hermes, R"({"endpoint":"https://h4"})", "https://h4"},
        {core::AppType::OpenClaw, R"({"baseUrl":"https://oc"})", "https://oc"},
    };
    for (const auto& c : urls) EXPECT_EQ(data::provider_base_url(parse(c.settings), c.app), c.want) << c.settings;

    // Hermes skips a blank model and goes on to models, taking the first key of an object or the
    // first id of an array, but it returns " m " untrimmed. OpenClaw differs: an empty id comes
    // back as an empty string rather than as nothing, and an array entry that is a plain string
    // yields nothing. Claude yields nothing even with a model key.
    struct ModelCase {
        core::AppType app;
        const char* settings;
        std::optional<std::string> want;
    } models[] = {
        {core::AppType::Hermes, R"({"model":" m "})", " m "},
        {core::AppType::Hermes, R"({"model":"  ","models":{"k1":{},"k2":{}}})", "k1"},
        {core::AppType::Hermes, R"({"models":[{"id":"first"},{"id":"second"}]})", "first"},
        {core::AppType::Hermes, R"({"models":[{"id":"  "}]})", std::nullopt},
        {core::AppType::OpenClaw, R"({"models":[{"id":""}]})", ""},
        {core::AppType::OpenClaw, R"({"models":["m"]})", std::nullopt},
        {core::AppType::Claude, R"({"model":"m"})", std::nullopt},
    };
    for (const auto& c : models)
        EXPECT_EQ(data::provider_primary_model(parse(c.settings), c.app), c.want) << c.settings;
    // An OpenClaw live entry wins over the stored settings.
    const json::Value live = parse(R"({"models":[{"id":"live"}]})");
    // The third argument is the provider's live entry. With "stored" in the settings and "live" in
    // the entry, the answer shows which of the two was read.
    EXPECT_EQ(data::provider_primary_model(parse(R"({"models":[{"id":"stored"}]})"), core::AppType::OpenClaw, &live),
              "live");

    // Two conditions must hold together: the app is Hermes and the marker is exactly the string
    // "providers_dict". The value true does not count, and neither does the right marker under
    // OpenCode.
    struct DictCase {
        core::AppType app;
        const char* settings;
        bool want;
    } dicts[] = {
        {core::AppType::Hermes, R"({"_br_source":"providers_dict"})", true},
        {core::AppType::Hermes, R"({"_br_source":"custom_providers"})", false},
        {core::AppType::Hermes, R"({"_br_source":true})", false},
        {core::AppType::Hermes, R"({})", false},
        {core::AppType::OpenCode, R"({"_br_source":"providers_dict"})", false},
    };
    for (const auto& c : dicts) {
        data::ProviderRow r;
        r.provider.settings_config = parse(c.settings);
        EXPECT_EQ(data::is_hermes_dict_provider(c.app, r), c.want) << c.settings;
    }
}

TEST_F(Snapshot, OpenClawLiveProvidersAreMirroredIntoTheStoreOnce) {
    // The provider exists in the live file alone; nothing is stored beforehand, so the row found
    // in the database later can only come from the load.
    write_openclaw(std::string("{models: {providers: {alpha: ") + kAlpha + "}}}");
    auto snap = load(core::AppType::OpenClaw, false);
    ASSERT_NE(row(snap, "alpha"), nullptr);
    EXPECT_TRUE(row(snap, "alpha")->is_saved);
    EXPECT_TRUE(row(snap, "alpha")->in_config);
    EXPECT_EQ(stored_ids(core::AppType::OpenClaw), std::vector<std::string>{"alpha"});
    auto stored = database::dao::providers::get_provider_by_id(*state_->db, "alpha", "openclaw");
    // Two checks in one: the query succeeded, and it found a row.
    ASSERT_TRUE(stored && *stored);
    // The live entry carries no name, so the id stands in for it.
    EXPECT_EQ((*stored)->name, "alpha");
    EXPECT_EQ(data::first_model_id((*stored)->settings_config), "m1");
    // Nothing has changed since: the second mirror counts no change.
    auto again = services::provider::live::mirror_openclaw_live_providers(*state_);
    ASSERT_TRUE(again);
    // The count is of providers changed, not of providers seen: alpha is still in the file, yet
    // the result is 0. Loading again therefore does not rewrite rows that already match.
    EXPECT_EQ(*again, 0u);
}

TEST_F(Snapshot, OpenClawReadOnlyListsLiveOnlyProvidersUnsavedAndWritesNothing) {
    store(core::AppType::OpenClaw, provider("zeta", kAlpha));
    write_openclaw(std::string("{models: {providers: {alpha: ") + kAlpha + ", zeta: " + kAlpha + "}}}");
    auto snap = load(core::AppType::OpenClaw, true);
    // The stored zeta comes before the live-only alpha, although alpha is first both in the file
    // and in the alphabet.
    EXPECT_EQ(ids(snap), (std::vector<std::string>{"zeta", "alpha"}));
    EXPECT_TRUE(row(snap, "zeta")->is_saved);
    EXPECT_FALSE(row(snap, "alpha")->is_saved);
    EXPECT_TRUE(row(snap, "alpha")->in_config);
    // There is no stored row to take the address from, so it comes from the live entry.
    EXPECT_EQ(row(snap, "alpha")->base_url, "https://alpha.example/v1");
    // After the load the store still holds zeta alone; a load with read_only false would have
    // added alpha.
    EXPECT_EQ(stored_ids(core::AppType::OpenClaw), std::vector<std::string>{"zeta"});
    // The live ids cover what the file holds, whether or not a provider is stored.
    EXPECT_EQ(snap.live_ids, (std::set<std::string>{"alpha", "zeta"}));
}

TEST_F(Snapshot, OpenClawRowsFollowTheLiveFile) {
    // The three stored providers share the same settings, so an address other than the one in
    // kAlpha must have come from the live file.
    core::Provider beta = provider("beta", kAlpha);
    core::Provider gamma = provider("gamma", kAlpha);
    core::Provider site = provider("site", kAlpha, "My Site");
    // The website and the separate display name are details that the live file does not hold; they
    // are what the mirror has to leave alone.
    site.website_url = "https://example.com";
    store(core::AppType::OpenClaw, beta);
    store(core::AppType::OpenClaw, gamma);
    store(core::AppType::OpenClaw, site);
    write_openclaw(R"({
      models: {providers: {
        beta: {baseUrl: "https://b", models: [{id: "  "}]},
        site: {baseUrl: "https://site.example", models: [{id: "s1"}]},
        alpha: {baseUrl: "https://a", models: [{id: "m1"}]},
        delta: {baseUrl: "https://d", models: [{id: "m2"}]},
      }},
      agents: {defaults: {model: {primary: "alpha/m1", fallbacks: ["delta/m2", "alpha/m3", "bare"]}}},
    })");
    auto snap = load(core::AppType::OpenClaw, false);
    // beta's live entry has a blank model id: not mirrored and not listed;
    // gamma is not in the file at all and stays, outside the configuration.
    EXPECT_EQ(row(snap, "beta"), nullptr);
    ASSERT_NE(row(snap, "gamma"), nullptr);
    EXPECT_FALSE(row(snap, "gamma")->in_config);
    // A provider with its own details keeps its name; its settings follow the file.
    ASSERT_NE(row(snap, "site"), nullptr);
    EXPECT_EQ(row(snap, "site")->name, "My Site");
    EXPECT_EQ(row(snap, "site")->base_url, "https://site.example");
    // The default model of each provider is its first reference in agents.defaults.model.
    ASSERT_NE(row(snap, "alpha"), nullptr);
    ASSERT_NE(row(snap, "delta"), nullptr);
    // alpha is referenced twice, as alpha/m1 in primary and as alpha/m3 in the fallbacks; the
    // first reference wins, giving m1. The entry "bare" has no slash and so names no provider.
    EXPECT_EQ(row(snap, "alpha")->default_model, "m1");
    EXPECT_EQ(row(snap, "delta")->default_model, "m2");
    EXPECT_TRUE(row(snap, "alpha")->is_default);
    // Having a default model and being the default are separate: delta has m2 from the fallbacks,
    // but the flag goes to the provider named in primary.
    EXPECT_FALSE(row(snap, "delta")->is_default);
    EXPECT_FALSE(row(snap, "site")->default_model.has_value());
    // OpenClaw has no single current provider here, even though a default model is set.
    EXPECT_TRUE(snap.current_id.empty());
}

TEST_F(Snapshot, RowsAreInSortIndexThenCreationOrder) {
    auto with = [](std::string id, std::optional<std::size_t> index, std::optional<std::int64_t> created) {
        core::Provider p = provider(std::move(id), R"({"env":{}})");
        p.sort_index = index;
        p.created_at = created;
        return p;
    };
    // The providers are stored in a scrambled order, so the expected list cannot come about from
    // insertion order alone.
    store(core::AppType::Claude, with("two", 2, std::nullopt));
    store(core::AppType::Claude, with("late", std::nullopt, 5));
    store(core::AppType::Claude, with("one", 1, std::nullopt));
    store(core::AppType::Claude, with("undated", std::nullopt, std::nullopt));
    auto snap = load(core::AppType::Claude, true);
    // Rows with a sort index come first, 1 before 2. The rest follow by creation time, where a
    // missing time sorts before 5, so "undated" precedes "late".
    EXPECT_EQ(ids(snap), (std::vector<std::string>{"one", "two", "undated", "late"}));
    // For Claude a row counts as in the configuration without any entry in a live file, which is
    // why the set of live ids can be empty at the same time.
    for (const auto& r : snap.rows) EXPECT_TRUE(r.in_config) << r.id;
    EXPECT_TRUE(snap.live_ids.empty());
}

TEST_F(Snapshot, ReadOnlyCurrentProviderFallsBackToTheDatabaseAndLeavesTheSetting) {
    store(core::AppType::Claude, provider("kept", R"({"env":{}})"));
    ASSERT_TRUE(database::dao::providers::set_current_provider(*state_->db, "claude", "kept"));
    // The device setting names an id that was never stored, while the database marks "kept" as
    // current. The two disagree on purpose, so the result shows which one the load settles on.
    ASSERT_TRUE(device_settings::set_current_provider(core::AppType::Claude, std::string("deleted")));
    auto snap = load(core::AppType::Claude, true);
    EXPECT_EQ(snap.current_id, "kept");
    EXPECT_TRUE(row(snap, "kept")->is_current);
    // The stale setting survives, because a read-only load must not repair what it finds.
    EXPECT_EQ(device_settings::get_current_provider(core::AppType::Claude), std::optional<std::string>("deleted"));
}

TEST_F(Snapshot, OpenCodeRowsAreInConfigWhenOpencodeJsonHoldsThem) {
    store(core::AppType::OpenCode, provider("saved", R"({"options":{"baseURL":"https://s"}})"));
    store(core::AppType::OpenCode, provider("both", R"({"options":{"baseURL":"https://b"}})"));
    // The three ids cover the combinations: "saved" is in the store alone, "live-only" in the file
    // alone, and "both" in each of them.
    write_file(opencode_config::get_config_path(), R"({"provider":{"both":{},"live-only":{}}})");
    auto d = data::UiData::load_app_part(*state_, core::AppType::OpenCode, true);
    ASSERT_TRUE(d) << d.error().to_string();
    // The app part is repacked as a providers snapshot so that row() can search it. The
    // initialisers are positional and must follow the order in which the members are declared.
    const data::ProvidersSnapshot snap{d->current_id.value_or(""), d->providers, d->live_ids};
    EXPECT_FALSE(row(snap, "saved")->in_config);
    EXPECT_TRUE(row(snap, "both")->in_config);
    // The live entry of "both" is an empty object, so this address can only come from the stored
    // settings.
    EXPECT_EQ(row(snap, "both")->base_url, "https://b");
    // The taken ids are the union of stored and live ids; "live-only" is included although it has
    // no stored provider.
    EXPECT_EQ(data::collect_taken_ids(*d), (std::set<std::string>{"both", "live-only", "saved"}));
}

TEST_F(Snapshot, PromptImportCandidateAndOrder) {
    const fs::path claude_md = home_.home() / ".claude" / "CLAUDE.md";
    struct Case {
        const char* name;
        std::optional<std::string> file;
        bool has_prompt;
        bool candidate;
    } cases[] = {
        {"no file", std::nullopt, false, false},
        {"only white space", std::string(" \n\t\n"), false, false},
        {"text and no prompt", std::string("# Rules\n"), false, true},
        {"text and a prompt", std::string("# Rules\n"), true, false},
    };
    // The cases share one database, and a prompt added by one remains for those after it. The case
    // with a prompt must therefore stay last.
    for (const auto& c : cases) {
        // Clears the file left by the previous case. Removing a file that does not exist is not an
        // error, so the first case needs no special treatment.
        fs::remove(claude_md);
        if (c.file) write_file(claude_md, *c.file);
        if (c.has_prompt) {
            ASSERT_TRUE(services::prompt::add_prompt(*state_, core::AppType::Claude, std::string("p"), "p",
                                                     std::nullopt, "body"));
        }
        auto snap = data::load_prompts_snapshot(*state_, core::AppType::Claude);
        ASSERT_TRUE(snap) << c.name;
        EXPECT_EQ(snap->import_candidate.has_value(), c.candidate) << c.name;
        if (c.candidate) {
            // The candidate holds the file's text unchanged, including the final newline; white
            // space matters only in deciding whether there is a candidate at all.
            EXPECT_EQ(snap->import_candidate->content, *c.file);
            EXPECT_EQ(snap->import_candidate->path, claude_md.string());
        }
    }
}

TEST(SnapshotOrder, SkillsSortByLowerCasedName) {
    std::vector<core::InstalledSkill> skills(4);
    const char* names[] = {"gamma", "Beta", "alpha", "Ärger"};
    for (std::size_t i = 0; i < 4; ++i) skills[i].name = names[i];
    data::sort_skills_by_name(skills);
    std::vector<std::string> got;
    for (const auto& s : skills) got.push_back(s.name);
    // By raw bytes "Beta" would come first, since capitals precede small letters in ASCII;
    // lower-casing puts it after "alpha". "Ärger" comes last because its first UTF-8 byte is
    // greater than any ASCII letter, so no language's alphabet is applied.
    EXPECT_EQ(got, (std::vector<std::string>{"alpha", "Beta", "gamma", "Ärger"}));
}

TEST_F(Snapshot, PromptsSortByCreationThenIdAndFeedThePages) {
    // Equal times sort by id; a prompt without a time counts as created at 0.
    const std::pair<const char*, std::optional<std::int64_t>> stored[] = {{"b", 10}, {"a", 10}, {"c", std::nullopt}};
    for (const auto& [id, at] : stored) {
        core::Prompt p;
        p.id = id;
        p.name = id;
        p.content = "x";
        p.created_at = at;
        // Saved straight through the database layer so that the test controls the creation time,
        // including leaving it out.
        ASSERT_TRUE(database::dao::prompts::save_prompt(*state_->db, "claude", p));
    }
    auto d = data::UiData::load_app_part(*state_, core::AppType::Claude, false);
    ASSERT_TRUE(d) << d.error().to_string();
    std::vector<std::string> order;
    for (const auto& [id, p] : d->prompts.rows) order.push_back(id);
    // c counts as 0 and leads; a and b tie at 10 and are ordered by id, although b was stored
    // first.
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_FALSE(d->prompts.import_candidate.has_value());

    // The pages take the snapshot's rows without reading the database again.
    cli::tui::navigation::App app(core::AppType::Claude, brindle::cli::tui::testing::test_table());
    // From here the pages depend on what was handed over in the snapshot, so the checks below look
    // at the copy of the entities kept for this app.
    cli::tui::work::entities::take_snapshot(app, *d);
    const auto& ent = cli::tui::work::entities::of(app);
    ASSERT_EQ(ent.prompts.size(), 3u);
    EXPECT_EQ(ent.prompts[0].id, "c");
    EXPECT_TRUE(ent.live_prompt_read);

    auto second = data::UiData::load_app_part(*state_, core::AppType::Claude, true);
    ASSERT_TRUE(second);
    // Nothing was stored between the two loads, yet their marks differ: the mark identifies a
    // load, not its content.
    EXPECT_NE(second->load_mark, d->load_mark);
}

TEST_F(Snapshot, ConfigSectionsOfEachApp) {
    auto claude = data::load_config_sections(*state_, core::AppType::Claude);
    ASSERT_TRUE(claude) << claude.error().to_string();
    // The OpenClaw sections are absent for another app, as opposed to present and empty.
    EXPECT_FALSE(claude->openclaw.has_value());
    EXPECT_FALSE(claude->openclaw_config_path.has_value());
    EXPECT_TRUE(claude->hermes.dir.empty());
    // The Hermes limits have their default values even though the Hermes directory is empty for
    // this app.
    EXPECT_EQ(claude->hermes.settings.memory_char_limit, 2200u);
    EXPECT_EQ(claude->hermes.settings.user_char_limit, 1375u);
    EXPECT_EQ(claude->db_path.filename(), "brindle.db");
    EXPECT_TRUE(claude->backups.empty());

    // A section of the wrong shape is a finding; the others still load.
    write_openclaw(R"({env: "not an object", tools: {profile: "coding"}, agents: {defaults: {workspace: "/w"}}})");
    fs::create_directories(openclaw_config::get_openclaw_dir() / "workspace");
    write_file(openclaw_config::get_openclaw_dir() / "workspace" / "AGENTS.md", "a");
    // The link points to a real file with content. A check that follows links would report SOUL.md
    // as present, so the result below depends on the link itself being noticed.
    fs::create_symlink(openclaw_config::get_openclaw_dir() / "workspace" / "AGENTS.md",
                       openclaw_config::get_openclaw_dir() / "workspace" / "SOUL.md");
    auto oc = data::load_config_sections(*state_, core::AppType::OpenClaw);
    ASSERT_TRUE(oc) << oc.error().to_string();
    ASSERT_TRUE(oc->openclaw.has_value());
    // The string given for env yields an empty section plus a warning that names the section,
    // while the load as a whole succeeds.
    EXPECT_TRUE(oc->openclaw->env.empty());
    ASSERT_FALSE(oc->openclaw->warnings.empty());
    EXPECT_EQ(oc->openclaw->warnings.back().code, "config_parse_failed");
    EXPECT_EQ(oc->openclaw->warnings.back().path, std::optional<std::string>("env"));
    EXPECT_TRUE(oc->openclaw->tools.has_value());
    EXPECT_TRUE(oc->openclaw->agents_defaults.has_value());
    // Copied into a map so that the files can be looked up by name, whatever their order in the
    // snapshot.
    std::map<std::string, bool> files(oc->openclaw_workspace.files.begin(), oc->openclaw_workspace.files.end());
    EXPECT_TRUE(files["AGENTS.md"]);
    EXPECT_FALSE(files["SOUL.md"]); // a link counts as absent

    auto hermes = data::load_config_sections(*state_, core::AppType::Hermes);
    ASSERT_TRUE(hermes) << hermes.error().to_string();
    EXPECT_EQ(hermes->hermes.dir.filename(), "memories");
}

TEST_F(Snapshot, AnUnreadableLiveFileLeavesTheRowsOutsideItAndSaysWhy) {
    store(core::AppType::OpenClaw, provider("kept", kAlpha));
    store(core::AppType::OpenCode, provider("saved", R"({"options":{}})"));
    write_openclaw("{ broken");
    write_file(opencode_config::get_config_path(), "{ not json");
    // Both modes are tried, because the one that may write is also the one that could damage the
    // store when it meets a file it cannot read.
    for (core::AppType app : {core::AppType::OpenClaw, core::AppType::OpenCode})
        for (bool read_only : {false, true}) {
            auto snap = data::load_providers_snapshot(*state_, app, read_only);
            // The load itself must succeed; the broken file is reported through live_error, so the
            // stored rows can still be shown.
            ASSERT_TRUE(snap) << core::app_id(app) << ": " << snap.error().to_string();
            // Exactly the stored row remains: nothing was taken from the broken file, and nothing
            // was dropped because the file could not be read.
            ASSERT_EQ(snap->rows.size(), 1u) << core::app_id(app);
            EXPECT_FALSE(snap->rows[0].in_config) << core::app_id(app);
            ASSERT_TRUE(snap->live_error.has_value()) << core::app_id(app);
            EXPECT_TRUE(snap->live_ids.empty());
        }
    // A tool whose file reads is not touched by the other's.
    auto claude = data::load_providers_snapshot(*state_, core::AppType::Claude, false);
    ASSERT_TRUE(claude);
    EXPECT_FALSE(claude->live_error.has_value());
}

// The app's cost multiplier as the proxy snapshot reads it: its row's value
// trimmed, "1" without a row, none when blank; no proxy runs, so nothing routes.
TEST_F(Snapshot, ProxySnapshotReadsTheAppsCostMultiplier) {
    auto set = [&](const std::string& sql) {
        // The guard is released when the lambda returns, so the database lock is not held while
        // the snapshot is loaded. The assertions end the lambda and not the test.
        auto guard = state_->db->lock();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(guard->conn().execute(sql));
    };
    auto snap = data::load_proxy_snapshot(core::AppType::Claude);
    ASSERT_TRUE(snap) << error::error_text(snap.error());
    EXPECT_EQ(snap->default_cost_multiplier, "1");
    EXPECT_FALSE(snap->route_provider);
    EXPECT_FALSE(snap->success_rate);
    // No proxy runs: its address is the one it would listen on, with no port.
    EXPECT_EQ(snap->address, snap->listen_address);
    set("UPDATE proxy_config SET default_cost_multiplier = ' 1.5 ' WHERE app_type = 'claude';");
    // The stored ' 1.5 ' comes back as "1.5". Each load reads the value afresh, so the update
    // shows without reloading the state.
    EXPECT_EQ(data::load_proxy_snapshot(core::AppType::Claude)->default_cost_multiplier, "1.5");
    set("UPDATE proxy_config SET default_cost_multiplier = '  ' WHERE app_type = 'claude';");
    // A blank value and a missing row are different cases: blank gives no multiplier, whereas the
    // deleted Gemini row below gives "1".
    EXPECT_FALSE(data::load_proxy_snapshot(core::AppType::Claude)->default_cost_multiplier);
    set("DELETE FROM proxy_config WHERE app_type = 'gemini';");
    auto gemini = data::load_proxy_snapshot(core::AppType::Gemini);
    ASSERT_TRUE(gemini);
    EXPECT_EQ(gemini->default_cost_multiplier, "1");
}
