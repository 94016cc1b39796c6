// `brindle prompts`: the console front end of the prompt presets. Storage
// rules (ids, backups of the live file, timestamps) belong to the prompt
// service; this file parses, asks, opens the editor and prints.
#include <algorithm>
#include <chrono>
#include <ctime>

#include "claude_plugin/claude_plugin.h"
#include "cli/commands/commands.h"
#include "cli/base/i18n.h"
#include "cli/commands/console_io.h"
#include "cli/ui/colors.h"
#include "cli/ui/editor.h"
#include "cli/ui/table.h"
#include "live_common/live_common.h"
#include "services/prompt/prompt_service.h"
#include "app_state/app_state.h"
#include "app_state/prompt_files.h"
#include "text/text.h"
#include "text/clock.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::commands::prompts {

namespace {

core::CoreError empty_preset_name() {
    return core::CoreError::invalid_input("提示词预设名称不能为空").in_english("Prompt preset name cannot be empty");
}

namespace colors = ui::colors;
namespace svc = services::prompt;
using console_io::line;

// What the subcommands that need stored presets share. It is filled once in execute; app_name is
// the app's id as text and is used in messages.
struct Context {
    app_state::AppStatePtr state;
    core::AppType app;
    std::string app_name;
};

// A missing time and one that cannot be formatted both read "Unknown". Times are shown in UTC, so
// the output does not depend on the machine's time zone.
std::string format_utc(const std::optional<json::i64>& secs, const char* pattern) {
    if (!secs) return "Unknown";
    return text::format_time(*secs, pattern, text::Zone::Utc).value_or("Unknown");
}

std::string list_time(const core::Prompt& p) {
    return format_utc(p.updated_at, "%Y-%m-%d %H:%M");
}
std::string full_time(const core::Prompt& p) {
    return format_utc(p.updated_at, "%Y-%m-%d %H:%M:%S");
}

using text::trim_end;

// Lines ending at "\n" (a trailing "\r" dropped); no empty line after a final "\n".
std::vector<std::string> content_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // "a\r\nb\n" gives "a" and "b", "a\n\nb" gives three lines with an empty one in the middle,
    // and empty text gives none.
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::string l = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(std::move(l));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return out;
}

// At most 40 bytes stay whole; a longer text keeps its first 40 characters.
std::string short_description(const std::optional<std::string>& d) {
    if (!d) return "";
    if (d->size() <= 40) return *d;
    std::size_t pos = 0;
    for (int chars = 0; chars < 40 && pos < d->size(); ++chars) {
        // One step passes the first byte of a character and the inner loop passes its UTF-8
        // continuation bytes (those of the form 10xxxxxx), so the cut does not fall inside a
        // character. Fifty ASCII letters become the first 40 plus "...".
        ++pos;
        while (pos < d->size() && (static_cast<unsigned char>((*d)[pos]) & 0xC0) == 0x80) ++pos;
    }
    return d->substr(0, pos) + "...";
}

// Same words as not_found_input but a different kind of error. Callers of stored_prompt pick one
// by passing the function: show and remove use this one, edit and rename the other.
core::CoreError not_found_message(const std::string& id) {
    return core::CoreError::message("未找到提示词预设 '" + id + "'").in_english("Prompt preset '" + id + "' not found");
}
core::CoreError not_found_input(const std::string& id) {
    return core::CoreError::invalid_input("未找到提示词预设 '" + id + "'")
        .in_english("Prompt preset '" + id + "' not found");
}

// The stored preset `id` of the app, or the error of its read or the one
// `missing` makes when there is none.
error::Result<core::Prompt> stored_prompt(const Context& c, const std::string& id,
                                          core::CoreError (*missing)(const std::string&)) {
    auto all = svc::get_prompts(*c.state, c.app);
    if (!all) return std::unexpected(all.error());
    const core::Prompt* p = all->find(id);
    if (!p) return std::unexpected(missing(id));
    // Returns a copy, because the map it was found in ends with this function.
    return *p;
}

