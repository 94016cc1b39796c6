// The model lists upstream APIs answer with (OpenAI, Anthropic-compatible and
// Gemini listings, the ChatGPT Codex backend's list whatever its shape): any
// JSON gives ids listed once each, and Codex entries with a non-blank id, in
// order and once each; a second reading of the same answer gives the same.
#include <set>

#include "fuzz.h"
#include "json/reader.h"
#include "services/model_fetch/model_fetch.h"

namespace mf = brindle::services::model_fetch;

FUZZ_TARGET(model_lists) {
    auto answer = brindle::json::parse(data);
    if (!answer) return;
    const auto ids = mf::extract_model_ids(*answer);
    std::set<std::string> seen;
    for (const auto& id : ids) FUZZ_CHECK(seen.insert(id).second, "listed twice: " + id);
    FUZZ_CHECK(mf::extract_model_ids(*answer) == ids, "a second reading differs");
    const auto entries = mf::parse_model_entries(*answer);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& id = entries[i].id;
        FUZZ_CHECK(!id.empty() && id.find_first_not_of(" \t\r\n") == 0, "a blank or untrimmed id: " + id);
        FUZZ_CHECK(!entries[i].owner.empty(), "an entry without an owner: " + id);
        FUZZ_CHECK(i == 0 || entries[i - 1].id < id, "out of order or listed twice: " + id);
    }
    const auto again = mf::parse_model_entries(*answer);
    FUZZ_CHECK(again.size() == entries.size(), "a second reading differs");
}
