/*
 * Writes single providers into the live config files of OpenClaw, OpenCode and Hermes below the
 * test home and checks that the rest of the file survives. The tests start from a hand-written
 * file, call write_provider_to_live or one of the Hermes and OpenClaw helpers, then read the
 * result back as raw text, through brindle's own readers or through PyYAML. The file on disk
 * carries the state from one step to the next, so later checks in a test depend on the writes
 * before them. The last tests cover the model section of Hermes and the default model of OpenClaw,
 * which point at a provider already listed.
 */
#include <gtest/gtest.h>

#include "console/tests/common/no_proxy.h"
#include "console/tests/common/pyyaml.h"
#include "json/reader.h"
#include "json/writer.h"
#include "database/database.h"
#include "hermes_config/hermes_config.h"
#include "openclaw_config/openclaw_config.h"
#include "services/provider/default_model.h"
#include "services/provider/live.h"
#include "console/tests/services_provider/provider_state.h"
#include "console/tests/services_provider/test_names.h"

namespace {
// Calls give the provider id first and its settings as JSON text second. The type is deduced from
// a single make_provider, so adding an overload of it would stop this line from compiling.
constexpr auto make = make_provider;
} // namespace

// Adds nothing to NoProxyHome. GoogleTest takes the suite name from the fixture class, so the
// empty subclass lets these tests be filtered as a group of their own.
class Additive : public NoProxyHome {};

TEST_F(Additive, OpenClawProviderGoesIntoModelsKeepingCommentsElsewhere) {
    // The text uses what JSON5 allows and JSON does not: comments, bare keys, single quotes and a
    // trailing comma. A write that parsed the file and printed it anew would lose them.
    write_file(home() / ".openclaw" / "openclaw.json",
               "// mine\n{\n  models: { mode: 'merge', providers: {} },\n  tools: { profile: 'full' }, // keep\n}\n");
    auto p =
        make("proxy", R"({"baseUrl":"https://x/v1","apiKey":"k","api":"openai-completions","models":[{"id":"m"}]})");
    ASSERT_TRUE(sp::write_provider_to_live(AppType::OpenClaw, p, sp::LiveConflictPolicy::fail()));
    // The whole file is compared, so a stray change anywhere fails the test. The one-line `models`
    // object is spread over several lines because an entry goes into it, and the new keys are
    // quoted, while the `tools` line with its comment stays byte for byte.
    EXPECT_EQ(
        read_file(home() / ".openclaw" / "openclaw.json"),
        // What was there keeps its spelling: the bare keys, 'merge'.
        "// mine\n{\n  models: {\n    mode: 'merge',\n    providers: {\n      \"proxy\": {\n"
        "        \"baseUrl\": \"https://x/v1\",\n        \"apiKey\": \"k\",\n        \"api\": \"openai-completions\",\n"
        "        \"models\": [\n          {\n            \"id\": \"m\"\n          }\n        ]\n      }\n    }\n  },\n"
        "  tools: { profile: 'full' }, // keep\n}\n");
    // Snake-case `base_url` with an empty `models` list is refused, while further down `apiKey`
    // alone is enough for a write to pass.
    auto legacy = sp::write_provider_to_live(AppType::OpenClaw, make("p", R"({"base_url":"u","models":[]})"),
                                             sp::LiveConflictPolicy::fail());
    ASSERT_FALSE(legacy);
    EXPECT_EQ(legacy.error().key(), "provider.openclaw.settings.invalid");
    EXPECT_TRUE(sp::write_provider_to_live(AppType::OpenClaw, make("p", R"({"apiKey":"only"})"),
                                           sp::LiveConflictPolicy::fail()));
}

TEST_F(Additive, AnOpenClawFileThatIsNoJson5IsRefusedAsTheRoundTripDocumentInEachLanguage) {
    // The object is never closed, so parsing fails before there is anything to write.
    write_file(home() / ".openclaw" / "openclaw.json", "{ models: ");
    auto r = sp::write_provider_to_live(AppType::OpenClaw,
                                        make("p", R"({"baseUrl":"https://x/v1","apiKey":"k","models":[{"id":"m"}]})"),
                                        sp::LiveConflictPolicy::fail());
    ASSERT_FALSE(r);
    // rfind with position 0 is a starts-with test. The parser's own detail follows the prefix and
    // is left open, so its wording may change without breaking this.
    EXPECT_EQ(r.error().to_english_string().rfind(
                  "Config error: Failed to parse OpenClaw config as round-trip JSON5 document: ", 0),
              0u)
        << r.error().to_english_string();
    EXPECT_EQ(r.error().to_string().rfind("配置错误: 无法将 OpenClaw 配置解析为可回写的 JSON5 文档: ", 0), 0u)
        << r.error().to_string();
    // A refused write must leave the user's text as it was, or the half-finished file could no
    // longer be repaired by hand.
    EXPECT_EQ(read_file(home() / ".openclaw" / "openclaw.json"), "{ models: ");
}

TEST_F(Additive, OpenCodeProviderIsAddedOrMergedBesideOthers) {
    write_file(home() / ".config" / "opencode" / "opencode.json",
               R"({"theme":"x","provider":{"a":{"npm":"@ai-sdk/openai","name":"A","options":{"baseURL":"u"}}}})");
    // The file lists only `a`, so this is the insert path; the second write below takes the path
    // for an entry that exists.
    ASSERT_TRUE(sp::write_provider_to_live(
        AppType::OpenCode, make("b", R"({"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"v"}})"),
        sp::LiveConflictPolicy::fail()));
    auto doc = *brindle::json::parse(read_file(home() / ".config" / "opencode" / "opencode.json"));
    EXPECT_EQ(doc.find("theme")->as_string(), "x");
    ASSERT_EQ(doc.find("provider")->as_object().size(), 2u);
    // Members keep their order in the file, so index 1 shows that the new entry was appended
    // behind `a`.
    EXPECT_EQ(doc.find("provider")->as_object().members()[1].first, "b");
    // Keys the provider owns but no longer names are taken out of the live entry.
    ASSERT_TRUE(sp::write_provider_to_live(AppType::OpenCode,
                                           make("a", R"({"npm":"@ai-sdk/openai","options":{"baseURL":"u"}})"),
                                           sp::LiveConflictPolicy::fail()));
    // The parsed document is a copy of the earlier text, so it has to be read again to show the
    // second write.
    doc = *brindle::json::parse(read_file(home() / ".config" / "opencode" / "opencode.json"));
    EXPECT_EQ(doc.find("provider")->find("a")->find("name"), nullptr);
    EXPECT_EQ(doc.find("provider")->find("a")->find("options")->find("baseURL")->as_string(), "u");
}

