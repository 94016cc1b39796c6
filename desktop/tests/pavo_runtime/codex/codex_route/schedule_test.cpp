// Route preparation scheduling: the newest request's outcome only, errors to
// the waiters, the requesting conversation's binding on the worker.
#include "pavo_runtime/codex_route/codex_route_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <tuple>

#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/conversation_state.h"
#include "testing/temp_env.h"

namespace cr = pavo_runtime::codex_route;

// A text that begins with the prefix is the key whole (a comment after it
// included); elsewhere in a text only the prefix with 20 key characters is.
TEST(CodexKeyText, APrefixedTextIsTheKeyWholeAndAnEmbeddedOneNeedsItsRun) {
    // Each pair is a text and the key expected from it. Blanks and quotes around the text are
    // stripped before the prefix is looked for, a line break ends the key, and the prefix is
    // case-sensitive. The embedded key has 22 characters after its prefix and is taken; "sk-short"
    // has 5 and gives nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"sk-abc", "sk-abc"},
        {"  \"'sk-abc123'\"  ", "sk-abc123"},
        {"sk-", "sk-"},
        {"sk- comment", "sk- comment"},
        {"sk-abc # note", "sk-abc # note"},
        {"sk-abc\r\nX-Other: 1", "sk-abc"},
        {"key is sk-0123456789abcdefghij_- here", "sk-0123456789abcdefghij_-"},
        {"key is sk-short", ""},
        {"SK-abcdef", ""},
        {"", ""},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(cr::extract_sk(text), key) << text;
}

TEST(CodexRouteSchedule, OnlyTheNewestRequestPublishes) {
    // The gate holds the first preparation inside the callback, so the three later requests are
    // sure to arrive while it is still running.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> calls{0};
    std::mutex seen_mutex;
    std::vector<std::string> seen;
    testing_support::TempHome home;
    // Declared after everything the callback captures by reference, so it is destroyed before
    // them.
    cr::RoutePreparation prep(pavo_runtime::core::make_state(home.home() / "conv"),
                              [&](pavo_runtime::core::ConversationRuntimeState&, const std::string& model) {
                                  {
                                      std::lock_guard lock(seen_mutex);
                                      seen.push_back(model);
                                  }
                                  // Only the first call sees 0 and waits. The count goes up before
                                  // the wait, so the loop below can tell that the worker is
                                  // already inside the callback.
                                  if (calls++ == 0) gate.wait();
                                  return cr::PreparedRoute{.ok = model != "bad",
                                                           .detail = model == "bad" ? "no route for bad" : "",
                                                           .reused = false,
                                                           .base_url = {}};
                              });

    prep.schedule("first", "agent-start"); // holds the lock until released
    while (calls.load() == 0) std::this_thread::yield();
    // Each of these replaces the one before it while the first is held; the list checked below
    // shows that a and b never reach the callback.
    prep.schedule("a", "model-switch");
    prep.schedule("b", "model-switch");
    prep.schedule("c", "model-switch");
    release.set_value();
    EXPECT_EQ(prep.wait("c", 60), std::make_pair(true, std::string()));
    // A timeout of 0 is enough here, because the outcome for c is already known.
    EXPECT_EQ(prep.wait("c", 0), std::make_pair(true, std::string()));
    // A request that was overtaken reports failure with the "not configured" text, although its
    // own preparation never ran.
    EXPECT_EQ(prep.wait("a", 60), std::make_pair(false, std::string("当前模型的 Codex 路由尚未配置完成。")));
    {
        std::lock_guard lock(seen_mutex);
        EXPECT_EQ(seen, (std::vector<std::string>{"first", "c"}));
    }

    // A failure's log entry says what failed, and it is written before the
    // waiter hears of the outcome.
    testing::internal::CaptureStdout();
    prep.schedule("bad", "agent-start");
    const auto failed = prep.wait("bad", 60);
    // Read straight after the wait: an entry written only after the outcome was published could be
    // missing here.
    const std::string logged = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed, std::make_pair(false, std::string("no route for bad")));
    EXPECT_NE(logged.find("Codex route prepare failed: reason=agent-start, model=bad, error=no route for bad\n"),
              std::string::npos)
        << logged;
    // The earlier success for c does not survive the failed preparation, so no model counts as
    // prepared.
    EXPECT_EQ(prep.prepared_model(), "");
}