// The app's active preset, or nothing once `none` and `hint` (how to
// activate one) are said.
error::Result<std::optional<core::Prompt>> active_or_say(const Context& c, const char* none, const char* hint) {
    // Three outcomes must be kept apart by the caller: an error, an empty optional when nothing is
    // active, and the preset. For the empty one the message is already printed, so callers return
    // success without adding another.
    auto all = svc::get_prompts(*c.state, c.app);
    if (!all) return std::unexpected(all.error());
    // Takes the first enabled preset in the map's order and looks no further.
    for (const auto& [id, p] : *all)
        if (p.enabled) return p;
    line(colors::info(none));
    line(hint);
    return std::nullopt;
}

error::Status list(Context& c) {
    auto all = svc::get_prompts(*c.state, c.app);
    if (!all) return std::unexpected(all.error());
    if (all->empty()) {
        line(colors::info("No prompt presets found."));
        line("Use 'brindle prompts create' to create a new prompt preset.");
        return {};
    }
    // The rows point into the map held by `all`, which has to stay alive and unchanged until the
    // table is built. Sorting pointers avoids copying prompt texts.
    std::vector<const core::Prompt*> rows;
    for (const auto& [id, p] : *all) rows.push_back(&p);
    // Newest first. A preset without a time counts as 0 and so sinks below dated ones, and the
    // stable sort leaves presets with equal times in the map's order.
    std::stable_sort(rows.begin(), rows.end(), [](const core::Prompt* a, const core::Prompt* b) {
        return a->updated_at.value_or(0) > b->updated_at.value_or(0);
    });
    auto table = ui::create_table();
    table.set_header({"", "ID", "Name", "Description", "Updated"});
    for (const core::Prompt* p : rows)
        table.add_row({p->enabled ? "✓" : " ", p->id, p->name, short_description(p->description), list_time(*p)});
    std::fputs(table.render().c_str(), stdout);
    line();
    line(colors::info("ℹ") + " Application: " + c.app_name);
    line(colors::info("→") + " ✓ = Currently active");
    return {};
}

error::Status current(Context& c) {
    auto found =
        active_or_say(c, "No active prompt preset.", "Use 'brindle prompts activate <id>' to activate a prompt.");
    if (!found) return std::unexpected(found.error());
    if (!*found) return {};
    // The reference points into `found`, so that result has to outlive the printing below.
    const core::Prompt& p = **found;
    line(colors::highlight("Current Active Prompt"));
    line(std::string(50, '='));
    line("ID:          " + p.id);
    line("Name:        " + p.name);
    if (p.description) line("Description: " + *p.description);
    line("Updated:     " + full_time(p));
    line("App:         " + c.app_name);
    line();
    line(colors::highlight("Content Preview:"));
    line(std::string(50, '-'));
    auto lines = content_lines(p.content);
    for (std::size_t i = 0; i < lines.size() && i < 10; ++i) line(lines[i]);
    // A text of 13 lines prints ten, then "..." and "(3 more lines)"; one of exactly ten prints
    // without the note.
    if (lines.size() > 10) {
        line("...");
        line(colors::info("(" + std::to_string(lines.size() - 10) + " more lines)"));
    }
    return {};
}

// Takes the app instead of a Context because it reads the live file and needs no stored presets.
error::Status live(core::AppType app) {
    auto text = svc::read_live_prompt_file(app);
    if (!text) return std::unexpected(text.error());
    const std::string name(core::app_id(app));
    // The outer result carries a read error and the inner optional says whether there is a file.
    // An existing but empty file is a third case with its own message below.
    if (!*text) {
        line(colors::info("No live prompt file found for " + name + "."));
        return {};
    }
    line(colors::highlight("Live Prompt File: " + name));
    line(std::string(50, '='));
    if ((*text)->empty()) line(colors::info("The live prompt file is empty."));
    else line(**text);
    return {};
}

