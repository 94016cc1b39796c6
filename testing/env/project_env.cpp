// Compiled into every test executable: tells the tests where the source and
// build trees are (PROJECT_SOURCE_DIR, PROJECT_BINARY_DIR) unless the
// environment already says so, so a test binary run by hand behaves as under CTest.
#include <cstdlib>

namespace {
const bool project_env_set = [] {
    ::setenv("PROJECT_SOURCE_DIR", PROJECT_SOURCE_DIR_VALUE, 0);
    ::setenv("PROJECT_BINARY_DIR", PROJECT_BINARY_DIR_VALUE, 0);
    return true;
}();
}  // namespace
