// The Hermes home's files: config.yaml edited as text lines (never through a
// YAML reader, so the user's own providers, servers and comments keep their
// place), the .env key line, and the gateway child's environment.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/json_string.h"
#include "pavo_base/text.h"
#include "pavo_documents/regex.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/child_environment.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_base/errors.h"
#include "pavo_runtime/hermes/hermes_adapter.h"
#include "pavo_runtime/core/agent_values.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"

// Each config.yaml edit takes a list of lines and returns a new one, so model_config_text can
// chain them: it splits the file, drops the legacy list entry, merges the provider and MCP entries
// by name, replaces three whole blocks and joins the lines again. merge_entry does the named
// edits, steered by an EntryMerge. The API key stays out of the provider entry, which names a
// variable instead; write_secret_env puts that variable in .env and child_env puts it in the
// environment. The methods that write or remove these files hold lock_ from the read to the write,
// while child_env takes fields_ just to copy the gateway's secret and port.
extern char** environ;

namespace pavo_runtime::hermes {
using namespace pavo_runtime::agent_tools;
using namespace pavo_runtime::core;

namespace fs = std::filesystem;
using pavo_base::Value;
using pavo_documents::Regex;
using namespace agent_values;

namespace {

// The provider entry's key_env, the .env line and the child environment must all use this one
// name, or the agent would look for its key under a variable nobody set.
constexpr std::string_view kKeyVariable = "PAVO_HERMES_UPSTREAM_API_KEY";

// Copies every line into its own string, so the result outlives the text it was cut from.
ConfigLines split_lines(std::string_view text) {
    ConfigLines out;
    for (std::string_view line : pavo_base::splitlines(text)) out.emplace_back(line);
    return out;
}

// A read that yields nothing counts as an empty file, so a home without config.yaml or .env takes
// the same path as one that has them.
std::string read_text_or_empty(const fs::path& path) {
    auto bytes = pavo_base::read_file_bytes(path);
    return bytes ? pavo_base::lossy_utf8(*bytes) : std::string();
}

bool is_blank(std::string_view line) {
    return pavo_base::strip(line).empty();
}

// Looks at the first code point, not the first byte. The line must not be empty;
// top_level_block_end checks that before it calls.
bool starts_with_space(std::string_view line) {
    std::size_t pos = 0;
    return pavo_base::is_space(pavo_base::decode_utf8(line, pos));
}

// The lines joined by LF, trailing white space cut, one LF added.
std::string compose(const ConfigLines& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text.push_back('\n');
        text += lines[i];
    }
    // Blank lines at the end go as well, so repeated rewrites don't make the file grow. An empty
    // list still gives a single LF.
    std::string out(pavo_base::rstrip(text));
    out.push_back('\n');
    return out;
}

// What becomes of the block's lines before its first entry header.
enum class Leading {
    kept,       // as they stand
    reindented, // kept, shifted so that their least indented key stands two spaces in
};

// A named entry of one top-level block, merged or removed by name.
struct EntryMerge {
    // The patterns are held by reference and must outlive the merge; the function statics below
    // do.
    const Regex& block;
    std::string_view header;
    // Group 1 of this pattern must capture the entry's name, since merge_entry reads it from
    // there.
    const Regex& entry;
    // Compared with the result of entry_name, so it must be lower case and without quotes.
    std::string_view own_name;
    Leading leading;
    bool remove_only; // the legacy list: nothing appended, an empty block goes
};

// An entry header stands exactly two spaces in and has nothing but white space after its colon. "
// openai:" is one; "    base_url: x" is not, because its third character is a space, and so it
// stays part of the entry above it.
const Regex& named_entry() {
    static const Regex r("^ {2}([^ #][^:]*?)\\s*:\\s*$");
    return r;
}
// Group 1 is the value as written, quotes included; entry_name takes those off before the
// comparison.
const Regex& legacy_item() {
    static const Regex r("^\\s{2}-\\s+name\\s*:\\s*(.*)$");
    return r;
}
// Anchored at the first column, so neither an indented providers key nor custom_providers is taken
// for this block.
const Regex& providers_block() {
    static const Regex r("^providers\\s*:");
    return r;
}
const Regex& mcp_block() {
    static const Regex r("^mcp_servers\\s*:");
    return r;
}
const Regex& custom_providers_block() {
    static const Regex r("^custom_providers\\s*:");
    return r;
}

// Brings the spellings of a name to one form: Pavo, 'pavo' and "PAVO" all become pavo, so an entry
// the user retyped is still replaced and not doubled.
std::string entry_name(std::string_view captured) {
    return pavo_base::lower(pavo_base::strip_chars(pavo_base::strip(captured), "\"'"));
}

// Counts spaces and stops at a tab. A line of nothing but spaces gives its full length, which is
// no valid index into it.
std::size_t leading_spaces(std::string_view line) {
    const std::size_t n = line.find_first_not_of(' ');
    return n == std::string_view::npos ? line.size() : n;
}

bool is_comment(std::string_view line) {
    return pavo_base::lstrip(line).starts_with('#');
}

// The lines before a block's first entry that the entry pattern does not
// take (entries four spaces in, a comment one space in, other text) stay the
// user's: shifted so that the least indented of their keys stands where the
// block's entries stand, two spaces in, they are entries the agent reads
// beside ours (a block indented two ways is no YAML). Lines indented less
// than that key (a one-space comment) stay where they are; a tab in the
// indentation leaves all of them as they stand.
void reindent_leading(ConfigLines& lines) {
    // npos means that no key has been seen yet.
    std::size_t least = std::string::npos;
    for (const std::string& line : lines) {
        if (is_blank(line)) continue;
        // The blank lines are already skipped, so there is a character at this index.
        if (line[leading_spaces(line)] == '\t') return;
        if (!is_comment(line)) least = std::min(least, leading_spaces(line));
    }
    // Nothing to shift: the lines hold no key, or the keys already stand two spaces in.
    if (least == std::string::npos || least == 2) return;
    for (std::string& line : lines) {
        if (is_blank(line) || leading_spaces(line) < least) continue;
        // The same shift for every line keeps the nesting. With least at 4, "    foo:" and "
        // url: x" each lose two spaces and become "  foo:" and "    url: x"; with least at 1, each
        // line gains one.
        if (least > 2) line.erase(0, least - 2);
        else line.insert(0, 2 - least, ' ');
    }
}

// The block's header line as it is written back: the key, and a comment it
// carried; and, for an inline value other than an empty one, that value as a
// comment line to stand first in the block, so nothing the user wrote there
// is lost.
std::pair<std::string, std::optional<std::string>> header_line(std::string_view header, std::string_view present) {
    const std::size_t colon = present.find(':');
    const std::string_view rest = colon == std::string_view::npos ? std::string_view() : present.substr(colon + 1);
    // A # opens a comment right after the colon or after white space. For "mcp_servers: {} # mine"
    // the value is {} and the comment "# mine", so the header becomes "mcp_servers: # mine".
    std::size_t hash = rest.starts_with('#') ? 0 : rest.find(" #");
    if (hash == std::string_view::npos) hash = rest.find("\t#");
    const std::string_view value = pavo_base::strip(rest.substr(0, hash));
    const std::string_view comment =
        hash == std::string_view::npos ? std::string_view() : pavo_base::strip(rest.substr(hash));
    if (value.empty() || value == "{}" || value == "~" || value == "null")
        return {comment.empty() ? std::string(header) : std::string(header) + " " + std::string(comment), {}};
    // The whole rest is kept, not just the value, so a # inside a quoted string loses nothing even
    // though the split above fell in the middle of it. "mcp_servers: {a: 1}" gives the header and
    // the line "  # {a: 1}".
    return {std::string(header), "  # " + std::string(pavo_base::strip(rest))};
}

// Cuts the named block into its leading lines and one span per entry, drops the spans that bear
// own_name, and puts the new entry last. For providers with entries a and pavo followed by model,
// the result is the header, a's lines, a blank line, the new pavo entry, then model. Lines outside
// the block are copied unchanged.
ConfigLines merge_entry(const ConfigLines& lines, const EntryMerge& m, const ConfigLines& new_entry) {
    std::size_t start = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (m.block.match(lines[i])) {
            start = i;
            break;
        }
    }
    // No such block: a removal has nothing to do, and a merge adds the block at the end of the
    // file, set off by a blank line.
    if (start == lines.size()) {
        if (m.remove_only) return lines;
        ConfigLines out = lines;
        if (!out.empty() && !is_blank(out.back())) out.emplace_back();
        out.emplace_back(m.header);
        out.insert(out.end(), new_entry.begin(), new_entry.end());
        return out;
    }
    const std::size_t end = HermesAgentAdapter::top_level_block_end(lines, start);
    ConfigLines kept;
    // Lines between the header and the first entry belong to no entry, so they are collected first
    // and survive whichever entries go.
    std::size_t i = start + 1;
    while (i < end && !m.entry.match(lines[i])) kept.push_back(lines[i++]);
    auto [head, inline_value] = m.leading == Leading::reindented
                                    ? header_line(m.header, lines[start])
                                    : std::pair<std::string, std::optional<std::string>>(m.header, std::nullopt);
    if (m.leading == Leading::reindented) reindent_leading(kept);
    // Inserted after the shift, so this line keeps its own two spaces however the other leading
    // lines were moved.
    if (inline_value) kept.insert(kept.begin(), std::move(*inline_value));
    while (i < end) {
        // This match can't fail: the loop above stopped at an entry header or at the end, and each
        // span ends at the next header.
        const auto header = m.entry.match(lines[i]);
        std::size_t span_end = i + 1;
        while (span_end < end && !m.entry.match(lines[span_end])) ++span_end;
        // Every span with this name is left out, so duplicates of our entry shrink to the one
        // appended below.
        if (entry_name(header->group(1)) != m.own_name)
            kept.insert(kept.end(), lines.begin() + i, lines.begin() + span_end);
        i = span_end;
    }
    while (!kept.empty() && is_blank(kept.back())) kept.pop_back();
    ConfigLines out(lines.begin(), lines.begin() + start);
    if (m.remove_only) {
        // When nothing is left in the legacy list its header goes too, as a header alone would be
        // a key with a null value.
        if (!kept.empty()) {
            out.emplace_back(m.header);
            out.insert(out.end(), kept.begin(), kept.end());
        }
    } else {
        out.push_back(head);
        out.insert(out.end(), kept.begin(), kept.end());
        // The blank line separates our entry from the user's; with nothing kept, the entry follows
        // the header directly.
        if (!kept.empty()) out.emplace_back();
        out.insert(out.end(), new_entry.begin(), new_entry.end());
    }
    out.insert(out.end(), lines.begin() + end, lines.end());
    return out;
}

