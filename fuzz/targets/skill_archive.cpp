// The two skill archive extractions on any bytes: a repository download (its
// top folder taken away) and the sync snapshot's skills.zip. Each is refused or
// leaves everything inside its destination, with no link that leads out of it
// and no more than the bound's bytes.
#include <filesystem>

#include "fuzz.h"
#include "services/skill/skill_service.h"
#include "services/skill/skills_archive.h"

namespace skill = brindle::services::skill;
namespace fs = std::filesystem;

namespace {

std::uintmax_t bytes_below(const fs::path& root) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
    return total;
}

} // namespace

FUZZ_TARGET(skill_archive) {
    const fs::path repo = fuzz::empty_scratch_folder("repo");
    if (skill::discovery::extract_top_folder(std::string(data), repo)) fuzz::check_all_inside(repo);
    std::error_code ec;
    FUZZ_CHECK(fs::exists(repo, ec) || !ec, repo.string());

    const fs::path zip = fuzz::write_scratch("skills.zip", data);
    const fs::path target = fuzz::empty_scratch_folder("skills");
    if (skill::archive::extract_skills_zip(zip, target)) {
        fuzz::check_all_inside(target);
        FUZZ_CHECK(bytes_below(target) <= skill::archive::kMaxExtractedBytes, target.string());
    }
}
