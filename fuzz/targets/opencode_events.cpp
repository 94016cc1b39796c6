// OpenCode's global event stream: the framer fed whole and in three pieces
// (cut where the first four input bytes say) gives the same events, and every
// decoded event goes through the adapter's readers of type, session, ids,
// text and token counts without a crash.
#include "fuzz.h"
#include "pavo_base/json.h"
#include "pavo_runtime/opencode/opencode_adapter.h"

namespace {

using pavo_runtime::opencode::OpenCodeAgentAdapter;

std::vector<std::string> frames(std::string_view payload, std::size_t a, std::size_t b, bool* ok) {
    pavo_runtime::opencode::SseFramer framer(4096);
    std::vector<std::string> out;
    auto keep = [&](pavo_base::Value v) { out.push_back(pavo_base::to_json(v)); };
    *ok = framer.feed(payload.substr(0, a), keep) && framer.feed(payload.substr(a, b - a), keep) &&
          framer.feed(payload.substr(b), keep);
    return out;
}

} // namespace

FUZZ_TARGET(opencode_events) {
    const fuzz::Split s = fuzz::split_input(data);
    bool whole_ok = false, split_ok = false;
    const auto whole = frames(s.payload, s.payload.size(), s.payload.size(), &whole_ok);
    const auto split = frames(s.payload, s.a, s.b, &split_ok);
    FUZZ_CHECK(whole_ok == split_ok, "");
    if (whole_ok) FUZZ_CHECK(whole == split, std::to_string(whole.size()) + " vs " + std::to_string(split.size()));
    auto event = pavo_base::parse_json(s.payload);
    if (!event) return;
    (void)OpenCodeAgentAdapter::event_type(*event);
    (void)OpenCodeAgentAdapter::event_session_id(*event);
    pavo_base::Dict payload = OpenCodeAgentAdapter::event_payload(*event);
    (void)OpenCodeAgentAdapter::message_id(payload);
    (void)OpenCodeAgentAdapter::part_id(payload);
    (void)OpenCodeAgentAdapter::delta_text(payload);
    (void)OpenCodeAgentAdapter::part_full_text(payload);
    (void)OpenCodeAgentAdapter::real_token_total(*event);
    (void)OpenCodeAgentAdapter::latest_input_token_count(*event);
}
