#include "pavo_documents/permissions.h"

#include <algorithm>
#include <string>

#include "pavo_data/data_paths.h"
#include "pavo_documents/errors.h"
#include "platform/user_folders.h"

namespace fs = std::filesystem;

namespace pavo_documents {

namespace {
fs::path expand(const fs::path& p) {
    const std::string text = p.string();
    fs::path expanded = p;
    if (text == "~") expanded = platform::home_dir();
    else if (text.starts_with("~/")) expanded = platform::home_dir() / text.substr(2);
    return fs::absolute(expanded);
}
fs::path resolve(const fs::path& p) {
    return resolved_path(expand(p));
}

// What a chosen path that is not a regular file is, in the user's words.
std::string not_a_file(fs::file_type type) {
    switch (type) {
        case fs::file_type::directory: return "这是一个文件夹，不是文件，不能作为附件读取。";
        case fs::file_type::fifo: return "这是一个命名管道，不是普通文件，不能作为附件读取。";
        case fs::file_type::socket: return "这是一个套接字，不是普通文件，不能作为附件读取。";
        case fs::file_type::block:
        case fs::file_type::character: return "这是一个设备，不是普通文件，不能作为附件读取。";
        default: return "这不是普通文件，不能作为附件读取。";
    }
}
} // namespace

fs::path require_explicit_selection(const fs::path& candidate, const std::vector<fs::path>& selected) {
    // A link the user chose whose file is gone is said as such: the link is
    // what they picked, and the system's words name neither.
    const fs::path chosen = expand(candidate);
    std::error_code code;
    if (fs::is_symlink(chosen, code) && !fs::exists(chosen, code)) {
        std::error_code unread;
        const fs::path target = fs::read_symlink(chosen, unread);
        throw DocumentPermissionError("链接指向的文件不存在：" + (unread ? chosen : target).string());
    }
    const fs::path resolved = resolve(candidate);
    std::vector<fs::path> allowed;
    allowed.reserve(selected.size());
    for (const fs::path& p : selected) allowed.push_back(resolve(p));
    if (std::find(allowed.begin(), allowed.end(), resolved) == allowed.end())
        throw DocumentPermissionError("文档未被用户在当前项目中明确选择。");
    if (const fs::file_type type = fs::status(resolved, code).type(); type != fs::file_type::regular)
        throw DocumentPermissionError(not_a_file(type));
    return resolved;
}

} // namespace pavo_documents
