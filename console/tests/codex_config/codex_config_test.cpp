/*
 * Checks how Codex's auth.json and config.toml are read, written and edited. The CodexLive tests
 * put real files in the fixture's .codex folder, call a reader or writer, then compare bytes,
 * permission bits or error keys, so they show what is left on disk after a failure as well as
 * after a success. The CodexConfigText tests touch no such files: they pass TOML text or JSON
 * values in and compare what comes back, often to the byte, because comments, key order and blank
 * lines in the user's config are part of the contract. Parsed results are dereferenced directly
 * where the input is known to be valid.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "codex_config/codex_config.h"
#include "json/reader.h"
#include "live_common/live_common.h"
#include "device_settings/settings.h"
#include "console/tests/common/live_home.h"
#include "testing/temp_env.h"

namespace cc = brindle::codex_config;
using brindle::json::Value;
using testing_support::read_file;
using testing_support::write_file;

namespace {

class CodexLive : public LiveHome {
protected:
    // Only builds the path and creates nothing. It is also the folder the code must fall back to
    // when CODEX_HOME cannot be used.
    std::filesystem::path codex() const { return home() / ".codex"; }
};

// Keeps the permission bits and drops the file type. The struct starts zeroed, so a failed stat
// gives 0, which matches none of the modes expected below.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST_F(CodexLive, CodexHomeIsUsedOnlyWhenItNamesAnExistingFolder) {
    // A value of blanks alone counts as unset.
    env_.set("CODEX_HOME", "   ");
    EXPECT_EQ(cc::get_codex_config_dir(), codex());
    env_.set("CODEX_HOME", (home_.home() / "missing").string());
    EXPECT_EQ(cc::get_codex_config_dir(), codex());
    // The folder has to exist before the lookup, otherwise this case would end in the fallback
    // like the one above.
    std::filesystem::create_directories(home_.home() / "ch");
    env_.set("CODEX_HOME", (home_.home() / "ch").string());
    EXPECT_EQ(cc::get_codex_config_path(), home_.home() / "ch" / "config.toml");
}

TEST_F(CodexLive, FailedConfigWriteRestoresAuthByteForByte) {
    // The uneven spacing and the line breaks are deliberate: auth.json that was parsed and
    // serialised again would hold the same data but fail the byte comparison.
    const std::string old_auth = "{\n  \"OPENAI_API_KEY\": \"sk-old\", \"tokens\": {\"a\": 1}\n}";
    const std::string old_config = "# mine\nmodel = \"a\"\n";
    write_file(codex() / "auth.json", old_auth);
    write_file(codex() / "config.toml", old_config);
    // Only the write of config.toml fails, so auth.json can already hold the new key when the
    // error comes and has to be rolled back.
    brindle::live_common::set_write_failure_for_tests([](const auto& p) { return p.filename() == "config.toml"; });
    auto st =
        cc::write_codex_live_atomic(Value::object({{"OPENAI_API_KEY", "sk-new"}}), std::string("model = \"b\"\n"));
    ASSERT_FALSE(st);
    EXPECT_EQ(read_file(codex() / "auth.json"), old_auth);
    EXPECT_EQ(read_file(codex() / "config.toml"), old_config);

    // Absent before: absent after.
    std::filesystem::remove(codex() / "auth.json");
    // The failure hook is still set, so this write fails as well. There are no old bytes to
    // restore this time, and a leftover auth.json would hold a key the user never had there.
    ASSERT_FALSE(cc::write_codex_live_atomic(Value::object({{"OPENAI_API_KEY", "k"}}), std::string("model = \"b\"\n")));
    EXPECT_FALSE(std::filesystem::exists(codex() / "auth.json"));
}

TEST_F(CodexLive, UnparseableConfigIsNeverWritten) {
    write_file(codex() / "config.toml", "model = \"keep\"\n");
    write_file(codex() / "auth.json", "{}");
    // The auth value is valid and only the TOML is broken. auth.json must still read {}
    // afterwards, so the text has to be checked before either file changes for good.
    auto st = cc::write_codex_live_atomic(Value::object({{"OPENAI_API_KEY", "k"}}), std::string("model = \n[[["));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().key(), "codex.toml_invalid");
    EXPECT_EQ(read_file(codex() / "auth.json"), "{}");
    // The writer that takes config text alone applies the same check and leaves the old file in
    // place.
    EXPECT_FALSE(cc::write_codex_config_text("x = = 1"));
    EXPECT_EQ(read_file(codex() / "config.toml"), "model = \"keep\"\n");
}

// auth.json holds an object: a value of another kind (null from settings that
// did not read, a text, a list) would sign Codex out. It is refused and both
// files stay as the user had them.
TEST_F(CodexLive, AnAuthThatIsNoObjectIsRefusedAndBothFilesStayWhole) {
    const std::string old_auth = "{\"OPENAI_API_KEY\": \"sk-user\"}";
    const std::string old_config = "# mine\nmodel = \"a\"\n";
    write_file(codex() / "auth.json", old_auth);
    write_file(codex() / "config.toml", old_config);
    // Each text is valid JSON, so the parse result can be dereferenced, and the TOML beside it is
    // valid too. That leaves the kind of the auth value as the one reason to refuse.
    for (const char* text : {"null", "5", "\"sk-text\"", "[1]"}) {
        auto st = cc::write_codex_live_atomic(*brindle::json::parse(text), std::string("model = \"b\"\n"));
        ASSERT_FALSE(st) << text;
        EXPECT_EQ(st.error().key(), "live.document.not_object") << text;
        EXPECT_EQ(read_file(codex() / "auth.json"), old_auth) << text;
        EXPECT_EQ(read_file(codex() / "config.toml"), old_config) << text;
    }
}

TEST_F(CodexLive, AuthFileKeepsItsPermissionsAndNewOnesArePrivate) {
    // Neither file exists yet, so this write creates auth.json and shows the mode a new one gets.
    ASSERT_TRUE(cc::write_codex_live_atomic(Value::object({{"OPENAI_API_KEY", "k"}}), std::string("model = \"m\"\n")));
    EXPECT_EQ(mode_of(codex() / "auth.json"), 0600u);
    ::chmod((codex() / "config.toml").c_str(), 0640);
    ::chmod((codex() / "auth.json").c_str(), 0400);
    // Mode 0400 has no owner write bit, so an ordinary user could not open auth.json for writing
    // in place. The update must succeed all the same and carry each file's own mode over.
    ASSERT_TRUE(cc::write_codex_live_atomic(Value::object({{"OPENAI_API_KEY", "k2"}}), std::string("model = \"n\"\n")));
    EXPECT_EQ(mode_of(codex() / "auth.json"), 0400u);
    EXPECT_EQ(mode_of(codex() / "config.toml"), 0640u);
}

TEST_F(CodexLive, LiveSettingsReadBackBothFilesOrReportMissing) {
    auto missing = cc::read_codex_live_settings();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().key(), "codex.live.missing");
    // auth.json alone is enough for a reading. The absent config.toml then comes back as empty
    // text, not as an error or a missing key.
    write_file(codex() / "auth.json", R"({"OPENAI_API_KEY":"k"})");
    auto only_auth = cc::read_codex_live_settings();
    ASSERT_TRUE(only_auth);
    EXPECT_EQ(only_auth->find("config")->as_string(), "");
    // A key without a value does not parse. The message must name config.toml so the user knows
    // which of the two files to mend.
    write_file(codex() / "config.toml", "model = ");
    auto bad = cc::read_codex_live_settings();
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().to_string().find("config.toml"), std::string::npos);
}

// Names are trimmed and lowercased, and spaces and hyphens become underscores one for one, so "
// Foo--Bar " gives foo__bar with both underscores kept. Underscores at the ends are dropped. When
// nothing usable remains, as with an empty name, "___" or non-ASCII text, the key is "custom".
TEST(CodexConfigText, ProviderKeysFromNames) {
    struct Case {
        const char* name;
        const char* key;
    } cases[] = {{"", "custom"},
                 {"___", "custom"},
                 {"\xE4\xB8\xAD\xE6\x96\x87", "custom"},
                 {"A-B", "a_b"},
                 {"_x_", "x"},
                 {"My Provider", "my_provider"},
                 {" Foo--Bar ", "foo__bar"}};
    for (const auto& c : cases) EXPECT_EQ(cc::provider_key_from_name(c.name), c.key) << c.name;
    // Reserved names are matched without regard to case or outer blanks, and a blank key is not
    // custom either. The match is on the whole name: openai2 merely starts with a reserved one and
    // is accepted.
    EXPECT_FALSE(cc::is_custom_provider_key("OpenAI"));
    EXPECT_FALSE(cc::is_custom_provider_key(" ollama-chat "));
    EXPECT_FALSE(cc::is_custom_provider_key("  "));
    EXPECT_TRUE(cc::is_custom_provider_key("openai2"));
}

TEST(CodexConfigText, FreshProviderTextEscapesAndReadsBack) {
    // The model holds a quote and the URL a backslash, the two characters that would break a TOML
    // basic string if they were pasted in unescaped.
    std::string text = cc::build_provider_config_text("p", "m\"x", "http://h/\\v1", "responses");
    EXPECT_EQ(text, "model_provider = \"p\"\nmodel = \"m\\\"x\"\nmodel_reasoning_effort = \"high\"\n"
                    "disable_response_storage = true\n\n[model_providers.p]\nname = \"p\"\nbase_url = "
                    "\"http://h/\\\\v1\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n");
    auto plain = brindle::toml_edit::parse_plain(text);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->find("model")->as_string(), "m\"x");
    // The doubled backslash in the text reads back as the single one that was passed in.
    EXPECT_EQ(cc::extract_base_url(text), "http://h/\\v1");
}

TEST(CodexConfigText, EffectiveBaseUrlPrefersTheTopLevelThenTheActiveProvider) {
    struct Case {
        const char* text;
        std::optional<std::string> effective, provider;
    };
    // The first row separates the two functions: effective_base_url gives "top", extract_base_url
    // gives the active provider's "inner". A blank top-level URL is passed over. Provider q has no
    // table, and p's URL is not borrowed for it. A number is not taken as a URL, and text that
    // does not parse gives no value instead of an error.
    const Case cases[] = {
        {"base_url = \"top\"\nmodel_provider = \"p\"\n[model_providers.p]\nbase_url = \"inner\"\n", "top", "inner"},
        {"base_url = \"  \"\nmodel_provider = \"p\"\n[model_providers.p]\nbase_url = \"inner\"\n", "inner", "inner"},
        {"model_provider = \"q\"\n[model_providers.p]\nbase_url = \"inner\"\n", std::nullopt, std::nullopt},
        {"\n  model_provider = \"p\"\n[model_providers.p]\nbase_url = 3\n", std::nullopt, std::nullopt},
        {"not toml [", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cc::effective_base_url(c.text), c.effective) << c.text;
        EXPECT_EQ(cc::extract_base_url(std::string_view(c.text)), c.provider) << c.text;
    }
    EXPECT_EQ(
        cc::active_provider_value("model_provider = \"p\"\n[model_providers.p]\nwire_api = \"chat\"\n", "wire_api"),
        "chat");
}

TEST(CodexConfigText, UpdatingTheProviderEntryKeepsTheRest) {
    std::string text = "# keep me\nmodel_provider = \"p\"\nmodel = \"old\"\n\n[model_providers.p]\nname = \"p\"  # "
                       "name\nenv_key = \"X\"\nbase_url = \"u\"\n";
    // An empty base URL removes base_url, and with the flag on env_key goes too while
    // requires_openai_auth is set. The comments and the name line must survive untouched.
    std::string out = cc::update_provider_in_config_text(text, "", "new", "chat", true, "");
    EXPECT_EQ(out, "# keep me\nmodel_provider = \"p\"\nmodel = \"new\"\n\n[model_providers.p]\nname = \"p\"  # "
                   "name\nwire_api = \"chat\"\nrequires_openai_auth = true\n");
    // With the flag off and a blank variable name, env_key falls back to OPENAI_API_KEY, replacing
    // X. The empty model removes the model line.
    std::string flag_off = cc::update_provider_in_config_text(text, "u2", "", "responses", false, " ");
    EXPECT_NE(flag_off.find("env_key = \"OPENAI_API_KEY\""), std::string::npos);
    // The search text includes the space and equals sign, so the model_provider line cannot match
    // it.
    EXPECT_EQ(flag_off.find("model = "), std::string::npos);
    // Text that does not parse is handed back unchanged, so a user's half-edited config is not
    // lost.
    EXPECT_EQ(cc::update_provider_in_config_text("not toml [", "u", "m", "w", true, ""), "not toml [");
}

TEST(CodexConfigText, RemovingProviderKeysTidiesBlankLines) {
    EXPECT_EQ(*cc::remove_provider_keys_from_config_text(
                  "model = \"m\"\nmodel_provider = \"p\"\n[model_providers.p]\nname = \"p\"\n"),
              "");
    // Three blank lines shrink to one, and the final newline is dropped.
    EXPECT_EQ(*cc::remove_provider_keys_from_config_text("model = \"m\"\na = 1\n\n\n\nb = 2\n"), "a = 1\n\nb = 2");
    auto bad = cc::remove_provider_keys_from_config_text("a = ");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().to_string().find("TOML 解析错误: "), std::string::npos);
}

TEST(CodexConfigText, PlaceholderIsInsertedOnceAndStrippedOnlyWhenExact) {
    auto first = cc::ensure_custom_model_provider("model = \"gpt\"\n");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "model = \"gpt\"\nmodel_provider = \"custom\"\n\n[model_providers.custom]\nname = \"OpenAI\"\n"
                      "requires_openai_auth = true\nsupports_websockets = true\nwire_api = \"responses\"\n");
    // Running it on its own output changes nothing, so callers may repeat it freely.
    EXPECT_EQ(*cc::ensure_custom_model_provider(*first), *first);

    Value settings = Value::object({{"config", Value(*first)}});
    // Stripping edits the settings value in place and undoes the insertion exactly, including the
    // blank line before the table.
    ASSERT_TRUE(cc::strip_placeholder_custom_provider(settings));
    EXPECT_EQ(settings.find("config")->as_string(), "model = \"gpt\"\n");

    // Text added at the end falls inside [model_providers.custom], the last table open. With a
    // fifth key the table is no longer the exact placeholder, so it counts as the user's own and
    // stays, and the call still succeeds.
    std::string fifth = *first + "extra = 1\n";
    Value user = Value::object({{"config", Value(fifth)}});
    ASSERT_TRUE(cc::strip_placeholder_custom_provider(user));
    EXPECT_EQ(user.find("config")->as_string(), fifth);

    // A second provider does not protect the placeholder: the custom table and the model_provider
    // line go, table b stays.
    std::string other =
        "model_provider = \"custom\"\n[model_providers.custom]\nname = \"OpenAI\"\nrequires_openai_auth = "
        "true\nsupports_websockets = true\nwire_api = \"responses\"\n[model_providers.b]\nname = \"b\"\n";
    Value keep = Value::object({{"config", Value(other)}});
    ASSERT_TRUE(cc::strip_placeholder_custom_provider(keep));
    EXPECT_EQ(keep.find("config")->as_string(), "[model_providers.b]\nname = \"b\"\n");

    EXPECT_FALSE(cc::ensure_custom_model_provider("x = "));
}

TEST(CodexConfigText, BearerTokensArePlacedAndFound) {
    std::string custom = "model_provider = \"p\"\nexperimental_bearer_token = "
                         "\"top\"\n[model_providers.p]\nexperimental_bearer_token = \"inner\"\n";
    EXPECT_EQ(cc::extract_bearer_token(custom), "inner");
    std::string blank_inner = "model_provider = \"p\"\nexperimental_bearer_token = "
                              "\"top\"\n[model_providers.p]\nexperimental_bearer_token = \" \"\n";
    // A blank token in the provider's table hides the top-level one; there is no fallback to
    // "top".
    EXPECT_EQ(cc::extract_bearer_token(blank_inner), std::nullopt);

    // openai is a reserved key, so the token goes to the top level, not into its table. It must
    // stand above the first table header, or TOML would read it as part of that table.
    std::string openai = "model_provider = \"openai\"\n[model_providers.openai]\nname = \"o\"\n";
    auto placed = cc::set_bearer_token_in_config_text(Value::object({{"OPENAI_API_KEY", "sk"}}), openai);
    ASSERT_TRUE(placed);
    EXPECT_EQ(
        *placed,
        "model_provider = \"openai\"\nexperimental_bearer_token = \"sk\"\n[model_providers.openai]\nname = \"o\"\n");
    // A key with a blank config is an error, as there is no provider setup to attach the token to.
    auto missing = cc::set_bearer_token_in_config_text(Value::object({{"OPENAI_API_KEY", "sk"}}), " ");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().key(), "provider.codex.config.missing");
}

TEST(CodexConfigText, CredentialChecks) {
    auto parse = [](const char* t) { return *brindle::json::parse(t); };
    // A mode alone, a blank key or a null value is no credential; a filled tokens object is.
    EXPECT_FALSE(cc::auth_json_has_credentials(parse(R"({"auth_mode":"x"})")));
    EXPECT_FALSE(cc::auth_json_has_credentials(parse(R"({"OPENAI_API_KEY":"  "})")));
    EXPECT_TRUE(cc::auth_json_has_credentials(parse(R"({"tokens":{"a":1}})")));
    EXPECT_FALSE(cc::auth_json_has_credentials(parse(R"({"x":null})")));
    // The official category gives false. Without a category, login tokens alone give false, tokens
    // beside a key give true, and an empty auth object also gives true.
    EXPECT_FALSE(cc::settings_have_api_key("official", parse("{}")));
    EXPECT_FALSE(cc::settings_have_api_key(std::nullopt, parse(R"({"auth":{"tokens":{"a":1}}})")));
    EXPECT_TRUE(cc::settings_have_api_key(std::nullopt, parse(R"({"auth":{"tokens":{"a":1},"OPENAI_API_KEY":"k"}})")));
    EXPECT_TRUE(cc::settings_have_api_key(std::nullopt, parse(R"({"auth":{}})")));
}

TEST(CodexConfigText, LiveSnapshotMovesTheTokenIntoAuth) {
    Value snapshot = Value::object(
        {{"config",
          "model_provider = \"p\"\n[model_providers.p]\nexperimental_bearer_token = \"tok\"\nname = \"p\"\n"}});
    Value stored =
        Value::object({{"auth", Value::object({{"auth_mode", "apikey"}})}, {"modelCatalog", Value::object({})}});
    // The snapshot starts with config only. The token leaves the provider's table and becomes
    // OPENAI_API_KEY, while auth_mode and modelCatalog are filled in from the stored settings.
    ASSERT_TRUE(cc::prepare_live_parts_from_settings(snapshot, stored, true));
    EXPECT_EQ(snapshot.find("config")->as_string(), "model_provider = \"p\"\n[model_providers.p]\nname = \"p\"\n");
    EXPECT_EQ(snapshot.find("auth")->find("OPENAI_API_KEY")->as_string(), "tok");
    EXPECT_EQ(snapshot.find("auth")->find("auth_mode")->as_string(), "apikey");
    EXPECT_TRUE(snapshot.find("modelCatalog"));
}

TEST(CodexConfigText, ForcingResponsesTouchesOnlyWireApi) {
    Value s = Value::object(
        {{"config", "model_provider = \"p\"\nwire_api = \"chat\"\n[model_providers.p]\nwire_api = \"chat\" # old\n"}});
    // Both the top-level key and the provider's own are rewritten, and the trailing comment stays.
    // The expected text lacks the input's final newline.
    cc::force_responses_wire_api(s);
    EXPECT_EQ(s.find("config")->as_string(),
              "model_provider = \"p\"\nwire_api = \"responses\"\n[model_providers.p]\nwire_api = \"responses\" # old");
}

TEST_F(CodexLive, ModelCatalogIsBuiltFromTheCacheTemplateAndReadBack) {
    write_file(
        codex() / "models_cache.json",
        R"({"models":[{"slug":"other"},{"slug":"gpt-5.5","display_name":"GPT","shell_type":"x","priority":1}]})");
    // Four entries give three models, because " m1 " trims to a duplicate of m1. The string
    // windows test parsing: "1e5" is not a whole number, so m3 gets the default.
    Value settings = *brindle::json::parse(
        R"({"modelCatalog":{"models":[{"model":"m1","displayName":null,"contextWindow":null,"context_window":5},{"model":" m1 "},)"
        R"({"model":"m2","contextWindow":"+200000","displayName":"Two"},{"model":"m3","contextWindow":"1e5"}]}})");
    std::string config = "model_context_window = 200000\n";
    // The plan pairs the new config text with the catalog to write; nothing needs to be on disk
    // before write_model_catalog_if_present.
    auto plan = cc::build_model_catalog(settings, config);
    ASSERT_TRUE(plan) << plan.error().to_string();
    EXPECT_EQ(plan->first, config + "model_catalog_json = \"brindle-model-catalog.json\"\n");
    ASSERT_TRUE(plan->second);
    const auto& models = plan->second->find("models")->as_array();
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0].find("display_name")->as_string(), "m1");
    // The null contextWindow gives the config's 200000; the 5 under the other spelling is not
    // used.
    EXPECT_EQ(models[0].find("context_window")->as_u64(), 200000u);
    EXPECT_EQ(models[0].find("shell_type")->as_string(), "x");
    // The third model, at index 2, gets its own priority in place of the template's 1.
    EXPECT_EQ(models[2].find("priority")->as_u64(), 1002u);
    EXPECT_EQ(models[0].as_object().index_of("priority"), 3u); // template's key keeps its place

    ASSERT_TRUE(cc::write_model_catalog_if_present(*plan));
    auto back = cc::read_model_catalog_back(plan->first);
    ASSERT_TRUE(back);
    // Values equal to the defaults are left out: m1's display name is its own id, and every window
    // here equals the config's 200000.
    EXPECT_EQ(brindle::json::to_string(*back),
              R"({"models":[{"model":"m1"},{"model":"m2","displayName":"Two"},{"model":"m3"}]})");

    auto removed = cc::set_model_catalog_path_in_config_text(plan->first, false);
    EXPECT_EQ(*removed, config);
    // A path to another file is the user's, so switching the catalog off must not remove it.
    std::string foreign = "model_catalog_json = \"other.json\"\n";
    EXPECT_EQ(*cc::set_model_catalog_path_in_config_text(foreign, false), foreign);

    // Only a whole number counts as a window: a float gives the default.
    Value floats = *brindle::json::parse(
        R"({"modelCatalog":{"models":[{"model":"f","contextWindow":300000.0},{"model":"i","contextWindow":300000}]}})");
    auto fplan = cc::build_model_catalog(floats, config);
    ASSERT_TRUE(fplan);
    const auto& fmodels = fplan->second->find("models")->as_array();
    ASSERT_EQ(fmodels.size(), 2u);
    EXPECT_EQ(fmodels[0].find("context_window")->as_u64(), 200000u);
    EXPECT_EQ(fmodels[1].find("context_window")->as_u64(), 300000u);
}