TEST(CodexRouteSchedule, UnexpectedErrorsReachTheWaitersAndWorkersSeeTheirConversation) {
    testing_support::TempHome home;
    auto conversation = pavo_runtime::core::make_state(home.home() / "conv");
    std::filesystem::path worker_home;
    cr::RoutePreparation prep(
        conversation,
        [&](pavo_runtime::core::ConversationRuntimeState& runtime, const std::string& model) -> cr::PreparedRoute {
            // Written by the callback and read by the test only after wait has returned, which
            // keeps the two accesses in order.
            worker_home = runtime.values().CODEX_HOME;
            // Thrown instead of returned as ok = false, to check that an exception in the callback
            // also becomes an outcome for the waiter.
            if (model == "boom") throw std::runtime_error("disk full");
            return {.ok = true, .detail = {}, .reused = false, .base_url = {}};
        });
    prep.schedule("m1", "agent-start");
    // Asserted, since worker_home means nothing unless the preparation has run.
    ASSERT_TRUE(prep.wait("m1", 60).first);
    EXPECT_EQ(worker_home, home.home() / "conv" / "codex-home");

    prep.schedule("boom", "agent-start");
    const auto [ok, detail] = prep.wait("boom", 60);
    EXPECT_FALSE(ok);
    // Only the exception's text is looked for, so wording around it may change.
    EXPECT_NE(detail.find("disk full"), std::string::npos) << detail;
}

namespace {

// The account as the key resolution sees it, and the developer's environment.
struct KeyWorld {
    // Copied before any test calls account(), so the destructor can put back all the hooks at
    // once.
    pavo_runtime::core::AccountAccess saved = pavo_runtime::core::account_access();
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    std::filesystem::path old_cwd = std::filesystem::current_path();
    // The initializer uses home, so home has to stay declared above it.
    pavo_runtime::core::RuntimeStatePtr runtime = pavo_runtime::core::make_state(home.home() / "conv");

    KeyWorld() {
        // Keys and addresses from the developer's shell would otherwise decide the results below.
        for (auto name : cr::KEY_VARIABLES) env.set(std::string(name), std::nullopt);
        for (const char* name : {"PAVO_MODEL_BASE_URL", "SUB2API_BASE_URL", "OPENAI_BASE_URL"})
            env.set(name, std::nullopt);
        std::filesystem::create_directories(home.home() / "cwd");
        // The .env file is looked up in the current directory, so the tests move to an empty one
        // that they can fill themselves.
        std::filesystem::current_path(home.home() / "cwd");
    }
    ~KeyWorld() {
        // Done in the destructor's body, before the home member goes, so the process does not stay
        // in a directory under it.
        std::filesystem::current_path(old_cwd);
        pavo_runtime::core::account_access() = saved;
    }
    // signed_in: nullopt makes reading the login fail.
    void account(std::optional<bool> signed_in, std::function<std::string()> bound,
                 std::function<pavo_base::Dict()> credentials = {}) {
        auto& a = pavo_runtime::core::account_access();
        a.load_auth = [signed_in]() -> pavo_base::Dict {
            if (!signed_in) throw std::runtime_error("auth.json is unreadable");
            // Signed out is played by a blank token rather than a missing one, so the tests also
            // cover the trimming of the token.
            return *signed_in ? pavo_base::Dict{{"access_token", "t"}} : pavo_base::Dict{{"access_token", "  "}};
        };
        a.get_bound_api_key = std::move(bound);
        // Without a credentials argument the account answers with an empty dictionary, which
        // leaves the bound key as its only source of a key.
        a.get_model_credentials = credentials ? std::move(credentials) : [] { return pavo_base::Dict(); };
    }
    std::tuple<std::string, std::string, std::string> read() {
        // This call has to come first: it leaves the source and the error in the runtime's values,
        // which are read next.
        const std::string key = cr::read_api_key(*runtime);
        const auto v = runtime->values();
        return {key, v.LAST_API_KEY_SOURCE, v.LAST_API_KEY_ERROR};
    }
};

// Stands for an account with no key. When signed in, its text ends up in the reported error; when
// signed out, the empty errors expected below show that the throw never surfaces.
std::string no_bound_key() {
    throw std::runtime_error("当前 Pavo 用户尚未绑定 Sub2API API Key");
}

} // namespace

