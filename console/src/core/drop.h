// The one way a handler lets a failure go without a trace.
#pragma once

#include <exception>
#include <string_view>

namespace brindle::core {

// Where a failure is meant to be ignored and nothing logged, the handler
// hands what it caught to drop_error with the reason it may go unseen (a
// non-empty text). Nothing is written anywhere, for the expected error and the
// unexpected one alike; the reason is for the reader, and the layers tests
// hold that it is there.
void drop_error(const std::exception_ptr& caught, std::string_view why) noexcept;
void drop_error(const std::exception& caught, std::string_view why) noexcept;

} // namespace brindle::core
