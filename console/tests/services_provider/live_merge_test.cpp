#include <gtest/gtest.h>

#include <cmath>

#include "json/reader.h"
#include "json/writer.h"
#include "services/provider/live_holder.h"
#include "services/provider/live_merge.h"
#include "console/tests/common/json_text.h"

namespace lm = brindle::services::provider::live_merge;
using brindle::core::AppType;
using brindle::services::provider::LiveConflict;
using brindle::services::provider::LiveConflictPolicy;

namespace {} // namespace

TEST(LiveMerge, TwoWayMergeKeepsLiveOnlyKeysAndReportsConflicts) {
    auto merged =
        lm::merge_provider_into_live(AppType::Claude, "settings.json", J(R"({"a":1,"env":{"X":"1","Y":"2"}})"),
                                     J(R"({"env":{"X":"1","Z":"3"}})"), LiveConflictPolicy::fail());
    ASSERT_TRUE(merged);
    EXPECT_EQ(S(*merged), R"({"a":1,"env":{"X":"1","Y":"2","Z":"3"}})");

    auto live = J(R"({"env":{"X":"1"}})");
    auto in = J(R"({"env":{"X":"2"}})");
    auto failed = lm::merge_provider_into_live(AppType::Claude, "settings.json", live, in, LiveConflictPolicy::fail());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_english_string(),
              "Live configuration has conflicting local changes:\n- claude settings.json env.X (local: 1, brindle: 2)");
    EXPECT_EQ(failed.error().to_string(),
              "Live 配置存在本地冲突修改:\n- claude settings.json env.X（本地: 1，brindle: 2）");
    EXPECT_EQ(
        S(*lm::merge_provider_into_live(AppType::Claude, "settings.json", live, in, LiveConflictPolicy::keep_local())),
        S(live));
    EXPECT_EQ(S(*lm::merge_provider_into_live(AppType::Claude, "settings.json", live, in,
                                              LiveConflictPolicy::use_incoming())),
              S(in));
}

TEST(LiveMerge, ConflictShapes) {
    struct Case {
        const char* live;
        const char* incoming;
        const char* line;
    } cases[] = {
        {R"({"env":"s"})", R"({"env":{"A":"1"}})", "env (local: s, brindle: {\"A\":\"1\"})"},
        {R"([1])", R"({"a":1})", "<root> (local: [1], brindle: {\"a\":1})"},
        {R"({"l":[1,2]})", R"({"l":[1,2,3]})", "l (local: [1,2], brindle: [1,2,3])"},
        {R"({"n":1})", R"({"n":1.0})", "n (local: 1, brindle: 1.0)"},
        // Credentials never show in clear.
        {R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-local-secret-1"}})",
         R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-new-secret-22"}})",
         "env.ANTHROPIC_AUTH_TOKEN (local: sk-l****-1, brindle: sk-n****22)"},
    };
    for (const auto& c : cases) {
        auto r = lm::merge_provider_into_live(AppType::Claude, "settings.json", J(c.live), J(c.incoming),
                                              LiveConflictPolicy::fail());
        ASSERT_FALSE(r) << c.live;
        EXPECT_EQ(r.error().to_english_string(),
                  std::string("Live configuration has conflicting local changes:\n- claude settings.json ") + c.line);
    }
}

// A number the file holds as an infinity or NaN is said as such in a conflict
// (never as null), and the record's null for it is no conflict at all.
TEST(LiveMerge, InfinitiesAreShownAsTheyAreAndTheRecordsNullKeepsThem) {
    brindle::json::Value live = J(R"({"n":1,"m":2})");
    live.as_object().insert_or_assign("n", brindle::json::Value(-INFINITY));
    live.as_object().insert_or_assign("m", brindle::json::Value(NAN));
    auto r =
        lm::merge_provider_into_live(AppType::Hermes, "config.yaml", live, J(R"({"n":5})"), LiveConflictPolicy::fail());
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().to_english_string(),
        "Live configuration has conflicting local changes:\n- hermes config.yaml n (local: -Infinity, brindle: 5)");
    auto kept = lm::merge_provider_into_live(AppType::Hermes, "config.yaml", live, J(R"({"n":null,"m":null})"),
                                             LiveConflictPolicy::fail());
    ASSERT_TRUE(kept) << kept.error().to_string();
    EXPECT_EQ(kept->find("n")->as_f64(), -INFINITY);
    EXPECT_TRUE(std::isnan(kept->find("m")->as_f64()));
}

