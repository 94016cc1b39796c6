// What the files of the provider form share: the JSON helpers, the form's
// lookups and the parts each file adds to the module table. Only this
// folder includes it.
#pragma once

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/provider_forms.h"
#include "cli/base/i18n.h"
#include "cli/tui/navigation/app.h"
#include "cli/tui/terminal/buffer.h"
#include "cli/tui/data/data.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/pages_shared.h"
#include "cli/tui/provider_form/form.h"
#include "cli/tui/frame/widgets.h"
#include "json/reader.h"
#include "json/value.h"
#include "text/text.h"

namespace brindle::cli::tui::provider_form {

using base::i18n::tr;
using json::Value;
using navigation::Action, navigation::App;

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:148.0) Gecko/20100101 Firefox/148.0";
inline constexpr const char* kCodexOfficialSite = "https://chatgpt.com/codex";
inline const char* const kClaudeModelKeys[] = {"ANTHROPIC_MODEL", "ANTHROPIC_REASONING_MODEL",
                                               "ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL",
                                               "ANTHROPIC_DEFAULT_OPUS_MODEL"};
inline const char* const kHermesModes[] = {"chat_completions", "anthropic_messages", "codex_responses",
                                           "bedrock_converse"};

inline std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

inline std::string str_of(const Value* v) {
    return v && v->is_string() ? v->as_string() : std::string();
}

inline Value& object_at(Value& parent, std::string_view key) {
    Value& v = parent[key];
    if (!v.is_object()) v = Value(json::Object{});
    return v;
}

inline void set_or_remove(Value& obj, std::string_view key, std::string_view text) {
    const std::string t = text::trimmed(text);
    if (t.empty()) {
        if (obj.is_object()) obj.as_object().erase_ordered(key);
    } else obj[key] = Value(t);
}

inline void erase(Value& obj, std::string_view key) {
    if (obj.is_object()) obj.as_object().erase_ordered(key);
}

inline std::optional<unsigned long long> parse_u64(std::string_view text) {
    std::string t = text::trimmed(text);
    if (!t.empty() && t.front() == '+') t.erase(0, 1);
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(t.c_str(), &end, 10);
    if (errno == ERANGE) return std::nullopt;
    return v;
}

inline void set_u64_or_remove(Value& obj, std::string_view key, std::string_view text) {
    if (auto v = parse_u64(text)) obj[key] = Value(*v);
    else erase(obj, key);
}

// A size typed in a limit field: a whole number (0 included) or a compact
// size ("128k"); none for any other text.
inline std::optional<std::uint64_t> typed_size(std::string_view text) {
    if (auto v = parse_u64(text)) return *v;
    return parse_token_count(text);
}

inline void set_size_or_remove(Value& obj, std::string_view key, std::string_view text) {
    if (auto v = typed_size(text)) obj[key] = Value(*v);
    else erase(obj, key);
}

inline std::string strip_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

inline std::string_view format_id(int f) {
    switch (f) {
        case 1: return "openai_chat";
        case 2: return "openai_responses";
        case 3: return "gemini_native";
        default: return "anthropic";
    }
}

// "Anthropic Messages (Native)", "OpenAI Chat Completions (Requires proxy)", …
inline std::string format_label(int f) {
    return commands::provider_input::claude_api_format_label(format_id(f));
}

inline int api_format_kind(std::string_view text) {
    if (text == "openai_chat") return 1;
    if (text == "openai_responses") return 2;
    if (text == "gemini_native") return 3;
    return 0;
}

inline std::string hermes_mode(const ProviderForm& f) {
    const std::string t = f.text(kHermesApiMode);
    for (auto m : kHermesModes)
        if (text::trimmed(t) == m) return m;
    return "chat_completions";
}

// provider_form.cpp and record.cpp: the form from a stored record.
void fill_from_settings(ProviderForm& f, const core::Provider& provider, const Value* meta);
void defaults(ProviderForm& f);

// keys.cpp
ProviderForm* form_of(App& app);
const ProviderForm* form_of(const App& app);
void prepare(App& app);
std::vector<std::string> taken_ids(App& app);
Action save(App& app, ProviderForm& f);
void activate(App& app, ProviderForm& f, int field);
std::optional<Action> form_keys(App& app, const data::UiData& data, const terminal::KeyEvent& key);
// The texts of the two Codex previews: settingsConfig.auth pretty-printed
// ("{}" when missing) and the settingsConfig.config string (empty otherwise).
struct CodexPreviews {
    std::string auth, config;
};

