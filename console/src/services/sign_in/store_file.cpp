#include "services/sign_in/store_file.h"

#include <spdlog/spdlog.h>

#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "file_layer/files.h"
#include "language/language.h"

namespace brindle::services::sign_in {

namespace fs = std::filesystem;

std::string store_error_text(const core::CoreError& e) {
    return language::shown_text(e);
}

StoreText read_store(const fs::path& path) {
    StoreText out;
    // Never waits on a pipe or device put where the store belongs.
    file_layer::FileRead read = file_layer::read_whole_file(path);
    switch (read.status) {
        case file_layer::FileRead::Status::Missing: return out;
        case file_layer::FileRead::Status::Read:
            out.outcome = ReadOutcome::Read;
            out.text = std::move(read.text);
            return out;
        case file_layer::FileRead::Status::NotRegular:
        case file_layer::FileRead::Status::Failed: break;
    }
    out.outcome = ReadOutcome::Failed;
    out.error = language::shown_text(file_layer::read_failure_error(path, read));
    return out;
}

error::Status write_store_atomic(const fs::path& path, std::string_view bytes) {
    if (path.parent_path().empty() || !path.has_filename())
        return std::unexpected(error::core_error_localized("sign_in.store_path", "无效的存储路径: " + path.string(),
                                                           "Not a valid store path: " + path.string()));
    return file_layer::write_text_atomic(path, bytes, true);
}

error::Status keep_unreadable_copy(const fs::path& path, std::string_view log_prefix) {
    auto text = read_store(path);
    if (text.outcome == ReadOutcome::Missing) return {};
    fs::path copy = path;
    copy += ".corrupt";
    if (text.outcome == ReadOutcome::Read) {
        if (auto st = write_store_atomic(copy, text.text); !st) {
            spdlog::warn("{}无法保留损坏的存储副本: {}", log_prefix, language::shown_text(st.error()));
            return st;
        }
        spdlog::warn("{}已将无法读取的存储保留为 {}", log_prefix, copy.string());
        return {};
    }
    // Its bytes are out of reach (its access rights, a loop of links): the file
    // itself goes aside, whole, so the save never replaces the tokens it holds.
    // A pipe or folder there stays, and the save is refused naming it.
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::file_type::symlink &&
        fs::status(path, ec).type() != fs::file_type::regular)
        return {};
    auto moved = file_layer::move_aside(path, ".corrupt");
    if (!moved) {
        spdlog::warn("{}无法移开无法读取的存储: {}", log_prefix, language::shown_text(moved.error()));
        return std::unexpected(moved.error());
    }
    spdlog::warn("{}已将无法读取的存储移到 {}", log_prefix, moved->string());
    return {};
}

} // namespace brindle::services::sign_in
