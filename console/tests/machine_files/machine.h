// Helpers of the tests that give the built program what a real machine holds.
#pragma once

#include <pwd.h>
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

// The sandbox given to the user "nobody", whose runs of the program cannot
// read a file of mode 000 (root can). `why_not` says why this machine cannot
// do that (not root, no such user, the program out of that user's reach).
struct AsNobody {
    const cli_test::Sandbox& box;
    const passwd* user = ::getpwnam("nobody");
    std::string why_not;

    explicit AsNobody(const cli_test::Sandbox& sandbox) : box(sandbox) {
        if (::geteuid() != 0 || !user) {
            why_not = "needs root and the user nobody to run the program as another user";
            return;
        }
        fs::create_directories(box.config());
        give_away();
        if (auto probe = run({"--version"}); probe.status.code != 0)
            why_not = "the program cannot run as nobody here: " + probe.err;
    }
    // Everything in the sandbox (made since, too) becomes the user's.
    void give_away() const {
        (void)::chown(box.dir.path().c_str(), user->pw_uid, user->pw_gid);
        for (const auto& e : fs::recursive_directory_iterator(box.dir.path()))
            (void)::lchown(e.path().c_str(), user->pw_uid, user->pw_gid);
    }
    testing_support::ProcessResult run(std::vector<std::string> args) const {
        testing_support::ChildOptions o = box.options(std::move(args));
        o.argv.insert(o.argv.begin(),
                      {"setpriv", "--reuid=nobody", "--regid=" + std::to_string(user->pw_gid), "--clear-groups"});
        return testing_support::run_process(o);
    }
};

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
