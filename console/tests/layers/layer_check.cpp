#include "layer_check.h"

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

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

// The module a link target names: brindle_services_x is services/x.
std::string module_of_target(const std::string& target) {
    std::string name = target.substr(std::string("brindle_").size());
    if (name.starts_with("services_")) return "services/" + name.substr(std::string("services_").size());
    return name;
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

Findings check(const fs::path& console, const Layers& layers) {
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

    // Each module's brindle_* link dependencies against what its files read.
    const std::regex module_call(R"(brindle_module\(\s*\S+\s+DEPS([^)]*)\))");
    for (const std::string& m : modules) {
        std::ifstream in(src / m / "CMakeLists.txt");
        if (!in) continue;
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::smatch match;
        if (!std::regex_search(text, match, module_call)) continue;
        std::istringstream words(match[1].str());
        for (std::string word; words >> word;) {
            if (!word.starts_with("brindle_")) continue;
            const std::string target = module_of_target(word);
            if (target == "services" || target == m) continue; // the interface target of all services
            if (!reads[m].contains(target))
                found.unused_links.push_back(m + " links " + word + " but includes nothing of it");
        }
    }
    return found;
}

} // namespace layer_check
