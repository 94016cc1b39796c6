// The proxy group. `serve` runs the local proxy in the foreground, the way the
// desktop program starts it.
#include <cstdio>

#include "cli/commands/commands.h"
#include "proxy_service/serve.h"
#include "store/app_state.h"

namespace brindle::cli::commands::proxy {

namespace {

error::Status serve(const Matches& m) {
    auto state = store::AppState::create();
    if (!state) return std::unexpected(state.error());
    services::proxy::ServeOptions options;
    for (const auto& typed : m.all("takeovers")) {
        auto app = app_from_cli(typed);
        options.takeover.emplace_back(app ? std::string(app_id(*app)) : typed);
    }
    options.listen_address = m.get("listen_address");
    if (auto port = m.get("listen_port")) options.listen_port = static_cast<std::uint16_t>(std::stoul(*port));
    auto result = services::proxy::serve_foreground((*state)->db, options, [](const std::string& line) {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    });
    if (!result) return std::unexpected(CoreError::message(result.error()));
    return {};
}

}  // namespace

error::Status execute(const Matches& m, OptionalApp) {
    if (m.word(1) == "serve") return serve(m);
    return not_built(m, "the proxy settings and status view");
}

}  // namespace brindle::cli::commands::proxy
