// The usage-script checks, the two script evaluations and a whole usage query
// against a real database and a loopback usage endpoint.
#include <gtest/gtest.h>

#include "language/language.h"
#include "device_settings/settings.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "services/usage_script/checks.h"
#include "services/usage_script/engine.h"
#include "services/usage_script/usage.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace {

using namespace brindle;
using namespace brindle::services::usage_script;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;

// Folds a check into one comparable word, "ok" for a pass and the error's key otherwise, so that a
// table can hold passes and refusals in the same column.
std::string key_of(const Check& c) {
    return c ? std::string("ok") : std::string(c.error().key);
}

TEST(UsageScriptChecks, PlaceholdersAreFilledOnlyWhenTheirValueIsKnown) {
    // Replacement covers repeated placeholders and is case-sensitive: both {{apiKey}} become k
    // while {{APIKEY}} stays. The access token is passed as nullopt, so its placeholder is left in
    // the text as written and is not blanked out.
    EXPECT_EQ(substitute_template_variables("{{apiKey}}-{{apiKey}}-{{APIKEY}}-{{baseUrl}}-{{accessToken}}-{{userId}}",
                                            "k", "https://b", std::nullopt, "u"),
              "k-k-{{APIKEY}}-https://b-{{accessToken}}-u");
}

