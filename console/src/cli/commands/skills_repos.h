// The repository texts of `brindle skills repos`: "owner/name[@branch]" or a
// GitHub web address of the repository.
#pragma once

#include <string_view>

#include "cli/grammar/parser.h"
#include "core/skill.h"
#include "error/errors.h"

namespace brindle::cli::commands::skills {

error::Result<core::SkillRepo> parse_repo_spec(std::string_view text);
error::Status execute_repos(const grammar::Matches& m);

} // namespace brindle::cli::commands::skills
