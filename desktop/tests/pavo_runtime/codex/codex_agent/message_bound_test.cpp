// The bound of one message: what the user may type so that what the agent
// receives stays within what the agent's side takes.
#include "pavo_runtime/codex/message_bound.h"

#include <gtest/gtest.h>

#include "pavo_base/text.h"
#include "pavo_documents/officecli_adapter.h"
#include "pavo_runtime/codex/codex_agent_runner.h"
#include "pavo_runtime/codex/codex_live_log.h"
#include "pavo_runtime/codex/codex_skills.h"
#include "pavo_runtime/core/conversation_context.h"
#include "pavo_runtime/core/office_task_router.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_runtime/core/turn_context.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/codex/codex_test_names.h"
#include "tests/support/quiet_conversation_app.h"

namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// 1048576 as "1,048,576".
std::string with_commas(std::size_t n) {
    std::string out = std::to_string(n);
    for (auto at = static_cast<std::ptrdiff_t>(out.size()) - 3; at > 0; at -= 3)
        out.insert(static_cast<std::size_t>(at), ",");
    return out;
}

} // namespace

// Each agent's edge, counted in characters (not bytes): the last message
// that goes, and the first that does not, in the words the user reads.
TEST(MessageBound, EveryAgentsEdgeCountedInCharacters) {
    const std::size_t added = ca::most_added_to_a_message();
    const struct {
        const char* agent;
        const char* name;
        std::size_t limit;
    } agents[] = {
        {"", "Codex", 1048576}, // a conversation that never chose: Codex
        {"codex", "Codex", 1048576},
        {"opencode", "OpenCode", 1048576},
        {"hermes", "Hermes", 256000},
    };
    for (const auto& a : agents) {
        ASSERT_EQ(ca::agent_message_limit(a.agent), a.limit) << a.agent;
        const std::size_t room = a.limit - added;
        for (const std::string_view piece : {std::string_view("a"), std::string_view("字")}) {
            EXPECT_EQ(ca::message_refusal(a.agent, repeated(piece, room), false), std::nullopt)
                << a.agent << " " << piece;
            const auto refused = ca::message_refusal(a.agent, repeated(piece, room + 1), false);
            ASSERT_TRUE(refused.has_value()) << a.agent << " " << piece;
            EXPECT_TRUE(refused->starts_with(std::string("消息过长，未发送：") + a.name + " 一条消息最多接收 "))
                << *refused;
            const std::string over = with_commas(room + 1);
            EXPECT_NE(refused->find("这条消息有 " + over + " 个字符"), std::string::npos) << *refused;
            EXPECT_NE(refused->find("最多可有 " + with_commas(room) + " 个字符"), std::string::npos) << *refused;
            EXPECT_NE(refused->find("消息仍在输入框中"), std::string::npos) << *refused;
        }
    }
    const auto with_documents = ca::message_refusal("codex", std::string(1048576, 'a'), true);
    ASSERT_TRUE(with_documents.has_value());
    EXPECT_NE(with_documents->find("这条消息连同所附文档的摘录有 1,048,576 个字符"), std::string::npos)
        << *with_documents;
}

// What the program adds around a message at every cap at once stays within
// the most the bound allows for: the hand-over of forty entries as long as it
// carries them, the longest language block, six skills filling their budget,
// an Office task's instructions with paths as long as a path may be, and
// Codex's own rules.
TEST(MessageBound, EverythingAddedAtItsCapsStaysWithinTheAllowance) {
    testing_support::TempDir dir;
    test_support::QuietConversationApp app;
    const fs::path data = dir.path() / "data";
    std::vector<std::string> six;
    for (int i = 1; i <= 6; ++i) {
        const std::string id = "s" + std::to_string(i);
        six.push_back(id);
        testing_support::write_file(data / "skills" / id / "SKILL.md", std::string(3000, 'k'));
    }
    app.state = Dict{{"selected_skills", List()}};
    app.state.set(&pavo_state::AccountState::selected_skills, six);
    const std::string payload = "Q";

    pavo_runtime::core::History delta;
    for (int i = 0; i < pavo_runtime::core::DEFAULT_MAX_MESSAGES; ++i)
        delta.push_back(
            {i % 2 ? "user" : "assistant",
             std::string(pavo_runtime::core::DEFAULT_MAX_CHARS / pavo_runtime::core::DEFAULT_MAX_MESSAGES, 'h')});
    std::string prompt = pavo_runtime::core::handoff_prompt_of(delta, payload).text;
    std::size_t longest_block = 0;
    for (const char* code : {"zh-CN", "en", "ja", "ko", "ru", "ar", "es", "fr", "de", "pt", "it"})
        longest_block =
            std::max(longest_block, pavo_base::cp_length(pavo_runtime::core::response_language_instruction(code)));
    prompt += "\n\n" + std::string(longest_block, 'l');
    const fs::path long_root = dir.path() / std::string(200, 'r') / std::string(200, 'r') / std::string(200, 'r') /
                               std::string(200, 'r') / std::string(200, 'r');
    std::string deep = long_root.string();
    while (deep.size() < 4000) deep += "/" + std::string(200, 'd');
    const pavo_documents::OfficeCliAdapter office{fs::path(deep)};
    pavo_runtime::core::OfficeTaskRoute route;
    route.artifact_format = "docx";
    prompt = pavo_runtime::core::office_task_prompt(prompt, route, fs::path(deep) / "report.docx", office, "opencode");
    auto [enhanced, titles] = ca::enhance_prompt(*pavo_runtime::core::turn_context_of(app, ""), prompt, {},
                                                 ca::SkillFolders{dir.path(), data});
    EXPECT_FALSE(titles.empty()) << "the skills' context is part of it";
    const std::string received = std::string(pavo_base::rstrip(enhanced)) + "\n\n" +
                                 std::string(pavo_base::strip(ca::CODEX_MARKDOWN_TABLE_RULE)) + "\n\n" +
                                 std::string(ca::PAVO_PROMPT_END_MARKER);
    const std::size_t added = pavo_base::cp_length(received) - pavo_base::cp_length(payload);
    EXPECT_LE(added, ca::most_added_to_a_message());
    // The allowance is the sum of those caps, not a guess far above them.
    EXPECT_LE(ca::most_added_to_a_message(), added + 4096) << added;
}
