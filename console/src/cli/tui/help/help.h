// The help pages that `?` opens: a title, the fixed subtitle and the lines,
// in the language current when the page is built. The general key help, the
// pages of the provider form's fields and sub-pages, and the usage-query
// template pages; `page_for` picks the page for what has the focus.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/navigation/help_page.h"
#include "core/enums.h"

namespace brindle::cli::tui::navigation {
class ModuleTable;
struct App;
}

namespace brindle::cli::tui::help {

// The text of the current language split into lines (a CR before a line feed
// is dropped; a final line feed adds no empty line).
std::vector<std::string> localized_lines(std::string_view zh, std::string_view en);
navigation::HelpPage help_page(std::string title, std::vector<std::string> lines);
// "Help" with the single line "No help here".
navigation::HelpPage no_help_page();
// The general key help; Hermes has its own page lines.
navigation::HelpPage general_help(core::AppType app);
// The page of a usage-query template kind (0 custom .. 5 balance).
navigation::HelpPage usage_template_help(int kind);

// Provider form pages; none where the item has no page of its own.
std::optional<navigation::HelpPage> provider_field_help(core::AppType form_app, int field);
std::optional<navigation::HelpPage> routing_row_help(int row);
std::optional<navigation::HelpPage> mapping_column_help(int column);
// `kind` is the section's template kind (row 3 and row 9 depend on it).
std::optional<navigation::HelpPage> usage_field_help(int field, int kind);
navigation::HelpPage provider_templates_help();
navigation::HelpPage provider_preview_help();

// The page for the App's focus: the open overlay (before it is put aside) or,
// without one, the open form's focused item.
navigation::HelpPage page_for(const navigation::App& app);

// `page_for` as the table's help pages.
void add_to(navigation::ModuleTable& t);

} // namespace brindle::cli::tui::help
