// The session readers over other tools' logs: the first input byte picks the
// tool (Claude, Codex, Gemini, OpenClaw, Hermes), the rest is its session file.
// Listing and reading never fail on what the file holds, and every record they
// give writes JSON that reads back.
#include "fuzz.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/session_manager/providers/providers.h"

namespace sm = brindle::services::session_manager;
namespace providers = sm::providers;
namespace json = brindle::json;

namespace {

void check_reads_back(const json::Value& record) {
    const std::string text = json::to_string(record);
    FUZZ_CHECK(json::parse(text).has_value(), text.substr(0, 200));
}

void check_meta(const std::optional<sm::SessionMeta>& meta) {
    if (meta) check_reads_back(sm::to_json(*meta));
}

void check_messages(const providers::Messages& messages) {
    if (!messages) return;
    for (const auto& m : *messages) check_reads_back(sm::to_json(m));
}

} // namespace

FUZZ_TARGET(session_logs) {
    if (data.empty()) return;
    const unsigned tool = static_cast<unsigned char>(data[0]) % 5;
    const std::string_view log = data.substr(1);
    switch (tool) {
        case 0: {
            auto file = fuzz::write_scratch("claude-session.jsonl", log);
            check_meta(providers::claude::parse_session(file));
            check_messages(providers::claude::load_messages(file));
            break;
        }
        case 1: {
            auto file =
                fuzz::write_scratch("rollout-2025-01-01T00-00-00-0199a213-81c0-7800-8aa1-bbab2a035a53.jsonl", log);
            check_meta(providers::codex::parse_session(file));
            check_messages(providers::codex::load_messages(file));
            break;
        }
        case 2: {
            auto file = fuzz::write_scratch("session-gemini.json", log);
            check_meta(providers::gemini::parse_session(file));
            check_messages(providers::gemini::load_messages(file));
            break;
        }
        case 3: {
            auto file = fuzz::write_scratch("openclaw-session.jsonl", log);
            check_meta(providers::openclaw::parse_session(file));
            check_messages(providers::openclaw::load_messages(file));
            break;
        }
        default: {
            auto file = fuzz::write_scratch("hermes-session.json", log);
            check_messages(providers::hermes::load_messages(file.string()));
            break;
        }
    }
}