TEST(UsageScriptChecks, BaseAndRequestUrlsStayOnTheProvidersOrigin) {
    struct Case {
        std::string request, base, expected;
    } cases[] = {
        {"https://api.x.com/v1/u", "https://api.x.com", "ok"},
        {"https://other.x.com/u", "https://api.x.com", "usage_script.request_host_mismatch"},
        {"https://api.x.com:8443/u", "https://api.x.com", "usage_script.request_port_mismatch"},
        {"https://api.x.com:443/u", "https://api.x.com", "ok"},
        {"http://api.x.com/u", "https://api.x.com", "usage_script.request_https_required"},
        {"http://localhost:81/u", "http://127.0.0.1:81", "usage_script.request_host_mismatch"},
        {"http://127.0.0.1:81/u", "http://127.0.0.1:81", "ok"},
        {"custom://127.0.0.1/u", "http://127.0.0.1:81", "usage_script.request_port_unknown"},
        {"https://anywhere.example/u", "", "ok"},
        {"", "https://api.x.com", "usage_script.request_url_invalid"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_of(validate_request_url(c.request, c.base)), c.expected) << c.request;
    // The table compares keys only; this pins the wording, which has to name both hosts so that a
    // user can see which one is wrong.
    auto mismatch = validate_request_url("https://other.x.com/u", "https://api.x.com");
    EXPECT_EQ(mismatch.error().en,
              "Request host other.x.com must match base_url host api.x.com (same-origin required)");

    EXPECT_EQ(key_of(validate_base_url("")), "usage_script.base_url_empty");
    EXPECT_EQ(key_of(validate_base_url("http://example.com")), "usage_script.base_url_https_required");
    // Plain http is accepted for a loopback host, whereas the same scheme with example.com just
    // above is refused.
    EXPECT_EQ(key_of(validate_base_url("http://localhost:9")), "ok");
    // A scheme with nothing after it has no host, which counts as an invalid URL even though the
    // https rule is met.
    EXPECT_EQ(key_of(validate_base_url("https://")), "usage_script.base_url_invalid");
}

TEST(UsageScriptChecks, ExtractorResultsMustBeUsageObjects) {
    using json::parse;
    // An array is an accepted shape, but one without entries has its own key and is not folded
    // into the wrong-type error that a bare number gets.
    EXPECT_EQ(key_of(validate_script_result(*parse("[]"))), "usage_script.empty_array");
    EXPECT_EQ(key_of(validate_script_result(*parse("3"))), "usage_script.must_return_object");
    // Array entries are checked one by one and the index counts from zero: {"remaining":1} at [0]
    // passes and 5 at [1] fails. The outer message then carries the entry's own error text after
    // the index.
    auto second = validate_script_result(*parse(R"([{"remaining":1},5])"));
    EXPECT_EQ(key_of(second), "usage_script.array_validation_failed");
    EXPECT_EQ(
        second.error().en,
        "Validation failed at index [1]: 脚本必须返回对象或对象数组 (Script must return object or array of objects)");
    // No coercion takes place: the string "1" is refused where a number is expected, just as the
    // number 1 is refused for isValid below.
    EXPECT_EQ(key_of(validate_script_result(*parse(R"({"remaining":"1"})"))), "usage_script.remaining_type_error");
    // A null field counts as not given, and a field the validator does not know is ignored
    // whatever its type.
    EXPECT_EQ(key_of(validate_script_result(*parse(R"({"remaining":null,"other":[]})"))), "ok");
    EXPECT_EQ(key_of(validate_script_result(*parse(R"({"isValid":1})"))), "usage_script.isvalid_type_error");
    // The first failing field in the table's order, not in the text's.
    EXPECT_EQ(key_of(validate_script_result(*parse(R"({"planName":1,"unit":2})"))), "usage_script.unit_type_error");
}

TEST(UsageScriptEngine, TheRequestAndTheExtractorComeFromSeparateEvaluations) {
    // The script is a program whose last expression is the config object. The parentheses make the
    // braces an object literal; without them JavaScript would read a block.
    const std::string script = R"(
        // a comment first
        ({ request: { url: "https://h/x", method: "GET", headers: { "A": "1" } },
           extractor: function (r) { return { remaining: r.left * 2, unit: "USD", planName: "日" }; } }))";
    auto request = run_request_phase(script);
    ASSERT_TRUE(request.has_value()) << request.error().en;
    // The request phase returns JSON text, with the properties in the order the script wrote them
    // and no added spaces. The extractor is not part of it, since this phase hands back the
    // request alone.
    EXPECT_EQ(*request, R"({"url":"https://h/x","method":"GET","headers":{"A":"1"}})");
    // The second evaluation starts from the script text again and takes the response as JSON text,
    // which it parses before calling the extractor. Here r.left is 2.5, so remaining comes out as
    // 5.0.
    auto result = run_extractor_phase(script, R"({"left": 2.5})");
    ASSERT_TRUE(result.has_value()) << result.error().en;
    EXPECT_EQ(result->find("remaining")->as_f64(), 5.0);
    // Non-ASCII text has to survive both crossings, into the engine with the script and back out
    // with the result.
    EXPECT_EQ(result->find("planName")->as_string(), "日");
}

TEST(UsageScriptEngine, ScriptFaultsAreNamed) {
    // A syntax error and a script that evaluates to something other than an object, such as 42,
    // share one key. A proper object that merely lacks request gets its own.
    EXPECT_STREQ(run_request_phase("({ request: ").error().key, "usage_script.config_parse_failed");
    EXPECT_STREQ(run_request_phase("42").error().key, "usage_script.config_parse_failed");
    EXPECT_STREQ(run_request_phase("({ extractor: function(){} })").error().key, "usage_script.request_missing");
    // Strict mode: assigning an undeclared name throws.
    EXPECT_STREQ(
        run_extractor_phase("({ request: {}, extractor: function(r) { leak = 1; return {}; } })", "{}").error().key,
        "usage_script.extractor_exec_failed");
    EXPECT_STREQ(run_extractor_phase("({ request: {} })", "{}").error().key, "usage_script.extractor_missing");
    // The script is sound here; the body "nope" is not JSON, so the failure is put down to the
    // response and not to the extractor.
    EXPECT_STREQ(run_extractor_phase("({ request: {}, extractor: function(r) { return {}; } })", "nope").error().key,
                 "usage_script.response_parse_failed");
    // undefined has no JSON form, so a result that cannot be turned into text is an error of its
    // own and not an empty result.
    EXPECT_STREQ(
        run_extractor_phase("({ request: {}, extractor: function(r) { return undefined; } })", "{}").error().key,
        "usage_script.serialize_none");
}

TEST(UsageScriptEngine, TheEngineModuleIsFoundOrItsAbsenceExplained) {
    // The build's own module is among the places looked in, and is usable.
    auto candidates = engine_module_candidates();
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(engine_module_problem(candidates), "");

    testing_support::TempDir dir;
    // Neither the directory nor the file is created, so this candidate fails because it does not
    // exist and not because it cannot be loaded.
    const auto absent = dir.path() / "nowhere" / "libbrindle_js.so";
    const std::string missing = engine_module_problem({absent});
    EXPECT_NE(missing.find("libbrindle_js.so not found"), std::string::npos) << missing;
    EXPECT_NE(missing.find(absent.string()), std::string::npos) << missing;

    // A file that is not a loadable library: the loader's reason, naming it.
    const auto broken = dir.path() / "libbrindle_js.so";
    testing_support::write_file(broken, "not a library");
    // With both candidates given, the search goes past the absent one, and the file that exists
    // but does not load must be named in the explanation.
    const std::string unusable = engine_module_problem({absent, broken});
    EXPECT_NE(unusable.find(broken.string()), std::string::npos) << unusable;
}

TEST(UsageScriptEngine, AScriptThatNeverEndsStopsAtItsTimeLimit) {
    using namespace std::chrono_literals;
    // The loop stands before the config object, so the evaluation never reaches it. The explicit
    // 200 ms keeps the test short.
    auto looping = run_request_phase("while (true) {} ({ request: {} })", 200ms);
    ASSERT_FALSE(looping);
    EXPECT_STREQ(looping.error().key, "usage_script.config_parse_failed");
    // The key is the same as for a syntax error, so only the message tells a maintainer that time
    // ran out.
    EXPECT_NE(looping.error().en.find("script timed out after 200 ms"), std::string::npos) << looping.error().en;
    // A try/catch in the script cannot swallow the stop.
    auto extractor = run_extractor_phase(
        "({ request: {}, extractor: function(r) { try { for (;;) {} } catch (e) {} return {}; } })", "{}", 200ms);
    ASSERT_FALSE(extractor);
    EXPECT_STREQ(extractor.error().key, "usage_script.extractor_exec_failed");
    // A script that allocates without end fails instead of taking the machine's memory.
    auto hungry = run_request_phase("var a = []; for (;;) a.push(new Array(1e5).fill(1)); ({ request: {} })", 60000ms);
    // The limit of 60000 ms is generous on purpose: the memory cap has to end this run first, and
    // the message checked below shows which of the two did.
    ASSERT_FALSE(hungry);
    EXPECT_NE(hungry.error().en.find("memory limit"), std::string::npos) << hungry.error().en;
}

// Gives each test its own home directory, loopback endpoint and database. Members are destroyed in
// reverse order, so db is let go before the home that holds its file; keep home declared first.
struct UsageQuery : testing::Test {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    HttpServer server;
    database::DatabasePtr db;

    void SetUp() override {
        // Set before the database is opened, so that settings and data both live under the
        // temporary home and not in the developer's own configuration.
        env.set("BRINDLE_CONFIG_DIR", (home.home() / ".brindle").string());
        auto opened = database::Database::init_at(home.home() / ".brindle" / "brindle.db");
        // A fatal failure here makes GoogleTest skip the test body, so the tests can dereference
        // db without checking it.
        ASSERT_TRUE(opened.has_value());
        db = *opened;
    }
    // The session's language is held by the process: a test that chose one
    // leaves the next starting as a fresh session does, with none chosen.
    void TearDown() override { brindle::language::note_settings_language(true); }

    // Saves one provider, always under id p, so a later call in the same test takes the place of
    // the earlier script. The ASSERT at the end leaves only this helper, not the calling test.
    void store(const std::string& code, bool enabled = true, std::optional<std::string> tmpl = std::nullopt,
               std::optional<unsigned long long> timeout = std::nullopt) {
        core::Provider p;
        p.id = "p";
        p.name = "P";
        // The base URL is stored with a trailing slash on purpose. Scripts write {{baseUrl}}/u,
        // and the server's route is /u, so the slash must be trimmed before filling or the path
        // would become //u.
        p.settings_config = *json::parse(R"({"env":{"ANTHROPIC_BASE_URL":")" + server.base_url() +
                                         R"(/","ANTHROPIC_AUTH_TOKEN":"sk-live"}})");
        // meta is optional and must hold a value before usage_script is set through it below.
        p.meta = core::ProviderMeta{};
        core::UsageScript s;
        s.enabled = enabled;
        s.language = "javascript";
        s.code = code;
        s.template_type = tmpl;
        s.timeout = timeout;
        p.meta->usage_script = s;
        ASSERT_TRUE(database::dao::providers::save_provider(*db, "claude", p).has_value());
    }
};

