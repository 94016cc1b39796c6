#include "pavo_runtime/codex/message_bound.h"

#include <array>

#include "pavo_base/text.h"
#include "pavo_runtime/codex/codex_agent_runner.h"
#include "pavo_runtime/codex/codex_live_log.h"
#include "pavo_runtime/codex/codex_skills.h"
#include "pavo_runtime/core/conversation_context.h"
#include "pavo_runtime/core/response_language.h"

namespace pavo_runtime::codex {

namespace {

// The skills' context around its capped blocks: its heading lines, the note
// that says it was cut, the separators and the "user task" line after it.
constexpr std::size_t kSkillContextFrame = 512;
// An Office task's instructions: about 600 characters of fixed text and two
// paths (the OfficeCLI program and the file to write) of at most PATH_MAX.
constexpr std::size_t kOfficeEnvelope = 1024 + 2 * 4096;
// The notes a cleaned history entry may end with, and the shared-context
// envelope where it stands instead of the hand-over.
constexpr std::size_t kHistorySlack = 1024;

std::size_t most_handed_over() {
    // The hand-over at its caps: as many entries as it carries, their bodies
    // together as long as it lets them be.
    const auto entries = static_cast<std::size_t>(core::DEFAULT_MAX_MESSAGES);
    const auto chars = static_cast<std::size_t>(core::DEFAULT_MAX_CHARS);
    core::History delta;
    for (std::size_t i = 0; i < entries; ++i)
        delta.push_back({"assistant", std::string(chars / entries + (i < chars % entries ? 1 : 0), 'x')});
    return pavo_base::cp_length(core::handoff_prompt_of(delta, "").text) + kHistorySlack;
}

std::size_t longest_language_block() {
    constexpr std::array<std::string_view, 11> kCodes = {"zh-CN", "en", "ja", "ko", "ru", "ar",
                                                         "es",    "fr", "de", "pt", "it"};
    std::size_t longest = 0;
    for (const auto code : kCodes)
        longest = std::max(longest, pavo_base::cp_length(core::response_language_instruction(code)));
    return longest + 2; // after an empty line
}

std::size_t codex_rules() {
    return pavo_base::cp_length(CODEX_MARKDOWN_TABLE_RULE) + pavo_base::cp_length(PAVO_PROMPT_END_MARKER) + 4;
}

std::string grouped(std::size_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string_view display_name(std::string_view agent_id) {
    if (agent_id == "opencode") return "OpenCode";
    if (agent_id == "hermes") return "Hermes";
    if (agent_id.empty() || agent_id == "codex") return "Codex";
    return agent_id;
}

} // namespace

std::size_t agent_message_limit(std::string_view agent_id) {
    if (agent_id == "opencode") return OPENCODE_MESSAGE_MAX_CHARS;
    if (agent_id == "hermes") return HERMES_MESSAGE_MAX_CHARS;
    return CODEX_MESSAGE_MAX_CHARS;
}

std::size_t most_added_to_a_message() {
    static const std::size_t most = most_handed_over() + longest_language_block() + MAX_TOTAL_SKILL_CONTEXT +
                                    kSkillContextFrame + kOfficeEnvelope + codex_rules();
    return most;
}

std::optional<std::string> message_refusal(std::string_view agent_id, std::string_view text, bool with_documents) {
    const std::size_t limit = agent_message_limit(agent_id);
    const std::size_t added = most_added_to_a_message();
    const std::size_t room = limit > added ? limit - added : 0;
    if (text.size() <= room) return std::nullopt; // no more characters than bytes
    const std::size_t chars = pavo_base::cp_length(text);
    if (chars <= room) return std::nullopt;
    return "消息过长，未发送：" + std::string(display_name(agent_id)) + " 一条消息最多接收 " + grouped(limit) +
           " 个字符，其中 Pavo 要为会话上下文与说明留出 " + grouped(added) + " 个，因此消息最多可有 " + grouped(room) +
           " 个字符；这条消息" + (with_documents ? "连同所附文档的摘录" : "") + "有 " + grouped(chars) +
           " 个字符。请删减后再发送（消息仍在输入框中）。";
}

} // namespace pavo_runtime::codex
