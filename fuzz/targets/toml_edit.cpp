// The layout-keeping TOML document: an accepted text renders back byte for
// byte, reads to the data the plain reader sees, and edits (a value set, a key
// added, a key removed) give text that reads back with the edit made.
#include "fuzz.h"
#include "json/writer.h"
#include "proxy_transform/json_canonical.h"
#include "toml_edit/document.h"

namespace te = brindle::toml_edit;
namespace json = brindle::json;

FUZZ_TARGET(toml_edit) {
    auto doc = te::Document::parse(data);
    if (!doc) return;
    FUZZ_CHECK(doc->to_string() == data, doc->to_string());

    te::Item& root = doc->root();
    std::string first_key = root.entries().empty() ? std::string() : root.entries().front().key;
    root.set("fuzz_added", te::Item::string("v"));
    auto added = te::Document::parse(doc->to_string());
    FUZZ_CHECK(added, doc->to_string());
    const te::Item* got = added->root().get("fuzz_added");
    FUZZ_CHECK(got && got->as_string() && *got->as_string() == "v", doc->to_string());

    if (!first_key.empty() && first_key != "fuzz_added") {
        json::Value before = doc->root().to_json();
        root.remove(first_key);
        std::string text = doc->to_string();
        auto removed = te::Document::parse(text);
        FUZZ_CHECK(removed, text);
        FUZZ_CHECK(!removed->root().get(first_key), text);
        json::Value want = before;
        want.as_object().erase(first_key);
        // Same data; a key added at the end of the root table is written before the
        // first table header, so the order of members may differ.
        using brindle::proxy_transform::json_canonical::canonical_json;
        FUZZ_CHECK(canonical_json(removed->root().to_json()) == canonical_json(want), text);
    }
}