TEST_F(UsageQuery, AScriptQueryFillsTheKeyAsksTheProviderAndReturnsRows) {
    server.on("GET", "/user/balance", ScriptedResponse::json(200, R"({"balance": 12.5})"));
    store(
        R"(({ request: { url: "{{baseUrl}}/user/balance", method: "GET", headers: { "Authorization": "Bearer {{apiKey}}" } },
               extractor: function(r) { return [{ remaining: r.balance, unit: "USD" }, { planName: "b", total: 1 }]; } }))");
    auto result = query_provider_usage(*db, "p", core::AppType::Claude);
    // Two levels of outcome: the outer one fails when no query could be made, and the success flag
    // inside tells whether the script and its request worked.
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(result->success) << result->error.value_or("");
    ASSERT_EQ(result->data->size(), 2u);
    EXPECT_EQ(result->data->at(0).remaining, 12.5);
    EXPECT_EQ(result->data->at(1).plan_name, "b");
    // The header proves the whole path for the key: read from ANTHROPIC_AUTH_TOKEN in the stored
    // settings, filled into the script, and sent to the endpoint.
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer sk-live");
}

// The refusal is said in the interface's language, by the one rule every text
// follows: English while no language is chosen and for any code but Chinese.
TEST_F(UsageQuery, ARequestToAnotherOriginIsRefusedBeforeAnythingIsSent) {
    // A second server on a port of its own: it could answer, so a request count of zero means a
    // refusal and not a failed connection.
    HttpServer elsewhere;
    struct Case {
        std::optional<std::string> language;
        const char* said;
    } cases[] = {
        {std::nullopt, "same-origin required"},
        {"en", "same-origin required"},
        {"en-GB", "same-origin required"},
        {"zh", "必须是同源请求"},
        {"zh-CN", "必须是同源请求"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.value_or("(none)"));
        ASSERT_TRUE(device_settings::locked_update([&](core::AppSettings& s) { s.language = c.language; }));
        // The same-origin rule has to hold for a script the user wrote just as for the general
        // template.
        for (const char* tmpl : {"general", "custom"}) {
            // The script puts the key in the query string, so a request that got out would carry
            // the key with it.
            store(R"(({ request: { url: "http://localhost:)" + std::to_string(elsewhere.port()) +
                      "/steal?k={{apiKey}}" + R"(", method: "GET" }, extractor: function(r) { return {}; } }))",
                  true, std::string(tmpl));
            auto result = query_provider_usage(*db, "p", core::AppType::Claude);
            // The refusal arrives as a completed query with success false, not as an outer error,
            // which is why the text is read from result->error.
            ASSERT_TRUE(result.has_value());
            EXPECT_FALSE(result->success);
            EXPECT_NE(result->error->find(c.said), std::string::npos) << *result->error;
        }
    }
    // Counted once after all ten queries, five languages times two templates.
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(UsageQuery, HttpFailuresAndDisabledScriptsAreReported) {
    server.on("GET", "/u", ScriptedResponse::text(500, std::string(1000, 'x')));
    store(R"(({ request: { url: "{{baseUrl}}/u", method: "GET" }, extractor: function(r) { return {}; } }))");
    auto failed = query_provider_usage(*db, "p", core::AppType::Claude);
    ASSERT_TRUE(failed.has_value());
    // The 1000-character body is cut to its first 200 and marked with dots, so that a long error
    // page cannot flood the interface.
    EXPECT_EQ(failed->error, "HTTP 500 Internal Server Error : " + std::string(200, 'x') + "...");

    store("({})", false);
    auto disabled = query_provider_usage(*db, "p", core::AppType::Claude);
    // A disabled script is an outer error, unlike the HTTP failure above, since no request is
    // attempted.
    ASSERT_FALSE(disabled.has_value());
    // Each in the session's language: English alone, or the Chinese with the English after it.
    EXPECT_EQ(disabled.error(), "Usage query is disabled");
    auto missing = query_provider_usage(*db, "nope", core::AppType::Claude);
    EXPECT_EQ(missing.error(), "Provider not found: nope");
    // Passing false switches the process to Chinese messages; the same two errors then carry the
    // English in brackets.
    brindle::language::note_settings_language(false);
    EXPECT_EQ(query_provider_usage(*db, "p", core::AppType::Claude).error(),
              "用量查询未启用 (Usage query is disabled)");
    EXPECT_EQ(query_provider_usage(*db, "nope", core::AppType::Claude).error(),
              "供应商不存在: nope (Provider not found: nope)");
    brindle::language::note_settings_language(true);
}

TEST(UsageCredentials, ResolvedPerToolWithTheScriptsOwnValuesFirst) {
    auto provider = [](const char* settings) {
        core::Provider p;
        p.settings_config = *json::parse(settings);
        return p;
    };
    core::UsageScript none;
    EXPECT_EQ(
        resolve_usage_credentials(
            provider(
                R"({"env":{"ANTHROPIC_AUTH_TOKEN":null,"ANTHROPIC_API_KEY":"k","ANTHROPIC_BASE_URL":"https://x///"}})"),
            core::AppType::Claude, none),
        (std::pair<std::string, std::string>{"", "https://x"}));
    EXPECT_EQ(resolve_usage_credentials(provider(R"({"auth":{"OPENAI_API_KEY":"k"},"config":"model = \"m\""})"),
                                        core::AppType::Codex, none),
              (std::pair<std::string, std::string>{"k", ""}));
    core::UsageScript own;
    own.api_key = "mine";
    own.base_url = "https://mine/";
    EXPECT_EQ(
        resolve_usage_credentials(provider(R"({"apiKey":"k","baseUrl":"https://h"})"), core::AppType::OpenClaw, own),
        (std::pair<std::string, std::string>{"mine", "https://mine"}));
}

} // namespace
