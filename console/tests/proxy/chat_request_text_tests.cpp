// A laid-out Anthropic request written straight to its Chat Completions text:
// byte for byte what the value's road (read, convert, filter, sort, write) sends
// upstream, and refused for the shapes that road alone writes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/reader.h"
#include "proxy/request/chat_request_text.h"
#include "proxy/wire/body_layout.h"
#include "proxy/wire/body_text.h"
#include "proxy_transform/transform.h"

using namespace brindle;
using namespace brindle::proxy;
using namespace brindle::proxy::wire;

namespace {

// The value's road: the body read, the model renamed as the mapping would, converted, shaped.
std::string tree_text(const std::string& text, const json::Value* model, const std::optional<std::string>& key) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    json::Value body = parsed ? std::move(*parsed) : json::Value();
    if (model && body.is_object() && body.find("model")) body["model"] = *model;
    return shaped_text(proxy_transform::transform::anthropic_to_openai(std::move(body), key, false));
}

std::optional<std::string> fast_text(const std::string& text, const json::Value* model,
                                     const std::optional<std::string>& key) {
    auto layout = BodyLayout::of(text);
    EXPECT_TRUE(layout) << "not laid out: " << text;
    if (!layout) return std::nullopt;
    return request::chat_request_text(*layout, text, {.model = model, .prompt_cache_key = &key});
}

} // namespace

