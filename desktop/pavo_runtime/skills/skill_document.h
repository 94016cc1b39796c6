// Reading one skill document (a SKILL.md, or a prompt-only repository's
// README) into a catalog item: the front matter, the description, the bulleted
// lists under the tools, input and output headings, the capability and
// subject labels of two keyword tables, the environment variables, web
// addresses and install commands it mentions, and a risk level bounded by the
// repository's security rating.
//
// Everything here is pure apart from reading the one document; the tables and
// patterns are built once and only read afterwards, so any thread may call it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/skills/catalog_sources.h"

namespace pavo_runtime::skills {

// Front-matter keys (lower-cased, "-" as "_") to single-line values.
using FrontMatter = std::map<std::string, std::string>;

// The "---" block at the very start of the text; no YAML is interpreted:
// indented lines continue the current key's value. Never fails.
FrontMatter frontmatter(std::string_view text);

// The bulleted items ("-" or "*") under every heading whose text contains one
// of `names` (lower-cased), in document order, each cut to 300 characters,
// stopping once `limit` items are gathered.
std::vector<std::string> section_items(std::string_view text, const std::vector<std::string>& names,
                                       std::int64_t limit = 12);

// The front matter's description, else the first paragraph longer than 25
// characters once Markdown marks are removed; at most 1200 characters.
std::string read_description(const FrontMatter& frontmatter, std::string_view text);

// The largest skill document read; real ones are a few KiB to a few hundred.
inline constexpr std::size_t MAX_SKILL_DOCUMENT_BYTES = std::size_t{1} << 20;

// A skill document larger than MAX_SKILL_DOCUMENT_BYTES (EFBIG): not read.
class SkillDocumentTooLarge : public std::filesystem::filesystem_error {
public:
    explicit SkillDocumentTooLarge(const std::filesystem::path& path);
};

// A skill document's text: UTF-8 with a byte-order mark dropped, undecodable
// bytes as U+FFFD and CR LF / CR as LF. Throws std::filesystem::filesystem_error,
// SkillDocumentTooLarge for one past the limit (read no further than that).
std::string read_skill_document(const std::filesystem::path& path);

// A keyword table row: the label is taken when any keyword occurs in the text.
struct KeywordRule {
    std::string_view label;
    std::vector<std::string_view> keywords;
};
const std::vector<KeywordRule>& capability_rules();
const std::vector<KeywordRule>& subject_rules();

// The catalog item of the document at `path` inside the checkout `repo`, with
// the repository's licence and security records and commit.
pavo_base::Dict build_catalog_item(const CatalogSource& source, const std::filesystem::path& repo,
                                   const std::filesystem::path& path, const std::string& commit,
                                   const pavo_base::Dict& license_info, const pavo_base::Dict& security,
                                   bool prompt_only = false);

} // namespace pavo_runtime::skills
