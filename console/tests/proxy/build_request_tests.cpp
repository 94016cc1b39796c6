// The request a provider is sent, built by the stages the running proxy calls
// (build_request) from a client's request as the listener hands it over: the
// same inputs give the same request, and the client's request and the
// conversation stores come out of it as they went in.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "proxy/request/client_request.h"
#include "proxy/request/request_shaping.h"
#include "proxy/wire/http_wire.h"
#include "console/tests/common/json_text.h"

using namespace brindle;
using namespace brindle::proxy::wire;
using namespace brindle::proxy::request;

namespace {

// A GitHub account signed in to Copilot, or nobody (the other providers here
// carry their own credential).
class SignedInAs final : public SignedIn {
public:
    explicit SignedInAs(bool copilot) {
        if (copilot) copilot_ = sign_in_hooks::CopilotSession{.account = "octo", .token = "copilot-token"};
    }
    const std::optional<sign_in_hooks::CopilotSession>& copilot() const override { return copilot_; }
    const std::optional<sign_in_hooks::ChatGptSession>& chatgpt() const override { return chatgpt_; }
    std::optional<std::string> copilot_base_url() const override {
        return copilot_ ? std::optional<std::string>("http://127.0.0.1:9") : std::nullopt;
    }
    std::expected<std::string, std::string> copilot_token() const override {
        if (copilot_) return copilot_->token;
        return std::unexpected(std::string("no account"));
    }

private:
    std::optional<sign_in_hooks::CopilotSession> copilot_;
    std::optional<sign_in_hooks::ChatGptSession> chatgpt_;
};

// The client's request as the listener and the request's context leave it.
ClientRequest client_request(Route route, const std::string& path, const std::string& body) {
    HttpRequest r;
    r.method = "POST";
    r.target = r.path = path;
    r.headers = {{"Content-Type", "application/json"}, {"anthropic-version", "2023-06-01"}};
    r.body = body;
    EXPECT_TRUE(extract_json_body(r)) << body;
    ClientRequest client(route, "", std::move(r));
    client.take_parsed_body();
    return client;
}

core::Provider provider(const std::string& id, const std::string& settings, const char* format,
                        const char* type = nullptr) {
    core::Provider p;
    p.id = p.name = id;
    p.settings_config = J(settings);
    if (format || type) p.meta.emplace();
    if (format) p.meta->api_format = format;
    if (type) p.meta->provider_type = type;
    return p;
}

std::string claude_env(const std::string& extra = "") {
    return R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:9","ANTHROPIC_AUTH_TOKEN":"key-1")" + extra + "}}";
}

// What a provider is sent, whole.
struct Sent {
    std::string url;
    HeaderList headers;
    std::string body;
    std::string conversion;
    bool replays_gemini_session = false;
    bool operator==(const Sent&) const = default;
};

Sent sent(const Prepared& built) {
    return Sent{built.request.url, built.request.headers, built.request.payload(), built.conversion,
                built.replays_gemini_session};
}

} // namespace

