// Replies of a broken or hostile service that never end, for the tests that
// hold a client to bounded memory and time: a body that goes on for ever, one
// that announces a gigabyte, one that drips a byte at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "testing/http_server.h"

namespace test_support {

// A JSON reply sent under `framing` that never ends: `body_start` once, then
// blocks of 64 KiB for ever.
inline testing_support::ScriptedResponse endless_reply(testing_support::ScriptedResponse::Framing framing,
                                                       const std::string& body_start = "", int status = 200) {
    testing_support::ScriptedResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.framing = framing;
    if (!body_start.empty()) r.chunks.push_back({body_start, std::chrono::milliseconds(0)});
    r.chunks.push_back({std::string(64 * 1024, 'x'), std::chrono::milliseconds(0)});
    r.ending = testing_support::ScriptedResponse::Ending::repeat;
    return r;
}

// An endless reply whose Content-Length says 1 GiB.
inline testing_support::ScriptedResponse gigabyte_reply(const std::string& body_start = "") {
    auto r = endless_reply(testing_support::ScriptedResponse::Framing::content_length, body_start);
    r.declared_length = std::size_t{1} << 30;
    return r;
}

// A chunked JSON reply of one byte every `gap`, never ending.
inline testing_support::ScriptedResponse dripping_reply(std::chrono::milliseconds gap) {
    testing_support::ScriptedResponse r;
    r.headers = {{"Content-Type", "application/json"}};
    r.framing = testing_support::ScriptedResponse::Framing::chunked;
    r.chunks = {{"{", std::chrono::milliseconds(0)}, {" ", gap}};
    r.ending = testing_support::ScriptedResponse::Ending::repeat;
    return r;
}

} // namespace test_support