TEST(CodexKeyText, MapsAndListsGiveTheirKeyLikeEntriesFirst) {
    using pavo_base::Dict;
    using pavo_base::List;
    // The token entry is written first, yet api_key wins.
    EXPECT_EQ(cr::extract_sk_from(pavo_base::Value(Dict{{"token", "sk-from-token"}, {"api_key", "sk-from-api-key"}})),
              "sk-from-api-key");
    // The number is passed over, and the key is found two dictionaries down under a name that says
    // nothing about keys.
    EXPECT_EQ(cr::extract_sk_from(pavo_base::Value(List{1, Dict{{"nested", Dict{{"x", "sk-deep"}}}}})), "sk-deep");
    EXPECT_EQ(cr::extract_sk_from(pavo_base::Value(42)), "");
}

TEST(CodexModelKey, TheAccountAloneOnceSignedInElseTheDevelopersVariablesThenDotEnv) {
    KeyWorld w;
    using R = std::tuple<std::string, std::string, std::string>;
    // Signed in: never a local key, whatever the environment holds.
    w.env.set("OPENAI_API_KEY", "sk-developer-key-0123456789");
    // The quotes around the bound key are stripped, as they are for other key texts.
    w.account(true, [] { return std::string("'sk-bound-key'"); });
    EXPECT_EQ(w.read(), R("sk-bound-key", "billing-user-binding", ""));
    w.account(true, no_bound_key);
    EXPECT_EQ(w.read(), R("", "", "已登录，但无法读取当前用户绑定的 API Key：当前 Pavo 用户尚未绑定 Sub2API API Key"));
    // A bound text with no key in it gives a fixed message, and the text itself is not repeated.
    w.account(true, [] { return std::string("not a key"); });
    EXPECT_EQ(w.read(), R("", "", "当前登录用户没有可用的 Sub2API API Key"));
    // A login that cannot be read is not treated as signed out: OPENAI_API_KEY is still set here
    // and is not used.
    w.account(std::nullopt, no_bound_key);
    EXPECT_EQ(w.read(), R("", "", "无法读取 Pavo 登录状态：auth.json is unreadable"));

    // Signed out (a blank token counts as none): the variables in order, then .env.
    w.account(false, no_bound_key);
    w.env.set("SUB2API_KEY", "sk-sub2api");
    // OPENAI_API_KEY is still set too, so this shows that SUB2API_KEY comes before it.
    EXPECT_EQ(w.read(), R("sk-sub2api", "local-environment", ""));
    // A variable without a key in it is skipped, and the search goes on to the next one.
    w.env.set("SUB2API_KEY", "no key in here");
    EXPECT_EQ(w.read(), R("sk-developer-key-0123456789", "local-environment", ""));
    w.env.set("SUB2API_KEY", std::nullopt);
    w.env.set("OPENAI_API_KEY", std::nullopt);
    // Finding nothing while signed out leaves the error empty at this level; the route request
    // below supplies the message.
    EXPECT_EQ(w.read(), R("", "", ""));
    // Of these six lines only PAVO_API_KEY supplies the result, with the blanks around its equals
    // sign and its quotes dropped. The export and lower-case lines before it lose, and so does the
    // valid SUB2API_KEY line after it.
    testing_support::write_file(w.home.home() / "cwd" / ".env",
                                "export OPENAI_API_KEY=sk-exported\nopenai_api_key=sk-lower\n# SUB2API_KEY=sk-comment\n"
                                "CUSTOM_API_KEY=nothing\nPAVO_API_KEY = \"sk-dotenv\"\nSUB2API_KEY=sk-later\n");
    EXPECT_EQ(w.read(), R("sk-dotenv", "local-dotenv", ""));
    EXPECT_EQ(cr::read_dotenv_key(), "sk-dotenv");
}

