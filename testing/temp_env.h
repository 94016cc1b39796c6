// Temporary folders and environment overrides for tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A fresh folder under the system temp folder, removed with everything in it
// when the object goes away.
class TempDir {
public:
    TempDir();
    // A fresh folder under `under` instead.
    explicit TempDir(const std::filesystem::path& under);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with std::nullopt) environment variables for its lifetime
// and restores the previous values afterwards.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A temporary home: HOME, LOCALAPPDATA and the XDG folders point inside a
// TempDir for the lifetime of the object.
class TempHome {
public:
    TempHome();
    const std::filesystem::path& home() const { return dir_.path(); }
    std::filesystem::path local_app_data() const { return dir_.path() / "AppData" / "Local"; }

private:
    TempDir dir_;
    ScopedEnv env_;
};

// The test program's home, for code that places its folders once, at first
// use, as the program does: made at the first test and kept until the test
// program ends, so its tests also pass when they run together in one process.
// Each object empties it for the test that makes it.
class ProgramHome {
public:
    ProgramHome();
    const std::filesystem::path& home() const;
    std::filesystem::path local_app_data() const { return home() / "AppData" / "Local"; }
};

// The names in `folder` that end in ".tmp" (a save's temporary left behind), sorted.
std::vector<std::string> temporaries_in(const std::filesystem::path& folder);

// Reads a whole file as bytes; throws std::runtime_error when it cannot.
std::string read_file(const std::filesystem::path& path);
// Writes bytes to a file, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);

} // namespace testing_support
