// The failure texts of an upstream transfer, in the proxy's own words. Both
// upstream clients (outbound.h, direct_client.h) name a failure by the curl code
// it matches, so that both report alike; the client and the log read these
// texts, never the library's own.
#pragma once

#include <curl/curl.h>

#include <string>

namespace brindle::proxy::wire {

std::string transfer_failure_text(CURLcode code);

} // namespace brindle::proxy::wire
