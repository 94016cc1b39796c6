// JSON5: an accepted text renders back byte for byte, and text that is valid
// UTF-8 decodes to values the strict JSON reader takes back.
#include "fuzz.h"
#include "json/reader.h"
#include "json/writer.h"
#include "json5/document.h"
#include "proxy_transform/sse.h"

namespace json = brindle::json;

FUZZ_TARGET(json5) {
    auto doc = brindle::json5::parse_document(data);
    if (!doc) return;
    FUZZ_CHECK(doc->render() == data, doc->render());
    auto plain = brindle::json5::parse(data);
    FUZZ_CHECK(plain, std::string(data));
    if (brindle::proxy_transform::sse::valid_utf8(data) != data) return;
    std::string text = json::to_string(*plain);
    auto strict = json::parse(text);
    FUZZ_CHECK(strict, text);
}
