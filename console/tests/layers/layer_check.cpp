#include "layer_check.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace layer_check {

namespace {

// "services/provider" for services/provider/..., else the first folder.
std::string module_of(const std::string& relative) {
    const size_t slash = relative.find('/');
    if (slash == std::string::npos) return {};
    const std::string top = relative.substr(0, slash);
    if (top != "services") return top;
    const size_t next = relative.find('/', slash + 1);
    if (next == std::string::npos) return {}; // a file directly in services/
    return relative.substr(0, next);
}

// The path of a line `#include "<path>"`, or "".
std::string included_path(const std::string& line) {
    const std::string prefix = "#include \"";
    if (!line.starts_with(prefix)) return {};
    const size_t quote = line.find('"', prefix.size());
    if (quote == std::string::npos) return {};
    return line.substr(prefix.size(), quote - prefix.size());
}

void find_cycles(const std::map<std::string, std::set<std::string>>& reads, std::vector<std::string>& out) {
    std::map<std::string, int> state; // 1 on the path, 2 done
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& m) {
        state[m] = 1;
        path.push_back(m);
        if (auto it = reads.find(m); it != reads.end())
            for (const std::string& next : it->second) {
                if (state[next] == 1) {
                    std::string text;
                    bool on = false;
                    for (const std::string& p : path) {
                        if (p == next) on = true;
                        if (on) text += p + " → ";
                    }
                    out.push_back(text + next);
                } else if (state[next] == 0) {
                    visit(next);
                }
            }
        path.pop_back();
        state[m] = 2;
    };
    for (const auto& [m, targets] : reads)
        if (state[m] == 0) visit(m);
}

} // namespace

Declared declared_by_build(const fs::path& binary) {
    Declared out;
    std::ifstream in(binary / "module_table.json");
    if (!in) return out;
    const nlohmann::json table = nlohmann::json::parse(in);
    for (const auto& [folder, reads] : table.at("console").items()) out[folder] = reads.get<std::set<std::string>>();
    return out;
}

Findings check(const fs::path& console, const Layers& layers, const Declared& declared) {
    Findings found;
    const fs::path src = console / "src";
    std::set<std::string> modules;
    std::map<std::string, std::set<std::string>> reads;
    auto scan = [&](const fs::path& file, const std::string& module, const std::string& shown) {
        ++found.files;
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::string path = included_path(line);
            if (path.empty() || !fs::exists(src / path)) continue; // a system or same-folder header
            const std::string target = module_of(path);
            if (target.empty() || target == module) continue;
            reads[module].insert(target);
            auto from = layers.find(module);
            auto to = layers.find(target);
            if (from == layers.end() || to == layers.end()) continue; // reported as unplaced
            if (to->second > from->second)
                found.upward.push_back(shown + ":" + std::to_string(number) + ": " + module + " reads " + target +
                                       ", which is above it");
        }
    };
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        const std::string relative = fs::relative(entry.path(), src).generic_string();
        const std::string module = module_of(relative);
        if (module.empty()) continue;
        modules.insert(module);
        scan(entry.path(), module, "src/" + relative);
    }
    if (fs::is_directory(console / "app")) {
        modules.insert("app");
        for (const auto& entry : fs::recursive_directory_iterator(console / "app")) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".h" || ext == ".cpp")
                scan(entry.path(), "app", "app/" + fs::relative(entry.path(), console / "app").generic_string());
        }
    }
    for (const std::string& m : modules)
        if (!layers.contains(m)) found.unplaced.push_back(m);
    find_cycles(reads, found.cycles);

    // What each module declares against what its files read.
    for (const auto& [m, modules_declared] : declared)
        for (const std::string& target : modules_declared)
            if (!reads[m].contains(target))
                found.unused_links.push_back(m + " declares " + target + " but includes nothing of it");
    return found;
}

} // namespace layer_check