TEST(BuildRequest, TheSameInputsGiveTheSameRequestAndLeaveTheClientAndTheStoresAsTheyWere) {
    const std::string claude_compact =
        R"({"max_tokens":10,"messages":[{"role":"user","content":"hi"},{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"look","input":{}}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"42"}]}],"model":"claude-sonnet-4-5","_private":1})";
    // The same body as a client that lays its JSON out: the listener reads it into a value.
    const std::string claude_spaced = "{\n  \"model\": \"claude-sonnet-4-5\", \"max_tokens\": 10,\n"
                                      "  \"messages\": [{\"role\": \"user\", \"content\": \"hi\"}]\n}\n";
    const std::string codex_body =
        R"({"model":"m","input":[{"type":"function_call_output","call_id":"call_1","output":"a.txt"}],"tools":[{"type":"function","name":"shell","parameters":{"type":"object"}}]})";
    const std::string codex_settings =
        R"({"auth":{"OPENAI_API_KEY":"key-x"},"config":"model_provider = \"x\"\n[model_providers.x]\nbase_url = \"http://127.0.0.1:9/v1\"\n"})";
    struct Case {
        const char* name;
        core::AppType app;
        Route route;
        std::string path, body;
        core::Provider p;
        bool bedrock_optimizer = false;
        bool repaired = false;
        const char* conversion;    // what the answer is read as
        const char* upstream_sees; // a text the upstream body holds
    };
    const std::vector<Case> cases = {
        {"passthrough, written as the writer writes", core::AppType::Claude, Route::Messages, "/v1/messages",
         claude_compact, provider("a", claude_env(), nullptr), false, false, "", R"("max_tokens":10,"messages")"},
        {"passthrough, laid out by the client", core::AppType::Claude, Route::Messages, "/v1/messages", claude_spaced,
         provider("a", claude_env(), nullptr), false, false, "", R"({"max_tokens":10,"messages")"},
        {"model mapped", core::AppType::Claude, Route::Messages, "/v1/messages", claude_compact,
         provider("a", claude_env(R"(,"ANTHROPIC_MODEL":"mapped-model")"), nullptr), false, false, "",
         R"("model":"mapped-model")"},
        {"Bedrock optimizers", core::AppType::Claude, Route::Messages, "/v1/messages", claude_compact,
         provider("a", claude_env(R"(,"CLAUDE_CODE_USE_BEDROCK":"1")"), nullptr), true, false, "", "cache_control"},
        {"repaired", core::AppType::Claude, Route::Messages, "/v1/messages", claude_compact,
         provider("a", claude_env(), nullptr), false, true, "", R"("repaired":true)"},
        {"Claude to Chat, written as the writer writes", core::AppType::Claude, Route::Messages, "/v1/messages",
         claude_compact, provider("c", claude_env(), "openai_chat"), false, false, "openai_chat", R"("tool_calls")"},
        {"Claude to Chat, laid out by the client", core::AppType::Claude, Route::Messages, "/v1/messages",
         claude_spaced, provider("c", claude_env(), "openai_chat"), false, false, "openai_chat", R"("role":"user")"},
        {"Copilot, which reads the client's body beside its own", core::AppType::Claude, Route::Messages,
         "/v1/messages", claude_compact, provider("cp", claude_env(), nullptr, "github_copilot"), false, false,
         "openai_chat", R"("tool_calls")"},
        {"Claude to Responses", core::AppType::Claude, Route::Messages, "/v1/messages", claude_compact,
         provider("r", claude_env(), "openai_responses"), false, false, "openai_responses", R"("input")"},
        {"Claude to Gemini, replaying the stored turn", core::AppType::Claude, Route::Messages, "/v1/messages",
         claude_compact, provider("g", claude_env(), "gemini_native"), false, false, "gemini_native",
         R"("thoughtSignature":"sig-1")"},
        {"Codex to Chat, the stored call put back", core::AppType::Codex, Route::Responses, "/v1/responses", codex_body,
         provider("x", codex_settings, "openai_chat"), false, false, "codex_chat",
         R"("tool_calls":[{"function":{"arguments":"{}","name":"shell"},"id":"call_1")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ClientRequest client = client_request(c.route, c.path, c.body);
        const std::string text_before = client.http().body;
        const std::optional<json::Value> value_before =
            client.parsed_body() ? std::optional(*client.parsed_body()) : std::nullopt;

        // Two stored Gemini sessions, the request's ("sess") used least recently,
        // and one Codex call of the request's conversation.
        proxy_transform::gemini_shadow::GeminiShadow shadow(2, 64);
        shadow.record_turn(
            "g", "sess",
            J(R"({"role":"model","parts":[{"functionCall":{"id":"t1","name":"look","args":{}},"thoughtSignature":"sig-1"}]})"),
            {{"t1", "look", J("{}"), "sig-1"}});
        shadow.record_turn("g", "other", J(R"({"role":"model","parts":[{"text":"x"}]})"), {});
        proxy_transform::codex_chat_history::CodexChatHistory history;
        history.record_calls(
            "resp-1", {{"call_1", J(R"({"type":"function_call","call_id":"call_1","name":"shell","arguments":"{}"})")}},
            std::string("conv"));

        const std::string session = "sess";
        const std::optional<std::string> conversation = "conv";
        core::OptimizerConfig optimizer;
        optimizer.enabled = c.bedrock_optimizer;
        const core::CopilotOptimizerConfig copilot;
        const std::vector<std::shared_ptr<const core::Provider>> providers = {
            std::make_shared<const core::Provider>(c.p)};
        const ShapingContext context{.app_type = c.app,
                                     .session_id = session,
                                     .chat_conversation = conversation,
                                     .optimizer = optimizer,
                                     .copilot_config = copilot,
                                     .providers = providers,
                                     .request_limit = std::chrono::minutes(5)};
        const SignedInAs signed_in(c.p.id == "cp");
        json::Value repair = J(c.body);
        repair["repaired"] = json::Value(true);
        const ShapingParts parts{.client = client,
                                 .repaired = c.repaired ? &repair : nullptr,
                                 .sign_in = signed_in,
                                 .gemini_shadow = shadow,
                                 .codex_chat_history = history};

        auto first = build_request(context, parts, *providers[0]);
        auto second = build_request(context, parts, *providers[0]);
        ASSERT_TRUE(first) << first.error().text();
        ASSERT_TRUE(second) << second.error().text();
        EXPECT_EQ(sent(*first), sent(*second));
        EXPECT_EQ(first->conversion, c.conversion);
        EXPECT_NE(first->request.payload().find(c.upstream_sees), std::string::npos) << first->request.payload();
        EXPECT_EQ(first->request.payload().find("_private"), std::string::npos);
        if (c.p.id == "cp") { // the signed-in account's credential, not the record's
            EXPECT_EQ(find_header(first->request.headers, "authorization"), "Bearer copilot-token");
        }
        EXPECT_EQ(first->replays_gemini_session, c.conversion == std::string("gemini_native"));

        // The client's request reads as the client sent it.
        EXPECT_EQ(client.http().body, text_before);
        if (value_before) {
            ASSERT_TRUE(client.parsed_body());
            EXPECT_EQ(json::to_string(*client.parsed_body()), json::to_string(*value_before));
        }
        auto value_now = client.body_value();
        ASSERT_TRUE(value_now);
        EXPECT_EQ(json::to_string(*value_now), json::to_string(J(c.body)));

        // The stores too: the Codex call is still there, and "sess" is still the
        // session used least recently, so the next one stored takes its place.
        EXPECT_EQ(history.size(), 1u);
        shadow.record_turn("g", "third", J(R"({"role":"model","parts":[{"text":"y"}]})"), {});
        EXPECT_FALSE(shadow.find_session("g", "sess"));
        EXPECT_TRUE(shadow.find_session("g", "other"));
    }
}

