#include "pavo_app/main_window/startup_wiring.h"

#include "billing_client/codex_home.h"
#include "ctk_markdown/ctk_markdown.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/chat_page/chat_page.h"
#include "pavo_app/media_cards/chat_media_view.h"
#include "pavo_app/chat_page/message_row.h"
#include "pavo_runtime/bridge/sign_out.h"
#include "pavo_runtime/codex/codex_skills.h"
#include "pavo_runtime/codex_route/operator_gateway.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_runtime/skills/store_install.h"
#include "pavo_runtime/installs/tools/install.h"
#include "platform/link_opener.h"

namespace pavo_app::main_window {

void wire_process() {
    billing_client::set_codex_home_source(pavo_runtime::bridge::codex_home_source());
    ctk_markdown::set_url_opener([](const std::string& url) { platform::open_link(url); });
    pavo_runtime::installs::tools::install_tool_installers();
    // The operator's gateway is the one the environment names as the program starts.
    pavo_runtime::codex_route::load_operator_gateway();
    // Messages show their generated media as cards under the text.
    chat_page::MessageRow::set_media_view(media_cards::chat_media_view());
}

WindowHooks::WindowHooks(App& app) : app_(&app) {
    // Runtime diagnostics land in the signed-in account's state once the
    // window has read it; before that they go to standard output only.
    pavo_runtime::core::set_runtime_log_target(app.conversation().runtime_log_target());
    // The skill context of a turn reads a copy of the catalog the window
    // loaded, handed over on the window thread each time it loads one.
    auto publish = [](const pavo_base::List& catalog) { pavo_runtime::codex::set_loaded_skill_catalog(catalog); };
    publish(app.conversation().skills());
    app.conversation().on_skills_loaded(publish);
}

WindowHooks::~WindowHooks() {
    pavo_runtime::core::set_runtime_log_target({});
    app_->conversation().on_skills_loaded({});
    pavo_runtime::codex::set_loaded_skill_catalog({});
}

std::vector<HookState> process_hooks() {
    return {
        {"codex_home_source", billing_client::has_codex_home_source()},
        {"url_opener", ctk_markdown::has_url_opener()},
        {"body_factory", chat_page::ChatPage::has_body_factory()},
        {"runtime_log_target", pavo_runtime::core::has_runtime_log_target()},
        {"loaded_skill_catalog", pavo_runtime::codex::has_loaded_skill_catalog()},
        // The tool skills (agent browser, Blender MCP) reach their installers.
        {"tool_installers", pavo_runtime::skills::has_tool_installers()},
    };
}

std::string describe_hooks(const std::vector<HookState>& hooks) {
    std::string line = "pavo: start-up hooks:";
    for (std::size_t i = 0; i < hooks.size(); ++i)
        line += (i ? ", " : " ") + hooks[i].name + (hooks[i].set ? " set" : " missing");
    return line;
}

} // namespace pavo_app::main_window
