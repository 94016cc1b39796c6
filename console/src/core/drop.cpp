#include "core/drop.h"

namespace brindle::core {

void drop_error(const std::exception_ptr&, std::string_view) noexcept {}
void drop_error(const std::exception&, std::string_view) noexcept {}

} // namespace brindle::core