error::Status import_live(Context& c) {
    auto id = svc::import_live_prompt_file(*c.state, c.app);
    if (!id) return std::unexpected(id.error());
    // The import has already succeeded here, so failing to read the presets back is not an error:
    // the name line then shows the id.
    std::string name = *id;
    if (auto all = svc::get_prompts(*c.state, c.app); all)
        if (const core::Prompt* p = all->find(*id)) name = p->name;
    line(colors::success("✓ Imported live prompt file as preset '" + *id + "'"));
    line(colors::info("  Name: " + name));
    line(colors::info("  Application: " + c.app_name));
    line(colors::info("Tip: Use 'brindle prompts activate " + *id + "' to activate it."));
    return {};
}

error::Status activate(Context& c, const std::string& id) {
    auto all = svc::get_prompts(*c.state, c.app);
    if (!all) return std::unexpected(all.error());
    // Checking first gives an unknown id its own message before enable_prompt is asked to change
    // anything.
    if (!all->contains(id)) return std::unexpected(not_found_message(id));
    if (auto st = svc::enable_prompt(*c.state, c.app, id); !st) return st;
    line(colors::success("✓ Activated prompt preset '" + id + "'"));
    line(colors::info("  Application: " + c.app_name));
    line();
    line(colors::info("Note: The prompt has been synced to the live configuration file."));
    return {};
}

// Takes no id: it finds the active preset itself. With none active it prints the hint and still
// succeeds, so running it twice is not an error.
error::Status deactivate(Context& c) {
    auto found = active_or_say(c, "No active prompt to deactivate.",
                               "Use 'brindle prompts activate <id>' to activate a prompt preset.");
    if (!found) return std::unexpected(found.error());
    if (!*found) return {};
    const core::Prompt& p = **found;
    const std::string id = p.id;
    // The success lines come after this call, so a failed change prints no claim that the live
    // file was cleared.
    if (auto st = brindle::app_state::disable_prompt(*c.state, c.app, id); !st) return st;
    line(colors::success("✓ Deactivated prompt preset '" + id + "'"));
    line(colors::info("  Application: " + c.app_name));
    line();
    line(colors::info("Note: The live configuration file has been cleared."));
    return {};
}

// A preset name asked on the terminal: a blank answer is refused and the
// question comes again.
error::Result<std::string> ask_preset_name(const std::string& question, const std::string& default_answer) {
    // Loops until an answer has something besides white space. A failed question leaves the loop
    // with its error, so ended input cannot make it spin. The answer is returned untrimmed and
    // both callers trim it.
    for (;;) {
        auto answer = console_io::ask_text(question, default_answer);
        if (!answer) return std::unexpected(answer.error());
        if (!text::trimmed(*answer).empty()) return *answer;
        line(colors::error("✗ " + base::i18n::error_for_ui(empty_preset_name())));
    }
}

