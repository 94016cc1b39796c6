// One backup of the database as the backup list shows it. A plain record;
// the backup service lists and writes the files.
#pragma once

#include <filesystem>
#include <string>

namespace brindle::core {

struct BackupEntry {
    std::string id; // the file name without ".sql"
    std::filesystem::path path;
    std::string timestamp; // the last two "_"-separated parts of the id
    std::string display_name;
};

} // namespace brindle::core
