// brindle's reading of a SKILL.md front matter from any bytes: it never fails
// on what the file holds, gives the same name and description each time, and a
// file over the size bound is not read (nor noted twice).
#include "fuzz.h"
#include "services/skill/skill_service.h"

namespace discovery = brindle::services::skill::discovery;

FUZZ_TARGET(skill_metadata) {
    const auto file = fuzz::write_scratch("SKILL.md", data);
    auto first = discovery::parse_skill_metadata(file);
    FUZZ_CHECK(first.has_value(), "an existing file is always read");
    auto second = discovery::parse_skill_metadata(file);
    FUZZ_CHECK(second && second->name == first->name && second->description == first->description, "read twice");
    const auto skipped = discovery::take_skipped_skill_files();
    FUZZ_CHECK(skipped.size() == (data.size() > discovery::kSkillMdLimit ? 1u : 0u), std::to_string(skipped.size()));
    auto [name, description] = discovery::read_skill_name_and_description(file, "folder");
    FUZZ_CHECK(name == first->name.value_or("folder"), name);
    FUZZ_CHECK(description == first->description, description.value_or(""));
    (void)discovery::take_skipped_skill_files();
}