// The order is name, id, terminal, editor, store. Whatever can be refused early is refused before
// the user writes any text, because an error after the editor would cost them that work.
error::Status create(Context& c, const Matches& m) {
    // The "named" value wins over "name"; the terminal is asked only when both are absent.
    std::optional<std::string> name = m.get("named");
    if (!name) name = m.get("name");
    if (!name) {
        // The offered default is the word Prompt followed by the current local time, so pressing
        // Enter gives a usable name.
        auto answer = ask_preset_name("Prompt name:", "Prompt " + svc::local_minutes(text::now_s()));
        if (!answer) return std::unexpected(answer.error());
        name = *answer;
    }
    const std::string trimmed = text::trimmed(*name);
    // The question loop already refuses blank answers; this catches a blank name given on the
    // command line.
    if (trimmed.empty()) return std::unexpected(empty_preset_name());
    // A given id is checked before the editor opens: text written there is
    // never thrown away for an id the preset cannot have.
    if (auto id = m.get("id"); id && !text::trimmed(*id).empty())
        if (auto st = svc::check_new_prompt_id(*c.state, c.app, text::trimmed(*id)); !st) return st;
    // Without a terminal the command stops here with a message in both languages, before the
    // heading is printed or an editor starts.
    if (auto st = console_io::require_editor_terminal(
            "`brindle prompts create` opens an editor on the terminal for the prompt's text, and there is none",
            "`brindle prompts create` 需要在终端中打开编辑器来编辑提示词内容，但当前没有终端");
        !st)
        return st;
    line(colors::highlight("Create New Prompt Preset"));
    auto content = console_io::edit_in_editor("# Write your prompt here\n");
    if (!content) return std::unexpected(content.error());
    auto created = svc::add_prompt(*c.state, c.app, m.get("id"), trimmed, m.get("description"), *content);
    if (!created) return std::unexpected(created.error());
    // The id and name are printed from the stored preset, not from the arguments, since the id may
    // not have been given at all.
    line(colors::success("✓ Created prompt preset '" + created->id + "'"));
    line(colors::info("  Name: " + created->name));
    line(colors::info("  Application: " + c.app_name));
    line(colors::info("Tip: Use 'brindle prompts list' to view all presets."));
    return {};
}

error::Status edit(Context& c, const std::string& id) {
    auto p = stored_prompt(c, id, not_found_input);
    if (!p) return std::unexpected(p.error());
    // The preset is looked up before this test, so a wrong id is reported even where there is no
    // terminal.
    if (auto st = console_io::require_editor_terminal(
            "`brindle prompts edit` opens an editor on the terminal for the prompt's text, and there is none",
            "`brindle prompts edit` 需要在终端中打开编辑器来编辑提示词内容，但当前没有终端");
        !st)
        return st;
    line(colors::info("Editing prompt preset '" + id + "'..."));
    auto edited = console_io::edit_in_editor(p->content);
    if (!edited) return std::unexpected(edited.error());
    // Both texts are trimmed at the end before comparing, so a final line end added by the editor
    // is not a change and the stored time stays as it was.
    if (trim_end(*edited) == trim_end(p->content)) {
        line(colors::info("No changes detected."));
        return {};
    }
    // Editing starts from a copy of the stored preset, so its name, description and active state
    // carry over; the next two lines replace just the text and the time.
    core::Prompt updated = *p;
    updated.content = trim_end(*edited);
    updated.updated_at = text::now_s();
    if (auto st = brindle::app_state::write_prompt_file(*c.state, c.app, updated); !st) return st;
    line(colors::success("✓ Updated prompt preset '" + id + "'"));
    return {};
}

error::Status rename(Context& c, const Matches& m) {
    const std::string id = m.get_or("id", "");
    auto p = stored_prompt(c, id, not_found_input);
    if (!p) return std::unexpected(p.error());
    const auto new_id_given = m.get("new_id");
    const auto description_given = m.get("description");
    std::optional<std::string> name = m.get("named");
    if (!name) name = m.get("name");
    // A new id or description alone is enough to go on: the old name is kept and no question is
    // asked. With none of the three given, the name is asked for with the old one as the default.
    if (!name && (new_id_given || description_given)) name = p->name;
    if (!name) {
        auto answer = ask_preset_name("New prompt name:", p->name);
        if (!answer) return std::unexpected(answer.error());
        name = *answer;
    }
    const std::string trimmed = text::trimmed(*name);
    if (trimmed.empty()) return std::unexpected(empty_preset_name());
    const std::string new_id = new_id_given.value_or(id);
    // What counts is whether a description was given, not whether it has text, so an empty one
    // replaces the old one instead of being ignored.
    const std::optional<std::string> description = description_given ? description_given : p->description;
    // Compares the final values, so giving the same id, name and description again writes nothing.
    // For preset "a" named "Notes", a new id "b" alone passes this test and goes on with "Notes"
    // and the old description.
    if (new_id == id && trimmed == p->name && description == p->description) {
        line(colors::info("No changes detected."));
        return {};
    }
    auto stored = brindle::app_state::rename_prompt_id(*c.state, c.app, id, new_id, trimmed, description, std::nullopt);
    if (!stored) return std::unexpected(stored.error());
    // Uses the id of the returned preset, which is the one to use from now on if the id changed.
    line(colors::success("✓ Updated prompt preset '" + stored->id + "'"));
    line(colors::info("  Name: " + stored->name));
    line(colors::info("  Application: " + c.app_name));
    return {};
}

