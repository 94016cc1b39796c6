/*
 * Gives tests folders and environment variables that are put back when an object goes out of
 * scope, plus helpers to read, write and list files. TempHome joins the two: it owns a TempDir and
 * a ScopedEnv that points the home variables into it. ProgramHome objects instead share one static
 * TempHome, which each new object empties, so two of them should not be in use at once.
 */
#include "testing/temp_env.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& under) {
    // mkdtemp replaces the six X characters in place, hence the mutable string.
    std::string pattern = (under / "pbtest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // Resolves symbolic links, so the path equals what a process started in the folder reports as
    // its working directory.
    path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable first so read-only fixtures do not block removal.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Runs before the iterator's next step enters the directory, so a locked one can be read
        // by then. Links are left out because permissions follows them and could change a folder
        // outside this one.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

ScopedEnv::~ScopedEnv() {
    // Newest first, so that a variable set twice ends at its first saved value: A going from "0"
    // to "1" to "2" is put back to "1", then to "0".
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before the change, since setenv may invalidate the pointer that
    // getenv returned.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

TempHome::TempHome() {
    fs::create_directories(local_app_data());
    env_.set("HOME", dir_.path().string());
    env_.set("LOCALAPPDATA", local_app_data().string());
    env_.set("XDG_CONFIG_HOME", (dir_.path() / ".config").string());
    env_.set("XDG_DATA_HOME", (dir_.path() / ".local" / "share").string());
    env_.set("XDG_CACHE_HOME", (dir_.path() / ".cache").string());
    env_.set("XDG_STATE_HOME", (dir_.path() / ".local" / "state").string());
}

namespace {

const TempHome& program_temp_home() {
    // Built at the first call and destroyed at normal program exit, which is when the variables
    // are restored and the folder removed.
    static const TempHome home;
    return home;
}

} // namespace

ProgramHome::ProgramHome() {
    // Only the contents go; the home folder itself stays, because the variables and any path
    // already worked out from them still point to it.
    for (const auto& entry : fs::directory_iterator(home())) fs::remove_all(entry.path());
    fs::create_directories(local_app_data());
}

const fs::path& ProgramHome::home() const {
    return program_temp_home().home();
}

std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().ends_with(".tmp")) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << bytes;
}

} // namespace testing_support
