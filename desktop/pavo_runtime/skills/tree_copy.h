// Copying skill trees out of downloads and checkouts, and putting a new copy
// in place of an old one without a moment where neither is whole.
//
// A skill folder comes from outside: a link in it may point anywhere. The copy
// follows a link only when its target stays inside the tree being copied;
// links that lead out, dangling links and special files (pipes, sockets,
// devices) are left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pavo_base/errors.h"

namespace pavo_runtime::skills {

// A skill tree is copied only while it stays within these bounds (folders and
// files counted together, the files' sizes summed): far above real skills.
inline constexpr std::size_t MAX_SKILL_TREE_ENTRIES = 20000;
inline constexpr std::uintmax_t MAX_SKILL_TREE_BYTES = std::uintmax_t{1} << 30;

// A tree past MAX_SKILL_TREE_ENTRIES or MAX_SKILL_TREE_BYTES.
class SkillTreeTooLarge : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};
// Its text: "技能文件夹过大（超过 20000 个条目或 1024 MB），已停止复制。"
std::string skill_tree_too_large_message();

// Some files of a tree could not be copied; the others were.
class SkillTreeCopyError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};
// Its text: "技能文件未能全部复制（N 个）：" and each file's path in the tree
// with the reason, joined by "；".
std::string skill_tree_copy_failed_message(const std::vector<std::string>& files);

// Copies the tree at `source` (a folder) to `destination`, which must not
// exist yet. Files keep their permission bits and modification times; an
// entry whose name `skip` accepts is left out at any depth. A file that
// cannot be copied does not stop the others: the copy ends with one
// SkillTreeCopyError naming every such file. Throws filesystem_error for a
// folder that cannot be made or read, SkillTreeTooLarge before the file that
// passes a bound (what was copied stays for the caller to remove).
void copy_skill_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const std::function<bool(const std::string& name)>& skip = {});

// True when `path` lies strictly inside `root` (both taken as they are; the
// caller resolves them first).
bool strictly_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// Installs a new copy at `destination`: `fill` writes the whole new tree into
// a hidden staging sibling, which then replaces `destination` (any earlier
// copy is moved aside first and removed only after the swap). When `fill` or
// the swap fails the staging folder is removed, the earlier copy stays, and
// the error is thrown again.
void install_staged(const std::filesystem::path& destination,
                    const std::function<void(const std::filesystem::path& staging)>& fill);

// True for the hidden folders that install_staged keeps beside a skill while
// it works (a crash may leave one; it is never a skill).
bool is_install_work_folder(const std::string& name);

} // namespace pavo_runtime::skills
