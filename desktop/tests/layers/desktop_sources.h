// Where the layers tests find the desktop program's sources.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pavo_layers_test {

inline std::filesystem::path desktop_dir() {
    const char* source = std::getenv("PROJECT_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "desktop";
}

using Modules = std::set<std::string>;

// A part of the build's table by module: what each module declares (its
// CMake DEPS), under "exposes" what its headers show its users, under
// "gathered" what it reads through a library that gathers modules, or under
// "files" the files of a module that is one concern of a folder of several
// ("pavo_app/composer": its files at the top of pavo_app/). A module is named
// by its folder, or such a module by "<folder>/<its part>".
inline std::map<std::string, Modules> module_table(const std::string& part) {
    const char* binary = std::getenv("PROJECT_BINARY_DIR");
    std::ifstream in(std::filesystem::path(binary ? binary : ".") / "module_table.json");
    std::map<std::string, Modules> out;
    if (!in) return out;
    const nlohmann::json table = nlohmann::json::parse(in);
    if (part != "desktop" && !table.contains(part)) return out;
    const nlohmann::json& rows = part == "desktop" ? table.at("desktop") : table.at(part).at("desktop");
    for (const auto& [folder, reads] : rows.items()) out[folder] = reads.get<Modules>();
    return out;
}

// What each module declares, a library that gathers modules standing for
// those it gathers (as the build hands them to the compiler).
inline std::map<std::string, Modules> declared_modules() {
    std::map<std::string, Modules> out = module_table("desktop");
    for (const auto& [module, gathered] : module_table("gathered"))
        out[module].insert(gathered.begin(), gathered.end());
    return out;
}

// The modules reached from `start` by following `edges`.
inline Modules reached(const Modules& start, const std::map<std::string, Modules>& edges) {
    Modules seen;
    std::vector<std::string> pending(start.begin(), start.end());
    while (!pending.empty()) {
        const std::string next = pending.back();
        pending.pop_back();
        if (!seen.insert(next).second) continue;
        if (auto it = edges.find(next); it != edges.end())
            pending.insert(pending.end(), it->second.begin(), it->second.end());
    }
    return seen;
}

// What each module may read, as the build gives it to the compiler: what it
// declares (a library that gathers modules standing for them) and what those
// modules' headers show, followed on.
inline const std::map<std::string, Modules>& may_read() {
    static const std::map<std::string, Modules> table = [] {
        const std::map<std::string, Modules> exposes = module_table("exposes");
        std::map<std::string, Modules> out;
        for (const auto& [module, direct] : declared_modules()) out[module] = reached(direct, exposes);
        return out;
    }();
    return table;
}

// The files of each module that is one concern of a folder of several, by
// module ("pavo_app/composer").
inline const std::map<std::string, Modules>& module_files() {
    static const std::map<std::string, Modules> table = module_table("files");
    return table;
}

// The module an #include of `path` names: the library of a shared folder the
// file belongs to, else the longest module folder the path starts with, or ""
// for a path in none.
inline std::string module_of_include(const std::string& path) {
    for (const auto& [module, files] : module_files())
        if (files.contains(path)) return module;
    std::string best;
    for (const auto& [module, reads] : may_read())
        if (path.starts_with(module + "/") && module.size() > best.size()) best = module;
    return best;
}

} // namespace pavo_layers_test