TEST(ChatRequestTextTest, WritesWhatTheValuesRoadWritesForEveryShapeItTakes) {
    const std::string long_text(20'000, 'x');
    struct Case {
        const char* what;
        std::string body;
        const char* mapped = nullptr; // the model name the mapping puts in place
        std::optional<std::string> cache_key = std::nullopt;
    } cases[] = {
        {"plain text", R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":"hi"}]})"},
        {"text with the writer's escapes and a long text",
         R"({"model":"m","messages":[{"role":"user","content":"a \"q\" \\ \n \t \u0001 é )" + long_text + R"("}]})"},
        {"no messages, no model", R"({"max_tokens":1})"},
        {"messages not an array", R"({"model":"m","messages":{"role":"user"}})"},
        {"a message not an object, and one without content",
         R"({"model":"m","messages":[7,{"role":"assistant"},{"content":"no role"}]})"},
        {"content of another kind, private members kept out as the filter does",
         R"({"model":"m","messages":[{"role":"user","content":{"z":1,"_p":2,"a":[{"_q":1,"b":2}]}}]})"},
        {"system as a string", R"({"model":"m","system":"be brief","messages":[{"role":"user","content":"hi"}]})"},
        {"system as blocks, joined; blank, textless and non-object blocks skipped",
         R"({"model":"m","system":[{"type":"text","text":"one","cache_control":{"type":"ephemeral"}},)"
         R"({"type":"text","text":""},{"type":"text"},3,{"text":"two\nlines"}],"messages":[]})"},
        {"system empty", R"({"model":"m","system":"","messages":[{"role":"user","content":"hi"}]})"},
        {"system of another kind", R"({"model":"m","system":5,"messages":[]})"},
        {"text blocks: one, several, and blocks skipped",
         R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"only"}]},)"
         R"({"role":"user","content":[{"type":"text","text":"a"},{"text":"untyped"},{"type":"text","text":5},)"
         R"({"type":"text","text":"b","cache_control":{"type":"ephemeral"}},{"type":"mystery"},"str",{"type":7}]},)"
         R"({"role":"user","content":[]},{"role":"user","content":[{"type":"mystery"}]}]})"},
        {"images: base64, no media type, a source of another kind, no source",
         R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"see"},)"
         R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"QUJD"}},)"
         R"({"type":"image","source":{"data":"RA=="}},{"type":"image","source":"x"},{"type":"image"}]},)"
         R"({"role":"user","content":[{"type":"image","source":{"media_type":"image/gif","data":"R0"}}]}]})"},
        {"tool use and tool results",
         R"({"model":"m","messages":[{"role":"user","content":"weather?"},)"
         R"({"role":"assistant","content":[{"type":"text","text":"looking"},)"
         R"({"type":"tool_use","id":"t1","name":"get","input":{"z":1,"a":{"_k":"v","b":[1,2.5]}}},)"
         R"({"type":"tool_use","id":"t2","name":"none"},{"type":"tool_use"}]},)"
         R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"sunny \"hot\""},)"
         R"({"type":"tool_result","tool_use_id":"t2","content":[{"type":"text","text":"x"}]},)"
         R"({"type":"tool_result","content":null},{"type":"tool_result","tool_use_id":"t3"},)"
         R"({"type":"text","text":"thanks"}]},{"role":"assistant","content":[{"type":"tool_use","id":"t4",)"
         R"("name":"n","input":{}}]}]})"},
        {"thinking blocks, unechoed",
         R"({"model":"m","thinking":{"type":"enabled","budget_tokens":2000},"messages":[{"role":"assistant",)"
         R"("content":[{"type":"thinking","thinking":"hmm","signature":"s"},{"type":"redacted_thinking","data":"d"},)"
         R"({"type":"text","text":"done"}]}]})"},
        {"reasoning effort for a model that takes it, from thinking",
         R"({"model":"o3-mini","max_tokens":5,"thinking":{"type":"enabled","budget_tokens":2000},"messages":[]})"},
        {"reasoning effort from output_config",
         R"({"model":"gpt-5","output_config":{"effort":"max"},"thinking":{"type":"adaptive"},"messages":[]})"},
        {"no effort asked", R"({"model":"gpt-5.1","messages":[]})"},
        {"stop sequences, sampling, stream, metadata and unknown fields",
         R"({"model":"m","max_tokens":4096,"temperature":0.7,"top_p":1,"stop_sequences":["\n\nHuman:","END"],)"
         R"("stream":true,"metadata":{"user_id":"u-1"},"top_k":5,"_private":1,"anthropic_version":"v",)"
         R"("unknown":{"deep":[1,{"b":2,"a":1}]},"messages":[{"role":"user","content":"hi"}]})"},
        {"values of other kinds kept as they are",
         R"({"model":"m","max_tokens":"10","temperature":null,"stream":"yes","stop_sequences":"S","top_p":[1],)"
         R"("messages":[]})"},
        {"billing headers: each line end, a blank line after, the header alone, an escape in its line",
         R"({"model":"m","system":[{"type":"text","text":"x-anthropic-billing-header: a=b\nreal"},)"
         R"({"type":"text","text":"x-anthropic-billing-header: a\r\n\r\ncrlf"},)"
         R"({"type":"text","text":"x-anthropic-billing-header: a\r\rcr"},)"
         R"({"type":"text","text":"x-anthropic-billing-header: a\n\n\nkept blank"},)"
         R"({"type":"text","text":"x-anthropic-billing-header: only"},)"
         R"({"type":"text","text":"x-anthropic-billing-header: q=\"\\n\u0001\"\ttab\nafter"},)"
         R"({"type":"text","text":"x-anthropic-billing-header: a\n"},)"
         R"({"type":"text","text":" x-anthropic-billing-header: not first\nkept"}],"messages":[]})"},
        {"a billing header in the system string", R"({"model":"m","system":"x-anthropic-billing-header: a\nreal",)"
                                                  R"("messages":[]})"},
        {"uri formats left out of a schema, its properties and items, kept elsewhere",
         R"({"model":"m","messages":[],"tools":[{"name":"f","input_schema":{"type":"object","format":"uri",)"
         R"("properties":{"u":{"type":"string","format":"uri","_p":1},"list":{"type":"array","items":{"format":)"
         R"("uri","type":"string"}},"deep":{"type":"object","properties":{"_v":{"format":"uri"}}},)"
         R"("any":{"anyOf":[{"format":"uri"}]},"fmt":{"format":"email"}},"_x":{"format":"uri"},)"
         R"("description":"\"format\":\"uri\""}},{"name":"g","input_schema":{"properties":"p","format":"uri"}},)"
         R"({"name":"h","input_schema":{"items":[{"format":"uri"}],"z":1,"format":"uri"}}]})"},
        {"tools: schema sorted and filtered, schema maps keep their names, batch tool and no schema",
         R"({"model":"m","messages":[],"tools":[{"name":"get","description":"Get it","input_schema":{"type":)"
         R"("object","properties":{"_id":{"type":"string","_x":1},"city":{"type":"string"}},"required":["city"],)"
         R"("_note":1}},{"type":"BatchTool","name":"batch"},{"name":"bare"},{"name":5,"description":{"b":1,"a":2}}]})"},
        {"only a batch tool", R"({"model":"m","messages":[],"tools":[{"type":"BatchTool"}]})"},
        {"tools not an array", R"({"model":"m","messages":[],"tools":{"name":"x"}})"},
        {"tool choice any", R"({"model":"m","messages":[],"tool_choice":{"type":"any"}})"},
        {"tool choice auto", R"({"model":"m","messages":[],"tool_choice":{"type":"auto","disable_parallel":true}})"},
        {"tool choice none", R"({"model":"m","messages":[],"tool_choice":{"type":"none"}})"},
        {"tool choice tool", R"({"model":"m","messages":[],"tool_choice":{"type":"tool","name":"get"}})"},
        {"tool choice unnamed tool", R"({"model":"m","messages":[],"tool_choice":{"type":"tool"}})"},
        {"tool choice of an unknown type", R"({"model":"m","messages":[],"tool_choice":{"type":"odd","z":1,"a":2}})"},
        {"tool choice untyped", R"({"model":"m","messages":[],"tool_choice":{"z":1}})"},
        {"tool choice strings", R"({"model":"m","messages":[],"tool_choice":"any"})"},
        {"tool choice other string", R"({"model":"m","messages":[],"tool_choice":"auto"})"},
        {"tool choice of another kind", R"({"model":"m","messages":[],"tool_choice":3})"},
        {"a mapped model", R"({"model":"claude-sonnet-4-5[1m]","messages":[]})", "gpt-4.1"},
        {"a mapped model taking completion tokens", R"({"model":"claude","max_tokens":9,"messages":[]})", "o1"},
        {"a model with an escape", R"({"model":"m\"x","messages":[]})"},
        {"a model of another kind", R"({"model":5,"messages":[]})"},
        {"the provider's prompt cache key", R"({"model":"m","messages":[]})", nullptr, "key \"1\""},
        {"every role as written", R"({"model":"m","messages":[{"role":"developer","content":"d"},)"
                                  R"({"role":7,"content":"seven"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<json::Value> mapped;
        if (c.mapped) mapped.emplace(c.mapped);
        const json::Value* model = mapped ? &*mapped : nullptr;
        // The context reads the body's model from its head members.
        auto layout = BodyLayout::of(c.body);
        ASSERT_TRUE(layout);
        const json::Value head = layout->head_members(c.body);
        if (!model) model = head.find("model");
        auto fast = fast_text(c.body, model, c.cache_key);
        ASSERT_TRUE(fast);
        EXPECT_EQ(*fast, tree_text(c.body, c.mapped ? model : nullptr, c.cache_key));
    }
}

