// A skill document's front matter, description and bulleted sections, read
// from any text: keys are lower-cased with "-" as "_" and hold one line each,
// the description is at most 1200 characters of valid UTF-8, and the section
// items stop at their limit, each at most 300 characters.
#include <string>

#include "fuzz.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/skill_document.h"

namespace catalog = pavo_runtime::skills;

FUZZ_TARGET(skill_front_matter) {
    // As read from a file: UTF-8 with invalid bytes replaced, line ends as LF.
    const std::string text = catalog::read_skill_document(fuzz::write_scratch("SKILL.md", data));
    const catalog::FrontMatter front = catalog::frontmatter(text);
    for (const auto& [key, value] : front) {
        FUZZ_CHECK(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos, key);
        for (char c : key) FUZZ_CHECK(!(c >= 'A' && c <= 'Z') && c != '-', key);
    }
    const std::string description = catalog::read_description(front, text);
    FUZZ_CHECK(pavo_base::is_valid_utf8(description), description);
    FUZZ_CHECK(pavo_base::cp_length(description) <= 1200, std::to_string(pavo_base::cp_length(description)));
    const auto items = catalog::section_items(text, {"tools", "input", "output"}, 12);
    FUZZ_CHECK(items.size() <= 12, std::to_string(items.size()));
    for (const std::string& item : items)
        FUZZ_CHECK(pavo_base::cp_length(item) <= 300, std::to_string(pavo_base::cp_length(item)));
}
