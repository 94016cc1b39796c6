/*
 * Builds the list of source repositories from a constant table and a clone base that can be
 * changed while the program runs. The table holds only the parts of an address; catalog_sources
 * joins them to the base on each call, so a new base affects lists made afterwards and not those
 * already handed out. The base is shared by the whole process and guarded by a mutex.
 */
#include "pavo_runtime/skills/catalog_sources.h"

#include <mutex>

namespace pavo_runtime::skills {
namespace {

struct Row {
    const char* id;
    const char* name;
    const char* owner; // the account that publishes the repository
    const char* category;
    const char* kind;
};

constexpr Row ROWS[] = {
    {"scientific-agent-skills", "Scientific Agent Skills", "K-Dense-AI", "academic", "skill_collection"},
    {"officecli", "OfficeCLI", "iOfficeAI", "office", "tool_and_skills"},
    {"humanizer", "humanizer", "blader", "writing_optimization", "standard_skill"},
    {"humanizer-zh", "Humanizer-zh", "op7418", "writing_optimization", "standard_skill"},
    {"stop-slop", "stop-slop", "hardikpandya", "writing_optimization", "standard_skill"},
    {"taste-skill", "taste-skill", "Leonxlnx", "design", "multi_skill_bundle"},
    {"ai-flavor-remover", "ai-flavor-remover", "liyown", "writing_optimization", "prompt_skill"},
    {"shuorenhua", "shuorenhua", "lmxxf", "writing_optimization", "standard_skill"},
    {"nuwa-skill", "nuwa-skill", "alchaincyf", "style_modeling", "workflow_bundle"},
    {"writing-agent", "writing-agent", "Yuan-ManX", "writing_optimization", "workflow_bundle"},
    {"chatgpt-comparison-detection", "chatgpt-comparison-detection", "Hello-SimpleAI", "academic_tools",
     "detector_tool"},
    {"de-ai-prompt-enhancer", "De-AI-Prompt-Enhancer-Writer-Booster-SKILL", "Mr-Dark-debug", "writing_optimization",
     "multi_skill_bundle"},
};

// Guards the string behind base_value, which returns a bare reference: hold this lock for as long
// as the reference is used.
std::mutex base_mutex;
std::string& base_value() {
    static std::string base = "https://github.com";
    return base;
}

} // namespace

const char* const ACADEMIC_INTEGRITY_NOTICE = "写作自然度优化只能改善机械表达、模板化套话、重复结构和中文自然度；不得改"
                                              "变事实、数据、引用、实验结果、专业术语或核心论"
                                              "点。Pavo 不承诺通过或规避任何 AIGC 检测，也不保证学术合规结果。";

std::string catalog_source_base() {
    std::lock_guard lock(base_mutex);
    // The copy is made while the lock is held, so the caller's text is unaffected by a later
    // change.
    return base_value();
}

// Trailing slashes go because catalog_sources adds its own: a base ending in "//" loses both.
void set_catalog_source_base(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::lock_guard lock(base_mutex);
    base_value() = std::move(base);
}

std::vector<CatalogSource> catalog_sources() {
    // Read once before the loop, so one list does not mix two bases when another thread changes
    // the setting.
    const std::string base = catalog_source_base();
    std::vector<CatalogSource> out;
    for (const Row& row : ROWS) {
        // The repository carries the project's name; the academic collection's is its id.
        const std::string repo = std::string(row.id) == "scientific-agent-skills" ? row.id : row.name;
        // The last field reuses the id as the cache folder name: the row "humanizer-zh" has an
        // address ending in "/Humanizer-zh" but the folder "humanizer-zh".
        out.push_back({row.id, row.name, base + "/" + row.owner + "/" + repo, row.category, row.kind, row.id});
    }
    return out;
}

} // namespace pavo_runtime::skills
