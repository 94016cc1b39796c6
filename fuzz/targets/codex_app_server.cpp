// Codex app-server lines as they reach the conversation: each line that reads
// as a notification becomes a thread item of the message (inserted, grown by
// its delta, finished), and whatever the lines, the items the page shows are
// at most 500 and each is a record with a type.
#include "fuzz.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/codex_event_stream.h"

namespace events = pavo_runtime::core::codex_event_stream;
using pavo_base::Dict;
using pavo_base::Value;

FUZZ_TARGET(codex_app_server) {
    pavo_state::MessageRef message = pavo_state::MessageRef::make();
    std::string_view rest = data;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        auto parsed = pavo_base::parse_json(line);
        if (!parsed || !parsed->is_dict()) continue;
        const Dict& note = parsed->as_dict();
        const std::string method = pavo_base::to_str(note.get("method"));
        const Value params = note.get("params");
        const Dict p = params.is_dict() ? params.as_dict() : Dict();
        if (method.ends_with("/delta")) {
            events::append_delta(message, pavo_base::to_str(p.get("itemId")), pavo_base::to_str(p.get("type")),
                                 pavo_base::text_form(p.get("delta")));
        } else if (method == "turn/completed") {
            events::complete_running(message, pavo_base::to_str(p.get("status")));
        } else if (method.starts_with("item/")) {
            events::upsert(message, p.get("item"), pavo_base::to_str(p.get("status")), method);
        } else {
            events::adapt_optional_event(message, method, params);
        }
        (void)events::display_text(params);
    }
    const pavo_base::List shown = events::public_events(message);
    FUZZ_CHECK(shown.size() <= 500, std::to_string(shown.size()));
    for (const Value& item : shown) FUZZ_CHECK(item.is_dict(), pavo_base::to_json(item));
}
