// The message a call fails with, for tests that compare it with what the user
// would read.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace test_support {

// The message of what `call` throws as an E ("" when it returns); an error of
// another kind goes on and fails the test.
template <class E = std::exception>
std::string failure_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

} // namespace test_support
