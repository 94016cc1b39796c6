// The plain-C interface between the program and its JavaScript engine module
// (libbrindle_js.so). Both sides include this file; a change to anything here
// raises kBrindleJsAbi so that a program never calls a module built for another
// layout.
#pragma once

#include <cstddef>

extern "C" {

inline constexpr int kBrindleJsAbi = 2;

// How an evaluation ended. Every status but Ok carries a detail text (the
// engine's error message) that the program puts after its own message.
enum BrindleJsStatus : int {
    BRINDLE_JS_OK = 0,
    BRINDLE_JS_RUNTIME_CREATE_FAILED,
    BRINDLE_JS_CONTEXT_CREATE_FAILED,
    BRINDLE_JS_CONFIG_PARSE_FAILED,
    BRINDLE_JS_REQUEST_MISSING,
    BRINDLE_JS_REQUEST_SERIALIZE_FAILED,
    BRINDLE_JS_EXTRACTOR_MISSING,
    BRINDLE_JS_RESPONSE_PARSE_FAILED,
    BRINDLE_JS_EXTRACTOR_EXEC_FAILED,
    BRINDLE_JS_RESULT_SERIALIZE_FAILED,
    BRINDLE_JS_SERIALIZE_NONE,
};

// One evaluation's outcome: the status and a UTF-8 text (the JSON result on
// success, the detail otherwise), allocated by the module and released with
// brindle_js_free.
struct BrindleJsResult {
    int status;
    char* text;
    std::size_t length;
};

// Exported by the module under these names.
typedef int (*BrindleJsAbiFn)();
// Each evaluation runs on a fresh engine and is stopped (uncatchably, failing
// with a detail that says why) once `limit_ms` milliseconds have passed or the
// script has made the process grow by more than 256 MiB.
// The script's `request` member as JSON text.
typedef BrindleJsResult (*BrindleJsRequestFn)(const char* script, std::size_t script_length,
                                              unsigned long long limit_ms);
// The script's `extractor` called with the parsed reply body; its result as JSON text.
typedef BrindleJsResult (*BrindleJsExtractFn)(const char* script, std::size_t script_length, const char* body,
                                              std::size_t body_length, unsigned long long limit_ms);
typedef void (*BrindleJsFreeFn)(char* text);
}