// The closing lines every MCP entry of the adapter shares.
void append_mcp_tail(ConfigLines& entry) {
    // These must follow the env lines: the return to four spaces closes the env map, so they
    // become fields of the server entry itself.
    for (const char* line :
         {"    enabled: true", "    timeout: 1250", "    connect_timeout: 60",
          "    supports_parallel_tool_calls: false", "    tools:", "      resources: false", "      prompts: false"})
        entry.emplace_back(line);
}

// A reasoning parameter's value under extra_body: booleans and numbers bare.
std::string extra_body_value(const Value& v) {
    // A quoted true or 5 would reach the agent as a string, so these types are written bare.
    // Anything else goes in as quoted text: "high" stays "high".
    if (v.is_bool()) return v.as_bool() ? "true" : "false";
    if (v.is_int()) return std::to_string(v.as_int());
    if (v.is_double()) return pavo_base::float_repr(v.as_double());
    return yaml_scalar(pavo_base::text_form(v));
}

// Overwrites the value in place and appends only when the name is absent, so setting a variable
// doesn't add a second copy of it.
void set_env(std::vector<std::pair<std::string, std::string>>& env, std::string_view name, std::string value) {
    for (auto& [k, v] : env) {
        if (k == name) {
            v = std::move(value);
            return;
        }
    }
    env.emplace_back(std::string(name), std::move(value));
}

