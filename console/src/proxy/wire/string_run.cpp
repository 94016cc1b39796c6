#include "proxy/wire/string_run.h"

#include "json/string_scan.h"

namespace brindle::proxy::wire {

const char* plain_run_end(const char* p, const char* end, bool& high) {
    return json::plain_run_end(p, end, high);
}

} // namespace brindle::proxy::wire