// The caller may give no model of its own: the body's model text is then read
// in place, and an escape in it must be read as what it stands for before the
// model decides which token field the upstream gets.
TEST(ChatRequestTextTest, TheBodysOwnModelDecidesTheTokenFieldAsTheValuesRoadDoes) {
    const char* models[] = {"o0", "o1-mini", "o9", "o", "oa-1", "gpt-4o", R"(m\"x)", R"(o1\\x)", R"(gpt-5\t)"};
    for (const char* m : models) {
        SCOPED_TRACE(m);
        const std::string body = std::string(R"({"model":")") + m + R"(","max_tokens":7,"messages":[]})";
        auto fast = fast_text(body, nullptr, std::nullopt);
        const std::string tree = tree_text(body, nullptr, std::nullopt);
        // Where the fast road writes, it writes what the value's road does.
        if (fast) {
            EXPECT_EQ(*fast, tree);
        }
    }
    // The boundaries of an o-model, as the upstream text says them.
    auto field_of = [](const char* model) {
        const std::string body = std::string(R"({"model":")") + model + R"(","max_tokens":7,"messages":[]})";
        auto fast = fast_text(body, nullptr, std::nullopt);
        EXPECT_TRUE(fast) << model;
        return fast && fast->find("max_completion_tokens") != std::string::npos;
    };
    EXPECT_TRUE(field_of("o0"));
    EXPECT_TRUE(field_of("o9-pro"));
    EXPECT_FALSE(field_of("o"));
    EXPECT_FALSE(field_of("oa"));
    EXPECT_FALSE(field_of("gpt-4o"));
}

TEST(ChatRequestTextTest, LeavesToTheValuesRoadTheShapesOnlyItWrites) {
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"a system message among the messages",
         R"({"model":"m","messages":[{"role":"user","content":"hi"},{"role":"system","content":"late"}]})"},
        {"a tool not an object", R"({"model":"m","messages":[],"tools":["get"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(fast_text(c.body, nullptr, std::nullopt));
        // The value's road writes its own text for them (what the fast one would get wrong).
        auto layout = BodyLayout::of(c.body);
        ASSERT_TRUE(layout);
        EXPECT_FALSE(tree_text(c.body, nullptr, std::nullopt).empty());
    }
}