void erase_env(std::vector<std::pair<std::string, std::string>>& env, std::string_view name) {
    std::erase_if(env, [&](const auto& kv) { return kv.first == name; });
}

} // namespace

// A JSON string is also a double-quoted YAML scalar, so colons, # signs and backslashes in paths
// and URLs can't change the structure: C:\a is written as "C:\\a".
std::string yaml_scalar(std::string_view text) {
    std::string out;
    pavo_base::append_json_string(out, text);
    return out;
}

// ---- blocks ----

std::size_t HermesAgentAdapter::top_level_block_end(const ConfigLines& lines, std::size_t start) {
    for (std::size_t i = start + 1; i < lines.size(); ++i) {
        // Empty and indented lines stay in the block; any other line ends it, a comment in the
        // first column included. For "providers:", "", "  a:", "model:" with start 0 the result is
        // 3.
        if (!lines[i].empty() && !starts_with_space(lines[i])) return i;
    }
    return lines.size();
}

// The old header goes with its block, so the replacement has to bring its own. Only the first
// block with the key is replaced; if there is none, the replacement is added at the end.
ConfigLines HermesAgentAdapter::replace_top_level_block(const ConfigLines& lines, std::string_view key,
                                                        const ConfigLines& replacement) {
    auto is_key_line = [&](std::string_view line) {
        if (!line.starts_with(key)) return false;
        std::size_t pos = key.size();
        // Only white space may stand between the key and its colon. For the key model, "model :"
        // matches, while "model_aliases:" fails at the underscore.
        while (pos < line.size()) {
            std::size_t next = pos;
            const char32_t cp = pavo_base::decode_utf8(line, next);
            if (cp == U':') return true;
            if (!pavo_base::is_space(cp)) return false;
            pos = next;
        }
        return false;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!is_key_line(lines[i])) continue;
        const std::size_t end = top_level_block_end(lines, i);
        ConfigLines out(lines.begin(), lines.begin() + i);
        out.insert(out.end(), replacement.begin(), replacement.end());
        out.insert(out.end(), lines.begin() + end, lines.end());
        return out;
    }
    ConfigLines out = lines;
    if (!out.empty() && !is_blank(out.back())) out.emplace_back();
    out.insert(out.end(), replacement.begin(), replacement.end());
    return out;
}

