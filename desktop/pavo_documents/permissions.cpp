#include "pavo_documents/permissions.h"

#include <algorithm>
#include <string>

#include "pavo_data/data_paths.h"
#include "pavo_documents/errors.h"
#include "platform/user_folders.h"

namespace fs = std::filesystem;

namespace pavo_documents {

namespace {
fs::path resolve(const fs::path& p) {
    const std::string text = p.string();
    fs::path expanded = p;
    if (text == "~") expanded = platform::home_dir();
    else if (text.starts_with("~/")) expanded = platform::home_dir() / text.substr(2);
    return resolved_path(fs::absolute(expanded));
}
} // namespace

fs::path require_explicit_selection(const fs::path& candidate, const std::vector<fs::path>& selected) {
    const fs::path resolved = resolve(candidate);
    std::vector<fs::path> allowed;
    allowed.reserve(selected.size());
    for (const fs::path& p : selected) allowed.push_back(resolve(p));
    if (std::find(allowed.begin(), allowed.end(), resolved) == allowed.end())
        throw DocumentPermissionError("文档未被用户在当前项目中明确选择。");
    if (!fs::is_regular_file(resolved)) throw DocumentPermissionError("只允许读取用户明确选择的文件。");
    return resolved;
}

} // namespace pavo_documents