// In Hermes' YAML an empty value is null and an empty mapping is written as
// one: null and {} are the same there, and the live null stays. JSON files keep
// the two apart.
TEST(LiveMerge, HermesTakesNullAndAnEmptyObjectForTheSameValue) {
    const auto live = J(R"({"models":{"m1":null,"m2":{}},"base_url":"a"})");
    const auto in = J(R"({"models":{"m1":{},"m2":null},"base_url":"a"})");
    auto hermes = lm::merge_provider_into_live(AppType::Hermes, "config.yaml", live, in, LiveConflictPolicy::fail());
    ASSERT_TRUE(hermes.has_value()) << hermes.error().to_string();
    EXPECT_EQ(S(*hermes), S(live));
    auto changed =
        lm::merge_provider_into_live(AppType::Hermes, "config.yaml", J(R"({"models":{"m1":null}})"),
                                     J(R"({"models":{"m1":{"context_length":8}}})"), LiveConflictPolicy::fail());
    EXPECT_FALSE(changed.has_value()) << "a model with settings is a change";
    EXPECT_FALSE(lm::merge_provider_into_live(AppType::Claude, "settings.json", live, in, LiveConflictPolicy::fail())
                     .has_value());
}

TEST(LiveMerge, RecordConflictListsEverythingAndChangesNothing) {
    auto list = std::make_shared<std::vector<LiveConflict>>();
    auto policy = LiveConflictPolicy::ask_with(lm::record_conflict(list));
    auto live = J(R"({"a":1,"b":{"c":2},"d":3})");
    auto r =
        lm::merge_provider_into_live(AppType::Gemini, "settings.json", live, J(R"({"a":2,"b":{"c":3},"d":3})"), policy);
    ASSERT_TRUE(r);
    EXPECT_EQ(S(*r), S(live));
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].field, "b.c");
    auto erroring = LiveConflictPolicy::ask_with([](const LiveConflict&) -> brindle::error::Result<bool> {
        return std::unexpected(brindle::core::CoreError::message("stop"));
    });
    EXPECT_EQ(lm::merge_provider_into_live(AppType::Gemini, "x", live, J(R"({"a":2})"), erroring).error().to_string(),
              "stop");
}

TEST(LiveMerge, ThreeWayMergeRespectsLocalEditsAndRemovals) {
    struct Case {
        const char* base;
        const char* live;
        const char* incoming;
        const char* result; // nullptr: conflict
    } cases[] = {
        {R"({"m":"a"})", R"({"m":"b"})", R"({"m":"a"})", R"({"m":"b"})"},
        {R"({"m":"a"})", R"({"m":"a"})", R"({"m":"c"})", R"({"m":"c"})"},
        {R"({"m":"a"})", R"({"m":"b"})", R"({"m":"c"})", nullptr},
        {R"({"k":1,"m":2,"z":3})", R"({"k":1,"m":2,"z":3,"w":4})", R"({"m":2,"z":3})", R"({"w":4,"m":2,"z":3})"},
        {R"({"k":1})", R"({})", R"({"k":2})", nullptr},
    };
    for (const auto& c : cases) {
        auto live = J(c.live);
        auto base = J(c.base);
        std::vector<LiveConflict> found;
        ASSERT_TRUE(lm::merge_json_node_with_base(live, &base, J(c.incoming), "", "opencode.json provider.p",
                                                  LiveConflictPolicy::fail(), found));
        if (c.result) {
            EXPECT_TRUE(found.empty()) << c.live;
            EXPECT_EQ(S(live), c.result);
        } else {
            ASSERT_EQ(found.size(), 1u) << c.live;
            EXPECT_EQ(found[0].app, AppType::OpenCode);
        }
    }
}

