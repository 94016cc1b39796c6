#include "core/skill.h"

namespace brindle::core {

SkillStore SkillStore::defaults() {
    SkillStore store;
    store.repos = {
        {"anthropics", "skills", "main", true},
        {"ComposioHQ", "awesome-claude-skills", "master", true},
        {"cexll", "myclaude", "master", true},
        {"JimLiu", "baoyu-skills", "main", true},
    };
    return store;
}

} // namespace brindle::core