ConfigLines HermesAgentAdapter::remove_legacy_pavo_custom_provider(const ConfigLines& lines) {
    // With remove_only set, the empty new entry is never read.
    return merge_entry(lines,
                       {custom_providers_block(), "custom_providers:", legacy_item(), "pavo", Leading::kept, true}, {});
}

ConfigLines HermesAgentAdapter::merge_pavo_provider(const ConfigLines& lines,
                                                    const ModelCredentials& credentials) const {
    return merge_entry(lines, {providers_block(), "providers:", named_entry(), "pavo", Leading::kept, false},
                       provider_entry(credentials));
}

ConfigLines HermesAgentAdapter::merge_pavo_office_mcp(const ConfigLines& lines) {
    std::error_code ec;
    // A failed check counts as no binary instead of throwing, and the lines go back unchanged.
    if (!fs::is_regular_file(officecli_binary(), ec)) return lines;
    // This form throws on failure, which ends write_model_config before it has touched the file.
    fs::create_directories(officecli_home());
    const std::string home = yaml_scalar(officecli_home().string());
    ConfigLines entry = {
        "  pavo_office:",
        "    command: " + yaml_scalar(officecli_binary().string()),
        "    args: [\"mcp\"]",
        "    env:",
        "      HOME: " + home,
        "      USERPROFILE: " + home,
        "      OFFICECLI_SKIP_UPDATE: \"1\"",
        "      OFFICECLI_NO_AUTO_RESIDENT: \"1\"",
        "      OFFICECLI_RESIDENT_FLUSH: \"each\"",
        "      DOTNET_CLI_TELEMETRY_OPTOUT: \"1\"",
    };
    append_mcp_tail(entry);
    return merge_entry(lines, {mcp_block(), "mcp_servers:", named_entry(), "pavo_office", Leading::reindented, false},
                       entry);
}

ConfigLines HermesAgentAdapter::merge_pavo_media_mcp(const ConfigLines& lines, const ConversationRuntimeState& runtime,
                                                     const fs::path& media_program) {
    const MediaMcpLaunch launch = media_mcp_launch(runtime, media_program);
    ConfigLines entry = {"  pavo_media:"};
    // The first element is the program and the rest are its arguments: {p, a, b} gives command "p"
    // and args ["a", "b"]. An empty launch command gives "" and an empty list.
    entry.push_back("    command: " + yaml_scalar(launch.command.empty() ? std::string() : launch.command[0]));
    std::string args = "    args: [";
    for (std::size_t i = 1; i < launch.command.size(); ++i) {
        if (i > 1) args += ", ";
        args += yaml_scalar(launch.command[i]);
    }
    entry.push_back(args + "]");
    entry.push_back("    cwd: " + yaml_scalar(launch.cwd.string()));
    entry.emplace_back("    env:");
    // Names are written bare and only values are quoted, so a name must be a plain YAML key.
    for (const auto& [k, v] : launch.env) entry.push_back("      " + k + ": " + yaml_scalar(v));
    append_mcp_tail(entry);
    return merge_entry(lines, {mcp_block(), "mcp_servers:", named_entry(), "pavo_media", Leading::reindented, false},
                       entry);
}

