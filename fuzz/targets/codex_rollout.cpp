// A Codex session log (rollout) in the conversation's Codex home, as the agent
// or a damaged disk leaves it: its readers give texts that are UTF-8, the last
// lines as many as asked at most, and cleaning it of inline media either
// leaves it as it was or writes lines that a second cleaning leaves alone.
#include "fuzz.h"
#include "pavo_base/text.h"
#include "pavo_runtime/codex/codex_agent.h"
#include "pavo_runtime/codex/exec/codex_session_logs.h"
#include "pavo_runtime/core/conversation_state.h"

#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;
namespace codex = pavo_runtime::codex;

namespace {

void check_texts(const pavo_base::Dict& found) {
    for (const auto& [key, value] : found)
        if (value.is_string()) FUZZ_CHECK(pavo_base::is_valid_utf8(value.as_string()), key);
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

FUZZ_TARGET(codex_rollout) {
    static const pavo_runtime::core::RuntimeStatePtr runtime =
        pavo_runtime::core::make_state(fuzz::scratch_dir() / "conversation");
    const fs::path home = runtime->values().CODEX_HOME;
    fs::remove_all(home / "sessions");
    fs::create_directories(home / "sessions" / "2026" / "01" / "02");
    const fs::path file = home / "sessions" / "2026" / "01" / "02" / "rollout-2026-01-02T00-00-00-a.jsonl";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }

    check_texts(codex::exec::latest_codex_session_text(home));
    check_texts(codex::exec::latest_codex_task_complete(home, 0.0));
    FUZZ_CHECK(pavo_base::is_valid_utf8(codex::exec::codex_session_identity(file)), "identity");
    const std::vector<std::string> last = codex::exec::last_lines(file, 30);
    FUZZ_CHECK(last.size() <= 30, std::to_string(last.size()));
    for (const std::string& line : last) FUZZ_CHECK(pavo_base::is_valid_utf8(line), line);

    const std::string status = pavo_runtime::codex::CodexAgentAdapter::sanitize_inline_media(home, file.string());
    FUZZ_CHECK(status == "clean" || status == "sanitized" || status == "failed", status);
    const std::string after = contents(file);
    if (status != "sanitized") {
        FUZZ_CHECK(after == data, status + ": the file changed");
        return;
    }
    const std::string again = pavo_runtime::codex::CodexAgentAdapter::sanitize_inline_media(home, file.string());
    FUZZ_CHECK(again == "clean", again + " after cleaning once:\n" + after);
    FUZZ_CHECK(contents(file) == after, "a second cleaning changed the file");
}