// A Claude request for a Chat provider, written as the writer writes (laid out:
// written straight from its text where its shape allows) and with a line end
// after it (read into a value and converted through it): the provider is sent
// the same request, address, headers and body, whichever road it took, for the
// shapes the straight road writes and for those it leaves to the value's.
TEST(BuildRequest, AChatRequestIsTheSameWrittenFromTheClientsTextOrThroughItsValue) {
    struct Case {
        const char* name;
        std::string body;
        std::string settings = claude_env();
        core::OptimizerConfig optimizer = {};
    } cases[] = {
        {"text, system blocks, tools, a tool choice and stop sequences",
         R"({"model":"claude-sonnet-4-5","max_tokens":512,"system":[{"type":"text","text":"be brief",)"
         R"("cache_control":{"type":"ephemeral"}}],"messages":[{"role":"user","content":[{"type":"text","text":"hi"},)"
         R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"QQ=="}}]},{"role":"assistant",)"
         R"("content":[{"type":"thinking","thinking":"t","signature":"s"},{"type":"tool_use","id":"t1","name":"look",)"
         R"("input":{"b":1,"a":2}}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":)"
         R"("42"}]}],"tools":[{"name":"look","description":"d","input_schema":{"type":"object","_x":1}}],)"
         R"("tool_choice":{"type":"any"},"stop_sequences":["END"],"stream":false,"metadata":{"user_id":"u"},)"
         R"("temperature":0.5,"_private":1})"},
        {"a model the provider maps, with the context-window marker",
         R"({"model":"claude-sonnet-4-5[1m]","max_tokens":5,"messages":[{"role":"user","content":"hi"}]})",
         claude_env(R"(,"ANTHROPIC_DEFAULT_SONNET_MODEL":"o3-mini")")},
        {"a reasoning-echo vendor's model (its thinking mended on the value)",
         R"({"model":"kimi-k2","messages":[{"role":"assistant","content":[{"type":"thinking","thinking":"t"},)"
         R"({"type":"tool_use","id":"t1","name":"n","input":{}}]}]})"},
        {"a system message among the messages (the value's road)",
         R"({"model":"m","system":"first","messages":[{"role":"system","content":"second"},)"
         R"({"role":"user","content":"hi"}]})"},
        {"a billing header", R"({"model":"m","system":"x-anthropic-billing-header: cc=1\nreal","messages":[]})"},
        {"a uri format",
         R"({"model":"m","messages":[],"tools":[{"name":"f","input_schema":{"type":"object","properties":)"
         R"({"u":{"type":"string","format":"uri"}}}}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Provider p = provider("c", c.settings, "openai_chat");
        const std::vector<std::shared_ptr<const core::Provider>> providers = {
            std::make_shared<const core::Provider>(p)};
        const core::CopilotOptimizerConfig copilot;
        const std::string session = "sess";
        const std::optional<std::string> conversation;
        const ShapingContext context{.app_type = core::AppType::Claude,
                                     .session_id = session,
                                     .chat_conversation = conversation,
                                     .optimizer = c.optimizer,
                                     .copilot_config = copilot,
                                     .providers = providers,
                                     .request_limit = std::chrono::minutes(5)};
        const SignedInAs signed_in(false);
        proxy_transform::gemini_shadow::GeminiShadow shadow(2, 64);
        proxy_transform::codex_chat_history::CodexChatHistory history;
        auto built = [&](const std::string& body) {
            const ClientRequest client = client_request(Route::Messages, "/v1/messages?beta=true", body);
            const ShapingParts parts{
                .client = client, .sign_in = signed_in, .gemini_shadow = shadow, .codex_chat_history = history};
            auto request = build_request(context, parts, p);
            EXPECT_TRUE(request) << request.error().text();
            return request ? sent(*request) : Sent{};
        };
        const Sent from_text = built(c.body);
        const Sent from_value = built(c.body + "\n");
        EXPECT_EQ(from_text.body, from_value.body);
        EXPECT_EQ(from_text, from_value);
        EXPECT_EQ(from_text.conversion, "openai_chat");
        EXPECT_EQ(from_text.url, "http://127.0.0.1:9/v1/chat/completions");
        EXPECT_EQ(find_header(from_text.headers, "accept-encoding"), "identity");
    }
}