CodexPreviews codex_previews(const Value& provider_json);

// view.cpp
bool draw_form(terminal::Buffer& b, const App& app, const data::UiData&, terminal::Rect area);
// Adds to `marked` the preview lines that hold the keys `snippet` shares with
// `settings` (`path` is the key path walked so far, empty at the top): the
// leaves only, an empty object or an array being a leaf.
void mark_common_config_lines(const Value& settings, const Value& snippet, std::vector<std::string>& path,
                              const std::vector<std::string>& lines, std::set<std::size_t>& marked);

// The sub-pages, pickers and editors of the form.
std::optional<navigation::Action> request_models(App& app, const ProviderForm& f, int field);
void open_api_format_picker(App& app, const ProviderForm& f);
// Opens list overlay `kind` on the row of `current` among `choices` (the
// first row when it is none of them).
void open_choice_picker(App& app, navigation::Overlay::Kind kind, std::string title, const std::vector<int>& choices,
                        int current);
// The hints of the form's one-choice pickers: ↑↓ select, Enter apply, Esc close.
std::vector<frame::Hint> picker_hints();
void open_claude_model_fields(App& app, std::size_t row);
void open_usage_section(App& app, ProviderForm& f);
void open_account_picker(App& app, const ProviderForm& f);
void open_model_table(App& app, ProviderForm& f);
// The Hermes model list as the table shows it: three cells per model (id, name,
// context length), cell n in row n / 3.
std::size_t model_row_count(const Value& models);
std::string model_cell_text(const Value& models, std::size_t cell);
// The table's text of a cell: "N/A" where the cell is missing, blank or neither a
// string nor an integer.
std::string model_cell_shown(const Value& models, std::size_t cell);
// A blank context length removes the key; digits store a number.
void set_model_row_cell(Value& models, int column, std::size_t row, const std::string& text);
void append_empty_model_row(Value& models);
void add_model_table_to(navigation::ModuleTable& t);
std::optional<navigation::Action> routing_keys(App& app, const data::UiData& data, ProviderForm& f,
                                               const terminal::KeyEvent& key);
// The local-routing page (section 1) and its model-mapping table (section 2),
// in place of the main page.
void draw_routing_page(terminal::Buffer& b, const frame::Theme& t, bool focused, const ProviderForm& f,
                       terminal::Rect area);
// One numbered line per model-mapping row: id, [display name], context size.
std::vector<std::string> catalog_summary_lines(const ProviderForm& f);
// The strip along the bottom of the local-routing and usage-query pages.
void draw_input_strip(terminal::Buffer& b, const frame::Theme& t, const ProviderForm& f, terminal::Rect r);
void add_routing_to(navigation::ModuleTable& t);
std::optional<navigation::Action> usage_section_keys(App& app, ProviderForm& f, const terminal::KeyEvent& key);
void draw_usage_section(terminal::Buffer& b, const frame::Theme& t, const ProviderForm& f, terminal::Rect list);
void draw_usage_side(terminal::Buffer& b, const frame::Theme& t, const ProviderForm& f, terminal::Rect r);
std::vector<frame::Hint> usage_hints(const UsageSection& u);
void add_usage_section_to(navigation::ModuleTable& t);
void add_account_picker_to(navigation::ModuleTable& t);
void add_form_overlays_to(navigation::ModuleTable& t);
void add_model_picker_to(navigation::ModuleTable& t);
void add_snippet_editor_to(navigation::ModuleTable& t);

// The check of a common-config snippet: what F2 shows and what it writes back.
struct SnippetCheck {
    enum class Kind { Blank, Formatted, InvalidJson, InvalidToml, NotObject } kind = Kind::Blank;
    std::string text; // Formatted: the snippet; InvalidJson / InvalidToml: the parser's message
};
SnippetCheck check_common_config_text(core::AppType app, const std::string& text);

// The form's record with the app's common snippet applied to its settings as
// the live files would get them (Claude, Codex and Gemini); the error text
// when the record or the snippet does not read.
std::expected<Value, std::string> to_provider_json_with_common_config(const ProviderForm& form,
                                                                      const std::optional<std::string>& snippet);
// Attach Common Config turned off: the snippet's content is taken out of the
// form's settings; the error text (the switch stays on) when that fails.
std::optional<std::string> detach_common_config(ProviderForm& form, const std::optional<std::string>& snippet);

} // namespace brindle::cli::tui::provider_form