TEST_F(Additive, HermesProviderMergesIntoCustomProvidersAndOtherSectionsStay) {
    // Kept apart from the rest so that the check below can demand these lines, comment included,
    // unchanged at the start of the file.
    const std::string head = "# Hermes\nmodel:\n  default: old\n  provider: a\n";
    // Hermes has two sources of providers here: the `custom_providers` list, which brindle edits,
    // and the `providers` dict, which it only reads. Entry `a` carries both `baseUrl` and
    // `base_url` to show which of the two wins.
    write_file(home() / ".hermes" / "config.yaml",
               head + "custom_providers:\n- name: a\n  baseUrl: http://a\n  base_url: http://keep\n  api_key: "
                      "k\nproviders:\n  web:\n    name: fromweb\n    base_url: http://w\n");
    // The id " gpt " is trimmed and the empty id is dropped, so one model is left of the two.
    auto p = make("b", R"({"base_url":"http://b/v1","api_key":"kb","models":[{"id":" gpt "},{"id":""}]})");
    ASSERT_TRUE(sp::write_provider_to_live(AppType::Hermes, p, sp::LiveConflictPolicy::fail()));
    auto text = read_file(home() / ".hermes" / "config.yaml");
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    // In YAML the list of models becomes a mapping keyed by id, and `model` is derived from the
    // first id.
    EXPECT_NE(
        text.find(
            "  - base_url: http://b/v1\n    api_key: kb\n    models:\n      gpt: {}\n    name: b\n    model: gpt\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("providers:\n  web:\n    name: fromweb\n"), std::string::npos) << text;

    auto providers = brindle::hermes_config::read_custom_providers();
    ASSERT_TRUE(providers);
    // Two entries come from the list, `a` and the new `b`, and the third is `fromweb` from the
    // dict.
    ASSERT_EQ(providers->size(), 3u);
    EXPECT_EQ(providers->find("a")->find("base_url")->as_string(), "http://keep");
    // Reading turns the mapping back into a list of objects with an `id`, so callers see the shape
    // they passed in.
    EXPECT_EQ(providers->find("b")->find("models")->as_array()[0].find("id")->as_string(), "gpt");
    // The reader adds this key to tell which section an entry came from.
    EXPECT_EQ(providers->find("fromweb")->find("_br_source")->as_string(), "providers_dict");

    // Hermes' own providers cannot be edited or removed through brindle.
    auto edit = sp::write_provider_to_live(AppType::Hermes, make("fromweb", "{}"), sp::LiveConflictPolicy::fail());
    ASSERT_FALSE(edit);
    EXPECT_NE(edit.error().to_english_string().find("managed by the Hermes 'providers:' dict — please edit it"),
              std::string::npos);
    // Here the result itself is false, which means an error. The next line dereferences the result
    // first: removing an unknown name succeeds and reports false, as there was nothing to remove.
    EXPECT_FALSE(brindle::hermes_config::remove_custom_provider("fromweb"));
    EXPECT_FALSE(*brindle::hermes_config::remove_custom_provider("nobody"));

    // The section still names `a` and the model `old`; both are replaced, the default by the first
    // model id of the settings given here, not by what the file lists for `b`.
    ASSERT_TRUE(brindle::hermes_config::apply_provider_to_model_section(
        "b", *brindle::json::parse(R"({"models":[{"id":"gpt"}]})")));
    EXPECT_EQ(*brindle::hermes_config::read_live_settings(), "b");
    auto model = brindle::hermes_config::read_model_section();
    // Two layers are tested: the outer one says that reading worked, the inner one that there is a
    // model section at all.
    ASSERT_TRUE(model && *model);
    EXPECT_EQ((*model)->default_model, "gpt");
}

// Writing one Hermes provider leaves every other entry as Hermes read it (its
// camelCase keys, `api` and marker-like keys, YAML 1.1 booleans, octal numbers
// and dates included), whether the provider is new or already listed.
TEST_F(Additive, HermesUpsertLeavesEveryOtherEntryAsHermesReadIt) {
    const auto file = home() / ".hermes" / "config.yaml";
    // PyYAML follows YAML 1.1: `yes` and `On` are booleans, a bare date becomes a date object, 017
    // is octal for 15, and `1e3` stays a string because a float needs a dot. Printing any of these
    // in another spelling could change what Hermes reads.
    write_file(file, "custom_providers:\n"
                     "- name: a\n"
                     "  baseUrl: http://a\n"
                     "  base_url: http://keep\n"
                     "  apiKey: ka\n"
                     "  api: chat\n"
                     "  provider_key: pk\n"
                     "  models:\n"
                     "    m1:\n"
                     "    m2: {context_length: 017}\n"
                     "- name: c\n"
                     "  base_url: http://c\n"
                     "  stream: yes\n"
                     "  verify: On\n"
                     "  since: 2024-01-01\n"
                     "  ratio: 1e3\n");
    // The expression is evaluated with `d` as the loaded document, and its Python repr comes back
    // with a newline at the end, so types show in the text as well as values.
    const std::string a_before = test_common::pyyaml_read(file, "d['custom_providers'][0]");
    const std::string c_before = test_common::pyyaml_read(file, "d['custom_providers'][1]");
    // Makes sure that the sample really holds the types the test is about before anything is
    // written.
    ASSERT_EQ(c_before, "{'name': 'c', 'base_url': 'http://c', 'stream': True, 'verify': True, "
                        "'since': datetime.date(2024, 1, 1), 'ratio': '1e3'}\n");
    // Reads the file anew on every call, so a call after a write sees the new content. The mapping
    // is a temporary that lasts until the end of the full expression, which is why the text is
    // made inside it and no reference is returned.
    auto entry = [&](std::size_t i) {
        return brindle::json::to_string(
            brindle::hermes_config::read_config_mapping()->find("custom_providers")->as_array()[i]);
    };
    // Must be taken before the first write, as a baseline from brindle's own reader beside the one
    // from PyYAML.
    const std::string a_ours = entry(0), c_ours = entry(1);

    ASSERT_TRUE(sp::write_provider_to_live(AppType::Hermes, make("b", R"({"base_url":"http://b"})"),
                                           sp::LiveConflictPolicy::fail()));
    // The new provider lands at the end, so indexes 0 and 1 still mean `a` and `c`.
    EXPECT_EQ(test_common::pyyaml_read(file, "d['custom_providers'][0]"), a_before);
    EXPECT_EQ(test_common::pyyaml_read(file, "d['custom_providers'][1]"), c_before);
    EXPECT_EQ(test_common::pyyaml_read(file, "d['custom_providers'][2]['name']"), "'b'\n");
    EXPECT_EQ(entry(0), a_ours);
    EXPECT_EQ(entry(1), c_ours);

    // Changing c leaves a and b; c keeps what the change does not touch.
    const std::string b_before = test_common::pyyaml_read(file, "d['custom_providers'][2]");
    // JSON has no dates, and the booleans are passed as the strings "yes" and "On" too. Only
    // `base_url` really differs from what the file says.
    ASSERT_TRUE(sp::write_provider_to_live(
        AppType::Hermes, make("c", R"({"base_url":"http://c2","stream":"yes","verify":"On","since":"2024-01-01"})"),
        sp::LiveConflictPolicy::use_incoming()))
        << read_file(file);
    EXPECT_EQ(test_common::pyyaml_read(file, "d['custom_providers'][0]"), a_before);
    EXPECT_EQ(test_common::pyyaml_read(file, "d['custom_providers'][2]"), b_before);
    // The plain spelling in the file has to survive. Had the incoming strings been written with
    // quotes, PyYAML would give 'yes' and '2024-01-01' instead of True and a date.
    EXPECT_EQ(test_common::pyyaml_read(file, "[d['custom_providers'][1][k] for k in "
                                             "('base_url', 'stream', 'verify', 'since')]"),
              "['http://c2', True, True, datetime.date(2024, 1, 1)]\n")
        << read_file(file);
    EXPECT_EQ(entry(0), a_ours);
}

// A `models` list of plain ids is Hermes's own short form: a write keeps it as
// the user wrote it (a mapping of model settings has no place for the ids, and
// dropping the entries that are not objects would empty it), its first id is
// the provider's model and the default a switch sets.
TEST_F(Additive, HermesModelListOfPlainIdsIsKeptAsWritten) {
    const auto file = home() / ".hermes" / "config.yaml";
    write_file(file, "model:\n  provider: x\ncustom_providers:\n- name: a\n  models: [m1, m2]\n");
    auto live = brindle::hermes_config::read_custom_providers();
    ASSERT_TRUE(live);
    Provider a = make("a", "{}");
    // The settings are replaced by what the reader returned, so the write hands the file's own
    // content back to it. Reading and writing together must not change the short list.
    a.settings_config = *live->find("a");
    ASSERT_TRUE(sp::write_provider_to_live(AppType::Hermes, a, sp::LiveConflictPolicy::fail())) << read_file(file);
    // The ids stay a list; only the derived `model` is added behind the keys that were there.
    EXPECT_EQ(test_common::pyyaml_read(file, "d['custom_providers']"),
              "[{'name': 'a', 'models': ['m1', 'm2'], 'model': 'm1'}]\n")
        << read_file(file);
    ASSERT_TRUE(brindle::hermes_config::apply_provider_to_model_section("a", a.settings_config));
    EXPECT_EQ(test_common::pyyaml_read(file, "d['model']"), "{'default': 'm1', 'provider': 'a'}\n");

    // Plain ids among model objects become models without settings.
    ASSERT_TRUE(sp::write_provider_to_live(AppType::Hermes,
                                           make("b", R"({"models":[" m3 ",{"id":"m4","context_length":8}]})"),
                                           sp::LiveConflictPolicy::fail()));
    // One object in the list is enough to choose the mapping form. The id " m3 " is trimmed and
    // gets empty settings, while the `id` of m4 becomes its key and is not repeated in the value.
    EXPECT_EQ(test_common::pyyaml_read(file, "d['custom_providers'][1]"),
              "{'models': {'m3': {}, 'm4': {'context_length': 8}}, 'name': 'b', 'model': 'm3'}\n")
        << read_file(file);
    // A custom model section finds the provider by a plain id of its list.
    write_file(file, "model:\n  provider: custom\n  default: m2\ncustom_providers:\n- name: a\n  models: [m1, m2]\n");
    // No entry is called `custom`, so the match goes through the default model. It is the second
    // id of the list, which shows that the search looks past the first.
    EXPECT_EQ(*brindle::hermes_config::read_live_settings(), "a");
}

// An address of its own in the model section would receive the next
// provider's key: it follows the provider pointed at, or goes when that one
// names none; a section without one gets none.
TEST_F(Additive, HermesModelSectionAddressFollowsTheProviderItPointsAt) {
    // `section` is the YAML the file starts with and `settings` the JSON of the provider switched
    // to. An empty `base_url` means the section must have no such key afterwards.
    struct Case {
        const char* section;
        const char* settings;
        std::optional<std::string> base_url;
    };
    const Case cases[] = {
        {"model:\n  provider: a\n  base_url: http://a/v1\n", R"({"base_url":" http://b/v1 "})", "http://b/v1"},
        {"model:\n  provider: a\n  base_url: http://a/v1\n", R"({"models":[{"id":"m"}]})", std::nullopt},
        {"model:\n  provider: a\n", R"({"base_url":"http://b/v1"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        // Each case overwrites the file, so nothing carries over from the one before.
        write_file(home() / ".hermes" / "config.yaml", c.section);
        ASSERT_TRUE(brindle::hermes_config::apply_provider_to_model_section("b", *brindle::json::parse(c.settings)));
        auto model = brindle::hermes_config::read_model_section();
        ASSERT_TRUE(model && *model);
        EXPECT_EQ((*model)->provider, "b");
        // Optionals are compared, so an address that is present but empty would not pass for an
        // absent one.
        EXPECT_EQ((*model)->base_url, c.base_url);
    }
}

TEST_F(Additive, OpenClawDefaultModelNamesTheProviderAndItsOtherModelsAsFallbacks) {
    // The old primary belongs to another provider. `note` and `workspace` are there to show that
    // only the primary and the fallbacks are set.
    write_file(home() / ".openclaw" / "openclaw.json",
               "{\n  models: { providers: { p: { models: [{ id: 'a' }, { id: 'b' }, { id: 'c' }] } } },\n"
               "  agents: { defaults: { model: { primary: 'x/y', note: 1 }, workspace: '/w' } }, // keep\n}\n");
    auto db = brindle::database::Database::init_at(home() / ".brindle" / "brindle.db");
    ASSERT_TRUE(db);
    // The state gets an empty MultiAppConfig and nothing here stores `p` in the database, so its
    // models have to come from the live file.
    brindle::app_state::AppState state(*db, brindle::core::MultiAppConfig{}, no_proxy_here());
    auto r = sp::set_default_model(state, AppType::OpenClaw, "p", std::string("b"));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, "p/b");
    auto doc = brindle::openclaw_config::read_config_value();
    ASSERT_TRUE(doc);
    // With b chosen out of a, b and c, the fallbacks are the other two in their listed order, each
    // with the provider id in front.
    EXPECT_EQ(brindle::json::to_string(*doc->find("agents")),
              R"({"defaults":{"model":{"primary":"p/b","fallbacks":["p/a","p/c"],"note":1},"workspace":"/w"}})");
    EXPECT_NE(read_file(home() / ".openclaw" / "openclaw.json").find("// keep"), std::string::npos);
    // A model that `p` does not list is refused, so the default cannot point at nothing. The
    // Claude call fails on the kind of app instead, before a model matters.
    EXPECT_EQ(sp::set_default_model(state, AppType::OpenClaw, "p", std::string("zz")).error().key(),
              "provider.set_default_model.openclaw_model_missing");
    EXPECT_EQ(sp::set_default_model(state, AppType::Claude, "p", std::nullopt).error().key(),
              "provider.set_default_model.unsupported");
}
