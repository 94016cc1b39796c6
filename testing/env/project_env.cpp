// Compiled into every test executable: tells the tests where the source and
// build trees are (PROJECT_SOURCE_DIR, PROJECT_BINARY_DIR) unless the
// environment already says so, so a test binary run by hand behaves as under CTest.
// In sanitizer builds the leak checker of the test and of every program it starts
// skips what the libraries in testing/lsan.supp keep until exit.
#include <cstdlib>

#define PROJECT_LSAN_OPTIONS "suppressions=" PROJECT_SOURCE_DIR_VALUE "/testing/lsan.supp"

// Read by the leak checker at start-up, before any static initialiser runs.
extern "C" const char* __lsan_default_options() {
    return PROJECT_LSAN_OPTIONS;
}

namespace {
const bool project_env_set = [] {
    ::setenv("PROJECT_SOURCE_DIR", PROJECT_SOURCE_DIR_VALUE, 0);
    ::setenv("PROJECT_BINARY_DIR", PROJECT_BINARY_DIR_VALUE, 0);
    ::setenv("LSAN_OPTIONS", PROJECT_LSAN_OPTIONS, 0); // for the programs the tests start
    // The desktop program checks that no thread but the one owning the
    // window's records reads or changes them through a handle (pavo_state/owner.h).
    ::setenv("PAVO_CHECK_STATE_OWNER", "1", 0);
    return true;
}();
} // namespace
