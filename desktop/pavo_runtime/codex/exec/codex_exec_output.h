// Readers of what a one-shot `codex exec` run leaves behind: its plain
// console transcript, its JSON-lines event stream (`--json`) and the token
// figure either of them carries.
//
//   token figure        usage_from_json_obj (any JSON value), extract_token_usage (console text)
//   content text        text_from_codex_content: the readable text of an item, response or message
//   JSON lines          parse_codex_jsonl_output: answer, reasoning, tokens, event count, event log
//   plain transcript    parse_codex_output and its helpers: answer, tokens, log, raw output
//
// All are pure functions of their arguments (any thread, no state) and never
// fail on any input. JSON values are walked with an explicit stack, so no
// nesting depth can exhaust the thread's stack.
//
// Kept for the one-shot runner (codex_exec_legacy.h), the only user of these readers.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pavo_base/text.h"
#include "pavo_base/value.h"
#include "pavo_runtime/core/codex_plain_result.h"

namespace pavo_runtime::codex::exec {

// ---- token figure ----

// The token figure of a decoded JSON value: the last total found in a "usage"
// object anywhere in it, else the first non-zero input + output sum; "" when none.
std::string usage_from_json_obj(const pavo_base::Value& obj);
// The digits and commas after the last "tokens used" of console text ("" when none).
std::string extract_token_usage(std::string_view text);

// ---- content text ----

// The visible text pieces of a decoded JSON value, neighbours that repeat
// dropped, joined with a blank line ("" when none).
std::string text_from_codex_content(const pavo_base::Value& value);

// ---- JSON-lines events ----

struct CodexJsonlResult {
    std::string assistant;
    std::string reasoning;
    std::string tokens;
    long long event_count = 0;
    std::string json_log;
};
CodexJsonlResult parse_codex_jsonl_output(std::string_view stdout_text);

// ---- plain transcript ----

core::CodexPlainResult parse_codex_output(std::string_view stdout_text, std::string_view stderr_text,
                                          std::string_view prompt);
// The visible answer of one transcript: its last marked section with text,
// else the transcript without role, noise and prompt-echo lines.
std::string clean_codex_visible(std::string_view raw, std::string_view prompt);
// The text of the last section opened by "assistant" or "codex" that holds any.
std::string extract_assistant_marked(const std::vector<std::string>& lines);
// The prompt's lines, trimmed, empty ones left out, in order.
std::vector<std::string> prompt_lines(std::string_view prompt);
bool is_prompt_echo_line(std::string_view line, const std::unordered_set<std::string>& prompt_set);
// Whether the text carries the Codex console header.
bool looks_codex_output(std::string_view text);

// Unicode white-space trim and lower-casing, as the readers use them.
using pavo_base::trimmed;
std::string lowered(std::string_view s);
// U+FFFD for bytes that are not UTF-8.
std::string replace_invalid_utf8(std::string_view bytes);

} // namespace pavo_runtime::codex::exec
