#include "process/desktop_open.h"

#include "process/child.h"

namespace brindle::process {

std::optional<std::string> open_in_desktop(const std::filesystem::path& target) {
    auto child = Child::start({.argv = {"xdg-open", target.string()}, .env_base = EnvBase::inherited});
    if (!child) return child.error().message();
    const int status = (*child)->wait();
    if (succeeded(status)) return std::nullopt;
    return "opener exited with status exit code: " + std::to_string(exit_code(status));
}

} // namespace brindle::process
