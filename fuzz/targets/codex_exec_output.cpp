// What a one-shot `codex exec` run prints, whatever it prints: the JSON-lines
// reader and the console transcript's reader give UTF-8 texts (the token
// figure too) and never fail; the transcript as the runner hands it on, its
// broken bytes replaced. The first four input bytes cut the rest into standard
// output, standard error and the prompt.
#include "fuzz.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/codex/exec/codex_exec_output.h"

#include <string>

namespace codex = pavo_runtime::codex;

namespace {

void check_text(const std::string& text, const char* what) {
    FUZZ_CHECK(pavo_base::is_valid_utf8(text), std::string(what) + ": " + text);
}

} // namespace

FUZZ_TARGET(codex_exec_output) {
    const fuzz::Split s = fuzz::split_input(data);
    const std::string_view out = s.payload.substr(0, s.a);
    const std::string_view err = s.payload.substr(s.a, s.b - s.a);
    const std::string_view prompt = s.payload.substr(s.b);

    const codex::exec::CodexJsonlResult events = codex::exec::parse_codex_jsonl_output(out);
    check_text(events.assistant, "answer");
    check_text(events.reasoning, "reasoning");
    check_text(events.json_log, "event log");
    FUZZ_CHECK(events.event_count >= 0, std::to_string(events.event_count));

    // The runner hands the transcript on as UTF-8 (each broken byte U+FFFD), as it read it.
    const pavo_runtime::core::CodexPlainResult plain =
        codex::exec::parse_codex_output(codex::exec::replace_invalid_utf8(out), codex::exec::replace_invalid_utf8(err),
                                        codex::exec::replace_invalid_utf8(prompt));
    check_text(plain.assistant, "plain answer");
    check_text(plain.tokens, "plain tokens");
    check_text(plain.execution_log, "execution log");
    check_text(plain.raw_output, "raw output");
    check_text(codex::exec::extract_token_usage(s.payload), "tokens used");

    if (auto value = pavo_base::parse_json(s.payload)) {
        check_text(codex::exec::text_from_codex_content(*value), "content");
        (void)codex::exec::usage_from_json_obj(*value);
    }
}