ConfigLines HermesAgentAdapter::provider_entry(const ModelCredentials& credentials) const {
    // An unset variable and an empty one both select chat_completions.
    const char* mode = std::getenv("PAVO_HERMES_API_MODE");
    const std::string transport(pavo_base::strip(mode && *mode ? std::string_view(mode) : "chat_completions"));
    // model_block and child_env normalize the model the same way, so the provider's default, the
    // model block and HERMES_INFERENCE_MODEL agree on one id.
    const std::string model_id = pavo_model_catalog::normalize_model(model());
    ConfigLines lines = {
        "  pavo:",
        "    name: pavo",
        "    base_url: " + yaml_scalar(credentials.base_url),
        "    key_env: " + std::string(kKeyVariable),
        "    default_model: " + yaml_scalar(model_id),
        "    transport: " + yaml_scalar(transport),
    };
    const auto config = reasoning_config();
    // With no parameters the key is left out altogether, since a bare extra_body: would read as
    // null.
    if (config && config->supported && !config->actual_parameters.empty()) {
        lines.emplace_back("    extra_body:");
        for (const auto& [k, v] : config->actual_parameters) lines.push_back("      " + k + ": " + extra_body_value(v));
    }
    return lines;
}

ConfigLines HermesAgentAdapter::model_block() const {
    // The provider named here must match the entry name that provider_entry writes.
    return {"model:", "  provider: pavo", "  default: " + yaml_scalar(pavo_model_catalog::normalize_model(model())),
            "  context_length: " + std::to_string(HERMES_CONTEXT_LENGTH)};
}

std::string HermesAgentAdapter::model_config_text(std::string_view present, const ModelCredentials& credentials) const {
    ConfigLines lines = split_lines(pavo_base::lossy_utf8(present));
    lines = remove_legacy_pavo_custom_provider(lines);
    lines = merge_pavo_provider(lines, credentials);
    lines = merge_pavo_office_mcp(lines);
    // Works on the same block as the office merge. pavo_office is not this merge's own name, so it
    // is kept like a user's entry, and the two always end up in the same order when the file is
    // rewritten.
    lines = merge_pavo_media_mcp(lines, *app().conversation_runtime_state(), media_program_);
    lines = replace_top_level_block(lines, "model", model_block());
    lines = replace_top_level_block(lines, "multiplex_profiles", {"multiplex_profiles: false"});
    lines = replace_top_level_block(lines, "display",
                                    {"display:", "  streaming: true", "  show_reasoning: true", "  language: zh"});
    return compose(lines);
}

void HermesAgentAdapter::write_model_config(const ModelCredentials& credentials) {
    // Under the lock: start and set_model may write at once from two threads.
    std::lock_guard guard(lock_);
    const fs::path path = hermes_home_ / "config.yaml";
    // The read is under the lock too, so a second writer starts from the first one's result and
    // doesn't put back older text.
    const std::string text = model_config_text(read_text_or_empty(path), credentials);
    atomic_write_text(path, text);
}

// ---- .env ----

namespace {

// The = is part of the test, so a variable whose name merely begins with this one stays in the
// file.
bool is_key_line(std::string_view line) {
    std::string key(kKeyVariable);
    key.push_back('=');
    return pavo_base::lstrip(line).starts_with(key);
}

// Drops every copy of our key line and keeps the rest in order, so the caller can append a single
// fresh one.
ConfigLines kept_env_lines(const fs::path& path) {
    ConfigLines kept;
    for (std::string& line : split_lines(read_text_or_empty(path)))
        if (!is_key_line(line)) kept.push_back(std::move(line));
    return kept;
}

} // namespace

void HermesAgentAdapter::write_secret_env(const ModelCredentials& credentials) {
    std::lock_guard guard(lock_);
    const fs::path path = secret_env_path();
    ConfigLines lines = kept_env_lines(path);
    const std::string& key = credentials.api_key;
    // A line break would end the quoted value and turn the rest of the key into a line of its own.
    // The throw comes before the write, so the file on disk stays as it was.
    if (key.find('\n') != std::string::npos || key.find('\r') != std::string::npos)
        throw AgentRuntimeError("Hermes model API key contains an invalid newline.");
    std::string escaped;
    // One pass over the characters, so the backslashes added here are not escaped again: a"b\c
    // becomes a\"b\\c.
    for (char c : key) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '"') escaped += "\\\"";
        else escaped.push_back(c);
    }
    lines.push_back(std::string(kKeyVariable) + "=\"" + escaped + "\"");
    // Owner-only before the key is in it, whatever mode the file had.
    pavo_base::atomic_write_file(path, compose(lines), {.secret = true});
}

