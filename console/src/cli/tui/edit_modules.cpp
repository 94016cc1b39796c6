// Registration of the editing modules: editor, forms, pickers and the MCP,
// prompt and skills pages.
#include "cli/tui/editor.h"
#include "cli/tui/editor_pricing.h"
#include "cli/tui/mcp_prompt.h"
#include "cli/tui/provider_actions.h"
#include "cli/tui/provider_form.h"
#include "cli/tui/modules.h"
#include "cli/tui/skills_pages.h"

namespace brindle::cli::tui {

void register_edit_modules() {
    editor::register_all();
    pricing_actions::register_all();
    provider_actions::register_all();
    form::register_all();
    mcp_prompt::register_all();
    skills_pages::register_all();
}

} // namespace brindle::cli::tui
