/*
 * Edits a Codex config.toml held as text by parsing it into a document, removing keys and writing
 * the document out again, so the rest of the file is carried over by the document and not rebuilt
 * by hand. Both public functions trim first, answer blank input with an empty string, and return a
 * parse failure as an error. Extraction also folds the blank lines that removed keys leave behind;
 * stripping the MCP tables does not.
 */
#include "services/provider/codex.h"

#include <vector>

#include "live_common/live_common.h"
#include "toml_edit/document.h"
#include "text/text.h"

namespace brindle::services::provider::codex {

namespace {

// Keeps every non-blank line and at most one blank line in a row (none at the
// start); blank lines lose their white space.
std::string fold_blank_lines(std::string_view text) {
    std::string out;
    bool previous_blank = false;
    bool at_start = true;
    // at_start lets empty input through once. Text that ends in a newline ends the loop here, so
    // that newline does not count as one more blank line.
    while (!text.empty() || at_start) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // Dropping the carriage return turns CRLF line ends into plain newlines in the output.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // "a\n\n\nb" gives "a\n\nb\n": the second blank line is skipped because previous_blank is
        // already set, and the last line gains a newline, which the caller trims.
        if (!text::trim(line, text::kLineSpace).empty()) {
            out.append(line);
            out += '\n';
            previous_blank = false;
        } else if (!previous_blank) {
            out += '\n';
            previous_blank = true;
        }
        at_start = false;
        if (nl == std::string_view::npos) break;
    }
    return out;
}

} // namespace

error::Result<std::string> extract_codex_common_config(std::string_view text) {
    std::string_view trimmed = text::trim(text, text::kLineSpace);
    if (trimmed.empty()) return std::string();
    auto doc = toml_edit::Document::parse(trimmed);
    if (!doc)
        return std::unexpected(error::message_error("TOML 解析错误: " + doc.error().to_string())
                                   .in_english("TOML parse error: " + doc.error().to_string()));
    toml_edit::Item& root = doc->root();
    // These names are removed at the root only; a key of the same name inside another table stays,
    // apart from the profile keys handled below.
    for (const char* key : {"model", "model_provider", "base_url", "profile", "model_providers"}) root.remove(key);
    if (toml_edit::Item* profiles = root.get("profiles"); profiles && profiles->is_table_like()) {
        std::vector<std::string> names;
        // The names are copied first because profiles are removed inside the next loop, which
        // would disturb a walk over the entries themselves.
        for (const auto& e : profiles->entries()) names.push_back(e.key);
        for (const auto& name : names) {
            toml_edit::Item* profile = profiles->get(name);
            if (!profile || !profile->is_table_like()) continue;
            profile->remove("model");
            profile->remove("model_provider");
            // A profile that held nothing but a model disappears whole, and once the last profile
            // is gone the `profiles` table goes too, so no empty headers reach the snippet.
            if (profile->empty()) profiles->remove(name);
        }
        if (profiles->empty()) root.remove("profiles");
    }
    return std::string(text::trim(fold_blank_lines(doc->to_string()), text::kLineSpace));
}

error::Result<std::string> strip_codex_mcp_tables(std::string_view text) {
    std::string_view trimmed = text::trim(text, text::kLineSpace);
    if (trimmed.empty()) return std::string();
    auto doc = toml_edit::Document::parse(trimmed);
    if (!doc)
        return std::unexpected(error::config_error("TOML 解析错误: " + doc.error().to_string())
                                   .in_english("TOML parse error: " + doc.error().to_string()));
    toml_edit::Item& root = doc->root();
    root.remove("mcp_servers");
    if (toml_edit::Item* mcp = root.get("mcp"); mcp && mcp->is_table_like()) {
        mcp->remove("servers");
        // `mcp` is dropped only when nothing else is left in it; other keys under it survive.
        if (mcp->empty()) root.remove("mcp");
    }
    return doc->to_string();
}

} // namespace brindle::services::provider::codex