void HermesAgentAdapter::remove_secret_env() noexcept {
    try {
        std::lock_guard guard(lock_);
        const fs::path path = secret_env_path();
        std::error_code ec;
        // No file means nothing to remove; the error code form makes a failed check end here as
        // well.
        if (!fs::is_regular_file(path, ec)) return;
        const ConfigLines kept = kept_env_lines(path);
        const bool any = std::any_of(kept.begin(), kept.end(), [](const std::string& l) { return !is_blank(l); });
        // If the user has lines of their own the file is rewritten without the key; if only blank
        // lines are left it is deleted, and an error from that stays in ec.
        if (any) pavo_base::atomic_write_file(path, compose(kept), {.secret = true});
        else fs::remove(path, ec);
    } catch (const std::exception& caught) {
        // Quietly: the atomic write leaves the old file or the new one, and the
        // next start writes the key line again.
        pavo_base::drop_error(caught, "the key line goes at the next start's rewrite");
    }
}

// ---- the child environment ----

std::string HermesAgentAdapter::git_bash_path() const {
    // Git Bash is the Windows shell Hermes asks for; on Linux it uses the system shell.
    return {};
}

std::vector<std::pair<std::string, std::string>>
HermesAgentAdapter::child_env(const ModelCredentials& credentials) const {
    std::vector<std::pair<std::string, std::string>> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        // Entries with no = or with an empty name are not passed on.
        if (eq == std::string_view::npos || eq == 0) continue;
        // Split at the first =, so A=b=c gives the name A and the value b=c.
        env.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    erase_env(env, "CODEX_HOME");
    erase_env(env, "BRINDLE_CONFIG_DIR");
    for (std::string_view name : GATEWAY_INTERPRETER_VARIABLES) erase_env(env, name);
    const std::string& key = credentials.api_key;
    const std::string& base = credentials.base_url;
    std::string gateway_key;
    int gateway_port = 0;
    {
        // Secret and port are copied in one hold of the lock, which is released before the rest of
        // the environment is built.
        std::lock_guard lock(fields_);
        gateway_key = secret_;
        gateway_port = port_;
    }
    // These win over inherited values. The same key and address go out under several names for the
    // different readers in the child. NO_PROXY, in both spellings, keeps loopback calls away from
    // a proxy the user has set.
    const std::pair<std::string_view, std::string> overlay[] = {
        {"HERMES_HOME", hermes_home_.string()},
        {"HOME", home_root_.string()},
        {"USERPROFILE", home_root_.string()},
        {kKeyVariable, key},
        {"CUSTOM_API_KEY", key},
        {"CUSTOM_BASE_URL", base},
        {"OPENAI_API_KEY", key},
        {"OPENAI_BASE_URL", base},
        {"OPENAI_API_BASE", base},
        {"HERMES_INFERENCE_MODEL", pavo_model_catalog::normalize_model(model())},
        {"HERMES_INFERENCE_PROVIDER", "pavo"},
        {"HERMES_LANGUAGE", "zh"},
        {"API_SERVER_ENABLED", "true"},
        {"API_SERVER_HOST", "127.0.0.1"},
        {"API_SERVER_PORT", std::to_string(gateway_port)},
        {"API_SERVER_KEY", gateway_key},
        {"API_SERVER_MODEL_NAME", "hermes-agent"},
        {"PYTHONUTF8", "1"},
        {"PYTHONIOENCODING", "utf-8"},
        {"PYTHONNOUSERSITE", "1"},
        {"TEMP", temp_root_.string()},
        {"TMP", temp_root_.string()},
        {"TMPDIR", temp_root_.string()}, // what Linux programs and Python read
        {"NO_PROXY", "127.0.0.1,localhost"},
        {"no_proxy", "127.0.0.1,localhost"},
    };
    // Done after the copy and the removals, so inherited variables not named here, such as PATH,
    // pass through.
    for (const auto& [name, value] : overlay) set_env(env, name, value);
    if (const std::string bash = git_bash_path(); !bash.empty()) set_env(env, "HERMES_GIT_BASH_PATH", bash);
    // Runs last, so it receives the list with the overlay already in it.
    augment_child_environment(env);
    return env;
}

} // namespace pavo_runtime::hermes