// Codex's config.toml over the file of the provider it replaces: what is still
// as that provider left it takes the new value without a question, its own
// tables leave with it, the user's keys and comments stay, and only a value
// edited by hand is a conflict.
TEST(LiveMerge, CodexThreeWayMergeOverTheReplacedProvider) {
    const std::string old_provider =
        "model = \"a\"\nmodel_provider = \"old\"\n\n[model_providers.old]\nbase_url = \"https://old\"\n";
    const struct Case {
        std::string live;
        std::string incoming;
        std::vector<std::string> holds, lacks; // empty holds: a conflict
    } cases[] = {
        {"# mine\n" + old_provider + "\n[mcp_servers.x]\ncommand = \"x\" # keep\n",
         "model = \"c\"\nmodel_provider = \"new\"\n\n[model_providers.new]\nbase_url = \"https://new\"\n",
         {"# mine\n", "model = \"c\"", "model_provider = \"new\"", "[model_providers.new]", "command = \"x\" # keep"},
         {"\"a\"", "old"}},
        {old_provider, "model = \"c\"\n", {"model = \"c\""}, {"old"}},
        {"model = \"hand\"\nmodel_provider = \"old\"\n\n[model_providers.old]\nbase_url = \"https://old\"\n",
         "model = \"c\"\n",
         {},
         {}},
    };
    const auto owned = brindle::services::provider::provider_owned_paths(AppType::Codex);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.live);
        auto merged = lm::merge_toml_over_base("config.toml", c.live, &old_provider, c.incoming, owned,
                                               LiveConflictPolicy::fail());
        if (c.holds.empty()) {
            ASSERT_FALSE(merged);
            EXPECT_NE(
                merged.error().to_english_string().find("codex config.toml model (local: \"hand\", brindle: \"c\")"),
                std::string::npos)
                << merged.error().to_string();
            continue;
        }
        ASSERT_TRUE(merged) << merged.error().to_string();
        for (const auto& h : c.holds) EXPECT_NE(merged->find(h), std::string::npos) << h << "\n" << *merged;
        for (const auto& l : c.lacks) EXPECT_EQ(merged->find(l), std::string::npos) << l << "\n" << *merged;
    }
}

TEST(LiveMerge, TomlMergeKeepsCommentsAndAddsTables) {
    std::string live = "# mine\nmodel = \"a\"\n\n[mcp_servers.x]\ncommand = \"x\"\n";
    auto fail = lm::merge_toml_into_live("config.toml", live, "model = \"b\"\n", LiveConflictPolicy::fail());
    ASSERT_FALSE(fail);
    EXPECT_EQ(
        fail.error().to_english_string(),
        "Live configuration has conflicting local changes:\n- codex config.toml model (local: \"a\", brindle: \"b\")");
    auto use = lm::merge_toml_into_live(
        "config.toml", live, "model = \"b\"\nmodel_provider = \"p\"\n\n[model_providers.p]\nbase_url = \"u\"\n",
        LiveConflictPolicy::use_incoming());
    ASSERT_TRUE(use);
    EXPECT_EQ(*use, "# mine\nmodel = \"b\"\nmodel_provider = \"p\"\n\n[mcp_servers.x]\ncommand = "
                    "\"x\"\n\n[model_providers.p]\nbase_url = \"u\"\n");
    auto bad = lm::merge_toml_into_live("config.toml", "a = ", "", LiveConflictPolicy::fail());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string().rfind("配置错误: TOML 解析错误（config.toml）: ", 0), 0u);
}
