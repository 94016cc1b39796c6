// The strict JSON reader and the writers: what reads, writes back to text that
// reads to the same value, compact and indented alike.
#include "fuzz.h"
#include "json/reader.h"
#include "json/writer.h"

namespace json = brindle::json;

FUZZ_TARGET(json_engine) {
    auto v = json::parse(data);
    if (!v) return;
    std::string once = json::to_string(*v);
    auto again = json::parse(once);
    FUZZ_CHECK(again, once);
    FUZZ_CHECK(json::to_string(*again) == once, once);
    auto pretty = json::parse(json::to_pretty_string(*v));
    FUZZ_CHECK(pretty && json::to_string(*pretty) == once, once);
}