error::Status remove(Context& c, const std::string& id) {
    auto p = stored_prompt(c, id, not_found_message);
    if (!p) return std::unexpected(p.error());
    // The active preset is refused before the question, so the user is not asked to confirm a
    // deletion that cannot happen.
    if (p->enabled)
        return std::unexpected(
            core::CoreError::message("无法删除当前启用的提示词，请先启用其他提示词。")
                .in_english("Cannot delete the currently active prompt. Please activate another prompt first."));
    line(colors::highlight("Prompt to be deleted:"));
    line("ID:   " + id);
    line("Name: " + p->name);
    if (p->description) line("Desc: " + *p->description);
    line();
    // A question that could not be asked or answered is an error, while a plain no prints
    // "Cancelled." and succeeds. Neither reaches the delete.
    auto yes = console_io::ask_yes_no("Are you sure you want to delete prompt preset '" + id + "'?");
    if (!yes) return std::unexpected(yes.error());
    if (!*yes) {
        line(colors::info("Cancelled."));
        return {};
    }
    if (auto st = svc::delete_prompt(*c.state, c.app, id); !st) return st;
    line(colors::success("✓ Deleted prompt preset '" + id + "'"));
    return {};
}

error::Status show(Context& c, const std::string& id) {
    auto p = stored_prompt(c, id, not_found_message);
    if (!p) return std::unexpected(p.error());
    line(colors::highlight("Prompt Preset: " + p->name));
    line(std::string(50, '='));
    line("ID:          " + id);
    line("Name:        " + p->name);
    if (p->description) line("Description: " + *p->description);
    line("Status:      " + (p->enabled ? colors::highlight("Active") : std::string("Inactive")));
    line("Updated:     " + full_time(*p));
    line();
    line(colors::highlight("Content:"));
    line(std::string(50, '-'));
    line(p->content);
    line(std::string(50, '-'));
    // The count follows content_lines, so "a\nb\n" is 2 lines. The size below is in bytes, here 4,
    // and a character outside ASCII adds more than one.
    line("Lines: " + std::to_string(content_lines(p->content).size()));
    line("Size:  " + std::to_string(p->content.size()) + " bytes");
    return {};
}

} // namespace

error::Status execute(const Matches& m, OptionalApp app_option) {
    // Without an app option the commands work on Claude.
    const core::AppType app = app_option.value_or(core::AppType::Claude);
    const std::string word = m.word(1);
    // Handled before the state is opened, so the live file can be shown even when opening the
    // state would fail.
    if (word == "live") return live(app);
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    Context c{*state, app, std::string(core::app_id(app))};
    // Subcommands without an id get an empty text here, and their handlers do not take it. create
    // and rename receive the matches instead, since they read several options.
    const std::string id = m.get_or("id", "");
    if (word == "list") return list(c);
    if (word == "current") return current(c);
    if (word == "import") return import_live(c);
    if (word == "activate") return activate(c, id);
    if (word == "deactivate") return deactivate(c);
    if (word == "create") return create(c, m);
    if (word == "edit") return edit(c, id);
    if (word == "rename") return rename(c, m);
    if (word == "delete") return remove(c, id);
    if (word == "show") return show(c, id);
    // Reached by a word none of the tests above knows. A new subcommand needs its own line before
    // this one.
    return not_built(m, "the prompt command handler");
}

} // namespace brindle::cli::commands::prompts
