// Hermes's run events as its gateway sends them, after the stream framer:
// any JSON wrapper normalises to an event name and a payload, whose text is
// found without a crash whatever the nesting.
#include "fuzz.h"
#include "pavo_base/json.h"
#include "pavo_runtime/hermes/hermes_adapter.h"

FUZZ_TARGET(hermes_events) {
    auto parsed = pavo_base::parse_json(data);
    if (!parsed) return;
    auto [name, payload] = pavo_runtime::hermes::HermesAgentAdapter::normalize_stream_event(*parsed);
    (void)pavo_runtime::hermes::HermesAgentAdapter::event_text(payload);
    (void)pavo_runtime::hermes::HermesAgentAdapter::is_tool_start_event(name);
    (void)pavo_runtime::hermes::HermesAgentAdapter::is_tool_finish_event(name);
}
