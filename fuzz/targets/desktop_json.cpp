// The desktop program's JSON reader and writer: what reads, writes back to
// text that reads to the same value in every written form.
#include "fuzz.h"
#include "pavo_base/json.h"

FUZZ_TARGET(desktop_json) {
    auto v = pavo_base::parse_json(data, pavo_base::JsonParseOptions{.skip_bom = true});
    if (!v) return;
    std::string once = pavo_base::to_json(*v);
    auto again = pavo_base::parse_json(once);
    FUZZ_CHECK(again, once);
    FUZZ_CHECK(pavo_base::to_json(*again) == once, once);
    for (const pavo_base::JsonFormat& f : {pavo_base::kJsonIndent2, pavo_base::kJsonIndent2Crlf,
                                           pavo_base::JsonFormat{.ensure_ascii = true, .sort_keys = true}}) {
        auto other = pavo_base::parse_json(pavo_base::to_json(*v, f));
        FUZZ_CHECK(other, pavo_base::to_json(*v, f));
        if (!f.sort_keys) FUZZ_CHECK(pavo_base::to_json(*other) == once, once);
    }
}
