// The switches the test suites set in the environment (a thread start made to
// fail, a first load held, no folder opened in a file manager). A development
// build reads them; the packaged program is built without any, as the desktop
// program's test aids are.
#pragma once

#include <cstdlib>

namespace brindle::core {

// The value of the test switch `name`, or nullptr (always in a packaged build).
inline const char* test_switch(const char* name) {
#ifdef PAVO_COMPILED_BUILD
    (void)name;
    return nullptr;
#else
    return std::getenv(name);
#endif
}

} // namespace brindle::core
