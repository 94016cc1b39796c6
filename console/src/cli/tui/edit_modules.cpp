// Registration of the editing modules: editor, forms, pickers and the MCP,
// prompt and skills pages.
#include "cli/tui/editor.h"
#include "cli/tui/registry.h"

namespace brindle::cli::tui {

void register_edit_modules() {
    editor::register_all();
}

} // namespace brindle::cli::tui
