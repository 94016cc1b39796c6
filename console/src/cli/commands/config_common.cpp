// `brindle config common`: show, format, extract, set and clear the common
// configuration snippet of one app. Storing it, merging it into providers and
// refreshing the live files is the provider service's work.
#include "cli/commands/config_common.h"

#include <fstream>
#include <sstream>

#include "cli/commands/console_io.h"
#include "cli/base/i18n.h"
#include "cli/ui/colors.h"
#include "json/reader.h"
#include "live_common/live_common.h"
#include "json/writer.h"
#include "services/provider/common_config.h"
#include "services/provider/order.h"
#include "services/provider/snippet_update.h"
#include "app_state/app_state.h"
#include "toml_edit/document.h"
#include "text/text.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::commands::config_common {

namespace {

namespace fs = std::filesystem;
namespace colors = ui::colors;
namespace provider = services::provider;
using base::i18n::tr;
using console_io::heading;
using console_io::line;

// What to give when neither the inline text nor --file came: `set` also takes
// --json (its legacy name for --snippet); `format` takes only --snippet and
// `extract` --settings-config.
std::string missing_input(std::string_view option = "--json") {
    // The option name is the same in both languages, so one string serves both messages:
    // "--snippet" gives "Please provide --snippet or --file".
    const std::string o(option);
    return tr("Please provide " + o + " or --file", "请提供 " + o + " 或 --file");
}

// Only wraps the --file value as a path; whether the file can be opened is found out later, in
// resolve_snippet_input.
std::optional<fs::path> file_arg(const Matches& m) {
    if (auto f = m.get("file")) return fs::path(*f);
    return std::nullopt;
}

// The snippet with the write options every command uses: values the user
// changed in the live file by hand are kept.
error::Status store_snippet(app_state::AppState& state, core::AppType app, const std::optional<std::string>& text) {
    // An absent `text` is what `clear` sends. `set` and `extract --save` send an empty string for
    // a blank snippet, so the two cases stay distinct in this call.
    return provider::set_common_config_snippet(state, app, text, provider::LiveConflictPolicy::keep_local());
}

// Decides whether outcome_line says anything: for an app not named here, `set` and `clear` end
// with their own success line and the current provider is not looked up.
bool has_current_provider_concept(core::AppType app) {
    return app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini;
}

// The closing line of `set` and `clear`, to be called once the snippet is stored. `cleared` only
// picks the wording for the case where no provider is selected; with one selected, both commands
// print the same line.
error::Status outcome_line(app_state::AppState& state, core::AppType app, bool cleared) {
    if (!has_current_provider_concept(app)) return {};
    // The result has two layers: an error when the lookup failed, and an empty optional when no
    // provider is selected. A blank id counts as none. The snippet is stored by now, and an error
    // returned from here does not undo that.
    auto id = provider::local_current_provider_id(state, app);
    if (!id) return std::unexpected(id.error());
    if (*id && !text::is_blank(**id)) {
        line(colors::success(tr("✓ Refreshed live config when applicable (restart the client)",
                                "✓ 已在适用时刷新 live 配置（请重启对应客户端）")));
    } else if (cleared) {
        line(colors::info(tr("No current provider selected; common config snippet cleared.",
                             "当前未选择供应商，已清除通用配置片段。")));
    } else {
        line(colors::info(tr("No current provider selected; common config snippet saved.",
                             "当前未选择供应商，已保存通用配置片段。")));
    }
    return {};
}

// Reads the snippet from the loaded configuration and changes nothing. A stored snippet of only
// blanks is shown as not set, the same as an absent one.
error::Status show(core::AppType app) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    const auto snippet = (*state)->config().common_config_snippets.of(app);
    heading(tr("Common Config Snippet", "通用配置片段"));
    line("App: " + std::string(core::app_id(app)));
    line();
    if (snippet && !text::is_blank(*snippet)) line(*snippet);
    else line(colors::info(tr("No common config snippet is set.", "未设置通用配置片段。")));
    return {};
}

// Opens no application state: the text is only checked and printed in its normal form, so nothing
// is stored or refreshed.
error::Status format(const Matches& m, core::AppType app) {
    auto input = resolve_snippet_input(m.get("snippet"), file_arg(m), missing_input("--snippet"));
    if (!input) return std::unexpected(input.error());
    auto normal = normalize_snippet(app, *input);
    if (!normal) return std::unexpected(normal.error());
    // Blank input has no normal form, so it succeeds and prints nothing.
    if (*normal) line(**normal);
    return {};
}

