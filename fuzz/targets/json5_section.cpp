// The openclaw.json section writer: on any document it either refuses or gives
// text that reads back with the section holding the new value and every other
// top-level member as it was.
#include "fuzz.h"
#include "json/writer.h"
#include "json5/document.h"
#include "openclaw_config/openclaw_config.h"

namespace json = brindle::json;

FUZZ_TARGET(json5_section) {
    auto before = brindle::json5::parse(data);
    if (!before || !before->is_object()) return;
    const json::Value value = json::Value::object({{"vars", json::Value::object({{"A", "new"}})}});
    for (const char* section : {"env", "models"}) {
        auto out = brindle::openclaw_config::replace_section_text(data, section, value);
        FUZZ_CHECK(out, std::string(data));
        auto after = brindle::json5::parse(*out);
        FUZZ_CHECK(after && after->is_object(), *out);
        const json::Value* got = after->find(section);
        FUZZ_CHECK(got && json::to_string(*got) == json::to_string(value), *out);
        json::Value want = *before;
        want.as_object().insert_or_assign(section, value);
        FUZZ_CHECK(json::to_string(*after) == json::to_string(want), *out);
    }
}
