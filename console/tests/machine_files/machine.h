// Helpers of the tests that give the built program what a real machine holds.
#pragma once

#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../cli/run_brindle.h"

namespace machine_test {

namespace fs = std::filesystem;

// One text column of every row a statement gives, from the sandbox's brindle.db.
inline std::vector<std::string> column(const fs::path& db_file, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(st, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

inline bool exec(const fs::path& db_file, const std::string& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(db_file.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Whether a text holds a character of the CJK blocks or their punctuation.
inline bool has_chinese(const std::string& text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xE3 || (c >= 0xE4 && c <= 0xE9) || c == 0xEF) return true;
    }
    return false;
}

// A small tmpfs mounted over a folder while it lives (the test runs as root);
// `mounted` is false where this machine allows no mount.
struct SmallDisk {
    fs::path at;
    bool mounted = false;
    SmallDisk(fs::path folder, const char* size) : at(std::move(folder)) {
        fs::create_directories(at);
        const std::string options = std::string("size=") + size + ",mode=0755";
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
};

} // namespace machine_test