// Takes the settings from the first source that applies: the text or file given, then the provider
// named, then the current provider. The branches all fill `extracted`, which is then normalised
// once and either printed or, with --save, stored.
error::Status extract(const Matches& m, core::AppType app) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    std::string extracted;
    // With both options given the inline text wins, as resolve_snippet_input looks at it first.
    // Either of them also takes precedence over --provider.
    if (m.has("settings_config") || m.has("file")) {
        auto input = resolve_snippet_input(m.get("settings_config"), file_arg(m), missing_input("--settings-config"));
        if (!input) return std::unexpected(input.error());
        // The input is a provider's settings and is JSON for every app, Codex included. Only the
        // snippet taken out of it is TOML for Codex, which is why the extracted text goes through
        // normalize_snippet and this input does not.
        auto value = json::parse(*input);
        if (!value)
            return std::unexpected(
                core::CoreError::invalid_input(tr("Invalid JSON: ", "JSON 无效：") + value.error().to_string()));
        auto text = provider::extract_common_config_snippet(app, *value);
        if (!text) return std::unexpected(text.error());
        extracted = *text;
    } else if (auto id = m.get("provider")) {
        // The id is looked up among this app's providers only, so an id that exists just under
        // another app ends as "Provider not found".
        auto providers = provider::list_providers(**state, app);
        if (!providers) return std::unexpected(providers.error());
        const core::Provider* p = providers->find(*id);
        if (!p)
            return std::unexpected(
                core::CoreError::localized("provider.not_found", "供应商不存在: " + *id, "Provider not found: " + *id));
        auto text = provider::extract_common_config_snippet(app, p->settings_config);
        if (!text) return std::unexpected(text.error());
        extracted = *text;
    } else {
        auto text = provider::extract_common_config_snippet_from_current(**state, app);
        if (!text) return std::unexpected(text.error());
        extracted = *text;
    }
    // The extracted text passes the same check as text typed by the user, so `extract --save` and
    // `set` store the same form.
    auto normal = normalize_snippet(app, extracted);
    if (!normal) return std::unexpected(normal.error());
    // Without --save only the snippet itself is written, with no heading or success line, so the
    // output can be redirected to a file or given to `set`. An empty result prints nothing.
    if (!m.flag("save")) {
        if (*normal) line(**normal);
        return {};
    }
    // An extraction that found nothing is stored as an empty string, not as the absent value that
    // `clear` uses.
    const std::string stored = normal->value_or("");
    if (auto st = store_snippet(**state, app, stored); !st) return st;
    line(colors::success(tr("Extracted common config snippet from current edits", "已从当前编辑内容提取通用配置片段")));
    if (!text::is_blank(stored)) {
        line();
        line(stored);
    }
    return {};
}

// The input is resolved and normalised before the state is opened, so a missing file or malformed
// snippet ends the command before anything is stored.
error::Status set(const Matches& m, core::AppType app) {
    auto input = resolve_snippet_input(m.get("snippet"), file_arg(m), missing_input());
    if (!input) return std::unexpected(input.error());
    auto normal = normalize_snippet(app, *input);
    if (!normal) return std::unexpected(normal.error());
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    if (auto st = store_snippet(**state, app, normal->value_or("")); !st) return st;
    const std::string id(core::app_id(app));
    line(colors::success(
        tr("✓ Common config snippet set for app '" + id + "'", "✓ 已为应用 '" + id + "' 设置通用配置片段")));
    return outcome_line(**state, app, false);
}

// Passes no text at all, which is how the provider service is told to drop the snippet.
error::Status clear(core::AppType app) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    if (auto st = store_snippet(**state, app, std::nullopt); !st) return st;
    line(colors::success("✓ Common config snippet cleared for app '" + std::string(core::app_id(app)) + "'"));
    return outcome_line(**state, app, true);
}

} // namespace

// An inline text counts as given even when it is empty: "" is returned as it is and the file is
// not read. The text is not checked here; callers that need a snippet pass it on to
// normalize_snippet.
error::Result<std::string> resolve_snippet_input(const std::optional<std::string>& inline_text,
                                                 const std::optional<fs::path>& file,
                                                 const std::string& missing_message) {
    if (inline_text) return *inline_text;
    if (file) {
        std::ifstream in(*file, std::ios::binary);
        if (!in)
            return std::unexpected(
                error::core_error_io(*file, std::make_error_code(std::errc::no_such_file_or_directory)));
        std::ostringstream ss;
        // For an empty file this sets the fail bit of `ss`, not of `in`; `ss` is not tested, so
        // the result is an empty string and not an error.
        ss << in.rdbuf();
        if (in.bad()) return std::unexpected(error::core_error_io(*file, std::make_error_code(std::errc::io_error)));
        return ss.str();
    }
    return std::unexpected(core::CoreError::invalid_input(missing_message));
}

// Has three outcomes: an error for text that does not parse, an empty optional for blank text, and
// the normal form otherwise. Callers must test both layers before using the text.
error::Result<std::optional<std::string>> normalize_snippet(core::AppType app, const std::string& text) {
    // Must come before the parsing, since empty text is not valid JSON and would be refused
    // instead of being treated as "no snippet".
    if (text::is_blank(text)) return std::optional<std::string>{};
    if (app == core::AppType::Codex) {
        auto doc = toml_edit::Document::parse(text);
        if (!doc)
            return std::unexpected(
                core::CoreError::invalid_input(tr("Invalid TOML: ", "TOML 无效：") + doc.error().to_string()));
        return std::optional<std::string>(text::trimmed(doc->to_string()));
    }
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(
            core::CoreError::invalid_input(tr("Invalid JSON: ", "JSON 无效：") + value.error().to_string()));
    // Parsing alone lets values such as [1] or 3 through; they are valid JSON but have no keys to
    // merge, so they are refused here.
    if (!value->is_object())
        return std::unexpected(
            core::CoreError::invalid_input(tr("Common config must be a JSON object (e.g. {\"env\":{...}})",
                                              "通用配置必须是 JSON 对象（例如：{\"env\":{...}}）")));
    return std::optional<std::string>(json::to_pretty_string(*value));
}

// The subcommand is the third word: in `config common show`, word 0 is "config" and word 2 is
// "show".
error::Status execute(const Matches& m, core::AppType app) {
    const std::string word = m.word(2);
    if (word == "show") return show(app);
    if (word == "format") return format(m, app);
    if (word == "extract") return extract(m, app);
    if (word == "set") return set(m, app);
    if (word == "clear") return clear(app);
    return not_built(m, "the common config snippet command");
}

} // namespace brindle::cli::commands::config_common
