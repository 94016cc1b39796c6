// Where a JSON string's plain run ends, found as many bytes a step as the
// processor allows: a body's long texts (a prompt, a file, an answer's text) are
// most of what reading one passes over.
#pragma once

namespace brindle::proxy::wire {

// The first byte of [p, end) that is '"', '\\' or below 0x20 (or `end`), as
// json::skip_plain_string_bytes finds it; `high` is set when a byte at or above
// 0x80 was passed.
const char* plain_run_end(const char* p, const char* end, bool& high);

} // namespace brindle::proxy::wire
