// Compiled into every test executable: tells the tests where the source and
// build trees are (PROJECT_SOURCE_DIR, PROJECT_BINARY_DIR) unless the
// environment already says so, so a test binary run by hand behaves as under CTest.
// In sanitizer builds the leak checker of the test and of every program it starts
// skips what the libraries in testing/lsan.supp keep until exit, and the thread
// checker what the libraries in testing/tsan.supp guard with locks of their own.
#include <cstdlib>
#include <string>

#define PROJECT_LSAN_OPTIONS "suppressions=" PROJECT_SOURCE_DIR_VALUE "/testing/lsan.supp"
#define PROJECT_TSAN_SUPPRESSIONS "suppressions=" PROJECT_SOURCE_DIR_VALUE "/testing/tsan.supp"

// Read by the leak checker at start-up, before any static initialiser runs.
extern "C" const char* __lsan_default_options() {
    return PROJECT_LSAN_OPTIONS;
}

// Read by the thread checker likewise; options given in TSAN_OPTIONS come on top.
extern "C" const char* __tsan_default_options() {
    return PROJECT_TSAN_SUPPRESSIONS;
}

namespace {
const bool project_env_set = [] {
    ::setenv("PROJECT_SOURCE_DIR", PROJECT_SOURCE_DIR_VALUE, 0);
    ::setenv("PROJECT_BINARY_DIR", PROJECT_BINARY_DIR_VALUE, 0);
    ::setenv("LSAN_OPTIONS", PROJECT_LSAN_OPTIONS, 0); // for the programs the tests start
    // The programs the tests start keep the thread checker's options of the
    // run (a log folder) and read the suppressions too.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    std::string run = tsan ? tsan : "";
    if (run.find("suppressions=") == std::string::npos) {
        if (!run.empty()) run += ' ';
        ::setenv("TSAN_OPTIONS", (run + PROJECT_TSAN_SUPPRESSIONS).c_str(), 1);
    }
    // The desktop program checks that no thread but the one owning the
    // window's records reads or changes them through a handle (pavo_state/owner.h).
    ::setenv("PAVO_CHECK_STATE_OWNER", "1", 0);
    return true;
}();
} // namespace