TEST(CodexModelKey, TheRouteTakesTheAccountsGatewayKeyWhateverItsForm) {
    KeyWorld w;
    // A gateway key that does not look like "sk-...": the account issued it.
    w.account(true, no_bound_key, [] {
        // The blanks around the key and both trailing slashes of the address are there to be
        // removed. The bound key lookup throws, so the key can only come from these credentials.
        return pavo_base::Dict{{"api_key", " gw_7f3a9c-not-sk "}, {"base_url", "https://gw.example.com/v1//"}};
    });
    auto resolved = cr::resolve_route_request(*w.runtime, "deepseek-v4-pro");
    ASSERT_TRUE(resolved.ok) << resolved.detail;
    EXPECT_EQ(resolved.request.key, "gw_7f3a9c-not-sk");
    EXPECT_EQ(resolved.request.base_url, "https://gw.example.com/v1");
    EXPECT_EQ(resolved.request.source, "billing-user-binding");
    const auto prepared = cr::prepare_route_for_model(*w.runtime, "deepseek-v4-pro");
    ASSERT_TRUE(prepared.ok) << prepared.detail;
    // Preparing the route writes the key to the file named by CODEX_AUTH, in the form the account
    // gave it.
    EXPECT_NE(testing_support::read_file(w.runtime->values().CODEX_AUTH).find("gw_7f3a9c-not-sk"), std::string::npos);

    // When signed in, a failed credentials call ends the request with its reason.
    w.account(true, no_bound_key, []() -> pavo_base::Dict { throw std::runtime_error("HTTP 500"); });
    resolved = cr::resolve_route_request(*w.runtime, "deepseek-v4-pro");
    EXPECT_FALSE(resolved.ok);
    EXPECT_EQ(resolved.detail, "无法读取当前账号绑定的 Sub2API Key：HTTP 500");

    // Signed out: the Codex route's own words, never another agent's.
    w.account(false, no_bound_key);
    resolved = cr::resolve_route_request(*w.runtime, "deepseek-v4-pro");
    EXPECT_FALSE(resolved.ok);
    EXPECT_EQ(resolved.detail, "没有找到可用的 API Key。");
    EXPECT_EQ(cr::prepare_route_for_model(*w.runtime, "deepseek-v4-pro").detail, "没有找到可用的 API Key。");

    // A variable set to a key of another form is named, with the form that is
    // taken; a blank one is as good as unset, and a key in .env still wins.
    struct Refused {
        const char* variable;
        const char* value;
        const char* detail;
    };
    // Each case sets one variable and unsets it at the end of the loop, so the next starts with
    // none. The message names the variable but does not repeat its value, and resolving and
    // preparing must report the same text.
    for (const Refused& c : std::vector<Refused>{
             {"PAVO_API_KEY", "x", "PAVO_API_KEY 不是可用的 API Key：只接受以 sk- 开头的 Key。"},
             {"OPENAI_API_KEY", " gw_7f3a9c ", "OPENAI_API_KEY 不是可用的 API Key：只接受以 sk- 开头的 Key。"},
             {"PAVO_API_KEY", "   ", "没有找到可用的 API Key。"},
         }) {
        w.env.set(c.variable, c.value);
        resolved = cr::resolve_route_request(*w.runtime, "deepseek-v4-pro");
        EXPECT_FALSE(resolved.ok) << c.variable << "=" << c.value;
        EXPECT_EQ(resolved.detail, c.detail);
        EXPECT_EQ(cr::prepare_route_for_model(*w.runtime, "deepseek-v4-pro").detail, c.detail);
        w.env.set(c.variable, std::nullopt);
    }
    w.env.set("PAVO_API_KEY", "x");
    testing_support::write_file(w.home.home() / "cwd" / ".env", "PAVO_API_KEY=sk-dotenv-key\n");
    // The refused variable leaves no error behind once .env supplies a key.
    EXPECT_EQ(w.read(), std::make_tuple(std::string("sk-dotenv-key"), std::string("local-dotenv"), std::string()));
    // The file and the variable both go, so that SUB2API_KEY is the only key left for the address
    // checks.
    std::filesystem::remove(w.home.home() / "cwd" / ".env");
    w.env.set("PAVO_API_KEY", std::nullopt);

    w.env.set("SUB2API_KEY", "sk-local-developer");
    // Blank but set, so it is chosen ahead of OPENAI_BASE_URL and trims to an empty address.
    w.env.set("PAVO_MODEL_BASE_URL", "   ");
    w.env.set("OPENAI_BASE_URL", "https://api.example.com/v1/");
    resolved = cr::resolve_route_request(*w.runtime, "deepseek-v4-pro");
    ASSERT_TRUE(resolved.ok);
    EXPECT_EQ(resolved.request.base_url, "") << "the first variable that is set is taken, then trimmed";
    EXPECT_EQ(resolved.request.source, "local-environment");
    // Resolving accepts the empty address; it is the preparation that refuses it.
    EXPECT_EQ(cr::prepare_route_for_model(*w.runtime, "deepseek-v4-pro").detail,
              "没有找到 Pavo 独立 Codex 的模型服务地址。");
    w.env.set("PAVO_MODEL_BASE_URL", std::nullopt);
    resolved = cr::resolve_route_request(*w.runtime, "deepseek-v4-pro");
    // With the blank variable gone the next one is used, and its trailing slash is removed.
    EXPECT_EQ(resolved.request.base_url, "https://api.example.com/v1");
}
