/*
 * Pins three small, separate rule sets as tables of input and exact output: which reasoning
 * controls a model and agent get, which language an answer is written in, and how long to wait
 * between technical retries. The reasoning tests follow a request from the capability table
 * through normalisation and resolve to the diagnostic map, compared as JSON text. The language
 * tests go from message and state to a language code, then from a code to instruction and status
 * texts. The retry tests check the delay formula, its validation and the trip through a map and
 * back. Nothing is shared between tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_runtime/core/technical_retry.h"
#include "pavo_state/codec.h"

namespace pr = pavo_runtime;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

// Pins the size and order of the table by its first, thirteenth and last rows. The last row also
// shows what a model without a verified control looks like: type "unsupported", no levels, agents
// or mapping, and still a default level of 中.
TEST(ReasoningTable, ListsEveryCatalogModelInTableOrder) {
    const auto caps = pr::core::registered_capabilities();
    ASSERT_EQ(caps.size(), 15u);
    EXPECT_EQ(caps.front().model_id, "qwen3.8-max");
    EXPECT_EQ(caps[12].model_id, "doubao-seed-2-1-pro-260628");
    const auto& agnes = caps.back();
    EXPECT_EQ(agnes.model_id, "agnes-3.0-flash");
    EXPECT_EQ(agnes.control_type, "unsupported");
    EXPECT_EQ(agnes.note, "No verified manual reasoning control is registered yet.");
    EXPECT_TRUE(agnes.supported_levels.empty() && agnes.supported_agents.empty() && agnes.level_map.empty());
    EXPECT_FALSE(agnes.fixed_level);
    EXPECT_EQ(agnes.default_level, "中");
    // Resolution is keyed by model and channel, so a row under another channel name would not be
    // found by the lookups below.
    for (const auto& c : caps) EXPECT_EQ(c.channel, "pavo-sub2api");
}

// A name the table already describes adds no second row and keeps its detailed control type, while
// an unknown name is appended. With this two-name catalog the result is 14 rows plus "new-model"
// at the end, which makes 15.
TEST(ReasoningTable, CatalogEntriesNeverReplaceExplicitOnes) {
    const std::vector<std::string> catalog = {"qwen3.8-max", "new-model"};
    const auto caps = pr::core::build_capability_table(catalog);
    ASSERT_EQ(caps.size(), 15u);
    EXPECT_EQ(caps.front().control_type, "thinking_switch_and_budget");
    EXPECT_EQ(caps.back().model_id, "new-model");
}

// Resolution results as the diagnostic maps the runtime manager stores.
TEST(ReasoningPolicy, ResolvesTheWorkedCasesToGoldenDiagnostics) {
    // The diagnostic is held as finished JSON text, so key order, spacing and null values count as
    // part of the expectation, not just the contents.
    struct Case {
        const char* model;
        const char* agent;
        const char* level;
        std::string diagnostic;
        std::string display;
    };
    // Supported rows carry the parameters to send: 高 on deepseek-v4-pro becomes effort "max", and
    // an empty level on qwen3.8-flash becomes 中 with a budget of 16384. Unsupported rows keep the
    // requested level but have a null effective level, empty parameters and the display text 默认.
    // The note tells the reasons apart: the model has no strength control, the agent cannot
    // forward it, or the model is not registered.
    const std::vector<Case> cases = {
        {"deepseek-v4-pro", "Codex", "高",
         R"({"requested_reasoning_level": "高", "effective_reasoning_level": "高", "model_id": "deepseek-v4-pro", "provider": "pavo-sub2api", "agent_provider": "codex", "control_type": "reasoning_effort", "actual_parameters": {"enable_thinking": true, "reasoning_effort": "max"}, "supported": true, "fixed": false, "note": "Native reasoning is always enabled; Pavo maps low/medium/high to low/high/max."})",
         "高"},
        {"qwen3.8-flash", "opencode", "",
         R"({"requested_reasoning_level": "中", "effective_reasoning_level": "中", "model_id": "qwen3.8-flash", "provider": "pavo-sub2api", "agent_provider": "opencode", "control_type": "thinking_switch_and_budget", "actual_parameters": {"enable_thinking": true, "thinking_budget": 16384}, "supported": true, "fixed": false, "note": "Qwen thinking enabled; Codex uses Responses reasoning.effort."})",
         "中"},
        {"mimo-v2.6-pro", "hermes", "中",
         R"({"requested_reasoning_level": "中", "effective_reasoning_level": "中", "model_id": "mimo-v2.6-pro", "provider": "pavo-sub2api", "agent_provider": "hermes", "control_type": "reasoning_effort", "actual_parameters": {"enable_thinking": true, "reasoning_effort": "medium"}, "supported": true, "fixed": false, "note": "MiMo Responses accepts native reasoning.effort. The current service treats all enabled effort levels equivalently, but Pavo preserves the selected value."})",
         "中"},
        {"doubao-seed-2-1-pro-260628", "codex", "低",
         R"({"requested_reasoning_level": "低", "effective_reasoning_level": null, "model_id": "doubao-seed-2-1-pro-260628", "provider": "pavo-sub2api", "agent_provider": "codex", "control_type": "unsupported", "actual_parameters": {}, "supported": false, "fixed": false, "note": "The current route publishes thinking mode but no verified three-level strength control."})",
         "默认"},
        {"kimi-k3", "claude", "中",
         R"({"requested_reasoning_level": "中", "effective_reasoning_level": null, "model_id": "kimi-k3", "provider": "pavo-sub2api", "agent_provider": "claude", "control_type": "unsupported", "actual_parameters": {}, "supported": false, "fixed": false, "note": "claude cannot safely forward reasoning_effort on this channel."})",
         "默认"},
        {"no-such-model", "codex", "高",
         R"({"requested_reasoning_level": "高", "effective_reasoning_level": null, "model_id": "no-such-model", "provider": "pavo-sub2api", "agent_provider": "codex", "control_type": "unsupported", "actual_parameters": {}, "supported": false, "fixed": false, "note": "No verified reasoning capability is registered for this model/channel."})",
         "默认"},
    };
    for (const auto& c : cases) {
        // The agent goes in as the case spells it, so "Codex" in the first case also checks that
        // the diagnostic reports the lower-case "codex".
        const auto config = pr::core::ReasoningPolicy::resolve(c.model, "pavo-sub2api", c.agent, c.level);
        EXPECT_EQ(pavo_base::to_json(pavo_state::to_tree(config.diagnostic())), c.diagnostic) << c.model;
        EXPECT_EQ(config.display_value(), c.display) << c.model;
    }
}

// Shows which parts of a request are forgiven and which must match exactly. Surrounding spaces are
// dropped from levels, model ids and agent names, but only agent names also ignore case.
TEST(ReasoningPolicy, NormalisesPreferencesAndKeys) {
    // Anything that is not exactly one of the known level words becomes the middle level. That
    // covers blanks, the English "high" and the doubled 高高, so the comparison is on the whole
    // text, not on a part of it.
    for (std::string_view text : {"默认", "high", "", "  ", "高高"})
        EXPECT_EQ(pr::core::ReasoningPolicy::normalize_requested(text), "中") << text;
    EXPECT_EQ(pr::core::ReasoningPolicy::normalize_requested(" 高 "), "高");
    // The model id is trimmed, and an empty channel is looked up as the registered one.
    EXPECT_EQ(pr::core::ReasoningPolicy::capability(" qwen3.8-max ", "").control_type, "thinking_switch_and_budget");
    // Model ids are case-sensitive: the upper-case spelling finds no row and comes back as
    // unsupported, not as an error.
    const auto upper = pr::core::ReasoningPolicy::capability("QWEN3.8-MAX");
    EXPECT_EQ(upper.control_type, "unsupported");
    // A foreign channel finds nothing even for a known model. The returned capability still names
    // "pavo-sub2api", so its channel field cannot be used to learn which channel was asked for.
    const auto other_channel = pr::core::ReasoningPolicy::capability("qwen3.8-max", "elsewhere");
    EXPECT_EQ(other_channel.control_type, "unsupported");
    EXPECT_EQ(other_channel.channel, "pavo-sub2api");

    // Unlike the capability above, the resolved result reports the channel as it was passed, here
    // the empty string, even though the lookup succeeded.
    const auto spaced = pr::core::ReasoningPolicy::resolve("glm-5.3", "", "  OpenCode ", "低");
    EXPECT_TRUE(spaced.supported);
    EXPECT_EQ(spaced.agent_provider, "opencode");
    EXPECT_EQ(spaced.channel, "");
    // The refusal note starts with the agent's name, so an empty agent leaves a leading space. The
    // exact comparison pins that.
    const auto no_agent = pr::core::ReasoningPolicy::resolve("glm-5.3", "pavo-sub2api", "", "低");
    EXPECT_EQ(no_agent.note, " cannot safely forward reasoning_effort on this channel.");

    // Results own their options: changing one changes nothing else.
    auto first = pr::core::ReasoningPolicy::resolve("glm-5.3", "pavo-sub2api", "codex", "低");
    // Both the result's own parameters and those in its diagnostic are emptied. If either shared
    // storage with the table, the next resolve would return fewer than its two parameters.
    first.actual_parameters.clear();
    first.diagnostic().actual_parameters->clear();
    EXPECT_EQ(pr::core::ReasoningPolicy::resolve("glm-5.3", "pavo-sub2api", "codex", "低").actual_parameters.size(),
              2u);
}

// Detection is a chain: a usable language setting in the state decides first, and the message text
// is judged only when there is none. Each row changes one link of that chain.
TEST(ResponseLanguage, DetectionTable) {
    struct Case {
        std::string text;
        Value state;
        const char* expected;
    };
    // "auto" and 跟随用户 are not languages, so the first falls on to the locale "de" and the second
    // to the text. Settings are trimmed and accept names, codes and underscores. An unlisted code
    // such as "pt-BR", a number, or a state that is a list is passed over. For mixed scripts the
    // proportion counts: one Chinese character beside four Latin letters is still zh-CN, beside
    // six it is en. A lone "merci" is too little to leave English, while "la la" is enough for
    // Spanish.
    const std::vector<Case> cases = {
        {"", Value(), "en"},
        {"hello", Dict{{"response_language", "auto"}, {"locale", "de"}}, "de"},
        {"你好世界", Dict{{"response_language", "跟随用户"}}, "zh-CN"},
        {"", Dict{{"ui_language", " English "}}, "en"},
        {"", Dict{{"language", "zh_CN"}}, "zh-CN"},
        {"", Dict{{"language", "ja-JP"}}, "ja"},
        {"", Dict{{"language", "KR"}}, "ko"},
        {"bonjour", Dict{{"language", "EN"}}, "en"},
        {"你好世界", Dict{{"language", "pt-BR"}}, "zh-CN"},
        {"你好世界", Dict{{"language", 5}}, "zh-CN"},
        {"こんにちは世界", List{}, "ja"},
        {"한국어 漢字", Value(), "ko"},
        {"Привет", Value(), "ru"},
        {"مرحبا", Value(), "ar"},
        {"中文", Value(), "zh-CN"},
        {"字 abcd", Value(), "zh-CN"},
        {"字 abcdef", Value(), "en"},
        {"la la", Value(), "es"},
        {"merci", Value(), "en"},
        {"Danke für alles", Value(), "de"},
        {"Você pode ajudar? Obrigado", Value(), "pt"},
        // Words that are English too decide no other language; the other
        // hint words of the same sentence still do.
        {"Please create a Word document report about cats and save it as docx", Value(), "en"},
        {"As a rule, come per day or die trying", Value(), "en"},
        {"Você pode me ajudar com as tarefas para a escola", Value(), "pt"},
        {"Die Katze und der Hund", Value(), "de"},
        {"Come stai? Grazie, io sto bene con te", Value(), "it"},
    };
    for (const auto& c : cases) {
        // The state is wrapped as it stands, null and list included, so the detector itself has to
        // cope with a state that is not a map.
        EXPECT_EQ(pr::core::detect_response_language(c.text, pavo_state::StateRef::of(c.state)), c.expected)
            << c.text << " " << to_repr(c.state);
    }
}

// Covers the prompt block that names the language to the model, and the short status texts shown
// to the user, with their fallbacks.
TEST(ResponseLanguage, InstructionBlockAndStatusTexts) {
    const std::string fr = pr::core::response_language_instruction("fr");
    // The opening and closing tags are pinned together with the newlines next to them, since the
    // block is placed into a larger prompt as it is.
    EXPECT_TRUE(fr.starts_with("<pavo-response-language>\nThe latest user message's primary language is French (fr)."));
    EXPECT_TRUE(fr.ends_with("needed.\n</pavo-response-language>"));
    // An empty code is treated as English, so the instruction always has a language name to give.
    EXPECT_NE(pr::core::response_language_instruction("").find("English (en)"), std::string::npos);
    EXPECT_NE(pr::core::response_language_instruction("zh-CN").find("Simplified Chinese (zh-CN)"), std::string::npos);

    EXPECT_EQ(pr::core::localized("zh-CN", "stopped"), "已停止生成。");
    // Japanese can be detected as a response language, yet this status text has no Japanese form
    // and falls back to English.
    EXPECT_EQ(pr::core::localized("ja", "stopped"), "Generation stopped.");
    EXPECT_EQ(pr::core::localized("en", "agent_failed", {{"detail", "x"}}), "The Agent task was not completed: x");
    // Details without a matching placeholder are ignored, so callers may pass more than a text
    // uses.
    EXPECT_EQ(pr::core::localized("zh-CN", "execution_failed", {{"detail", "3"}, {"unused", "1"}}), "执行失败：\n3");
    // A placeholder without a value stays visible as written and does not become empty or raise an
    // error.
    EXPECT_EQ(pr::core::localized("en", "agent_failed"), "The Agent task was not completed: {detail}");
    // An unknown key comes back as its own text, so a missing translation still shows something.
    EXPECT_EQ(pr::core::localized("en", "no_such_key"), "no_such_key");
}

// The wait is the initial backoff times the multiplier raised to the retry number less one, cut at
// the maximum. By default retry 3 waits 1 x 2 x 2 = 4 seconds, and retry 5 would wait 16 but is
// held at 8.
TEST(TechnicalRetry, DelayTable) {
    const pr::core::TechnicalRetryPolicy defaults;
    // Retry numbers below one count as the first retry, and fractions are cut off, so 2.9 waits as
    // long as retry 2.
    const std::vector<std::pair<double, double>> table = {{1, 1.0}, {2, 2.0}, {3, 4.0},  {4, 8.0},
                                                          {5, 8.0}, {0, 1.0}, {-3, 1.0}, {2.9, 2.0}};
    for (auto [k, delay] : table) EXPECT_DOUBLE_EQ(defaults.delay_for(k), delay) << k;
    // The four values are retry count, initial backoff, multiplier and maximum backoff. A
    // multiplier of one keeps the wait constant, and asking for retry 7 of a policy with 3 retries
    // still gives a delay: the formula does not enforce the count.
    EXPECT_DOUBLE_EQ((pr::core::TechnicalRetryPolicy{3, 1.5, 1.0, 8.0}.delay_for(7)), 1.5);
    // The maximum also limits the very first wait, so 5.0 becomes 2.0, and a maximum of zero means
    // no waiting at all.
    EXPECT_DOUBLE_EQ((pr::core::TechnicalRetryPolicy{3, 5.0, 2.0, 2.0}.delay_for(1)), 2.0);
    EXPECT_DOUBLE_EQ((pr::core::TechnicalRetryPolicy{3, 5.0, 2.0, 0.0}.delay_for(3)), 0.0);
    // Zero retries is a valid policy that means "do not retry"; the fields left out keep their
    // defaults.
    EXPECT_NO_THROW((pr::core::TechnicalRetryPolicy{0}.validate()));
}

TEST(TechnicalRetry, ValidationAndMapForm) {
    // Returns the text of the ArgumentError that a call raises, or an empty string when it raises
    // nothing. An exception of another kind passes through and fails the test.
    auto message = [](auto fn) {
        try {
            fn();
        } catch (const pavo_base::ArgumentError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // Building a policy checks nothing, so a bad one can exist. The check runs when it is used:
    // validate, delay_for and as_dict all refuse it with the same message.
    const pr::core::TechnicalRetryPolicy half{3, 1.0, 0.5, 8.0};
    EXPECT_EQ(message([&] { half.validate(); }), "technical retry multiplier must be at least one");
    EXPECT_EQ(message([&] { half.delay_for(1); }), "technical retry multiplier must be at least one");
    EXPECT_EQ(message([&] { half.as_dict(); }), "technical retry multiplier must be at least one");
    // The multiplier of 0.0 is invalid here as well, so this also pins that the count is checked
    // before the multiplier.
    EXPECT_EQ(message([] {
                  pr::core::TechnicalRetryPolicy{-1, 1.0, 0.0, 8.0}.validate();
              }),
              "technical retry count cannot be negative");
    // Reading a map validates the result, with the defaults standing in for the keys it lacks.
    EXPECT_EQ(message([] {
                  pr::core::TechnicalRetryPolicy::from_dict(Dict{{"initial_backoff_seconds", -1}});
              }),
              "technical retry backoff cannot be negative");
    EXPECT_EQ(message([] {
                  pr::core::TechnicalRetryPolicy{3, 1.0, 2.0, -1.0}.validate();
              }),
              "technical retry maximum backoff cannot be negative");

    // A null value and an empty map both mean the default policy, so a state that has stored
    // nothing can be read directly.
    EXPECT_EQ(pr::core::TechnicalRetryPolicy::from_dict(Value()), pr::core::TechnicalRetryPolicy{});
    EXPECT_EQ(pr::core::TechnicalRetryPolicy::from_dict(Dict{}), pr::core::TechnicalRetryPolicy{});
    EXPECT_EQ(pr::core::TechnicalRetryPolicy::from_dict(Dict{{"maximum_retries", 5}}).maximum_retries, 5);
    // Numbers may arrive as text with spaces around them; the fraction is cut off, not rounded, so
    // "2.9" gives 2.
    EXPECT_EQ(pr::core::TechnicalRetryPolicy::from_dict(Dict{{"maximum_retries", " 2.9 "}}).maximum_retries, 2);
    // A count no integer holds is the reading's error, never a cast.
    const struct {
        // The message quotes the value in its literal form: text appears in quotes and a number
        // without them. Infinities and nan are refused as not being numbers, while finite values
        // that are too large are out of range. The last one is 2 to the power 63, just one more
        // than the largest signed 64-bit integer.
        Value value;
        const char* said;
    } counts[] = {
        {Value("inf"), "technical retry maximum_retries is not a number: 'inf'"},
        {Value("-inf"), "technical retry maximum_retries is not a number: '-inf'"},
        {Value("nan"), "technical retry maximum_retries is not a number: 'nan'"},
        {Value("1e300"), "technical retry maximum_retries is out of range: '1e300'"},
        {Value(1e300), "technical retry maximum_retries is out of range: 1e+300"},
        {Value(9223372036854775808.0), "technical retry maximum_retries is out of range: 9.223372036854776e+18"},
    };
    for (const auto& c : counts)
        EXPECT_EQ(message([&] {
                      pr::core::TechnicalRetryPolicy::from_dict(Dict{{"maximum_retries", c.value}});
                  }),
                  c.said)
            << pavo_base::to_repr(c.value);
    // An unknown key is an error of a different type from a bad value, so a caller that catches
    // only ArgumentError does not catch it.
    EXPECT_THROW(pr::core::TechnicalRetryPolicy::from_dict(Dict{{"jitter", 1}}), pavo_base::TypeError);
    // Values that differ from the defaults in every field, so a field lost or swapped on the way
    // through the map would show up in the comparison that follows.
    const pr::core::TechnicalRetryPolicy custom{2, 0.5, 3.0, 10.0};
    EXPECT_EQ(
        pavo_base::to_json(custom.as_dict()),
        R"({"maximum_retries": 2, "initial_backoff_seconds": 0.5, "backoff_multiplier": 3.0, "maximum_backoff_seconds": 10.0})");
    EXPECT_EQ(pr::core::TechnicalRetryPolicy::from_dict(custom.as_dict()), custom);
    EXPECT_EQ(pr::core::TECHNICAL_RETRY_EVENT, "task.technical_retry");
}
