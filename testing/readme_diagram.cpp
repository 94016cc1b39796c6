/*
 * Checks Markdown files against a set of module names and returns each disagreement as text, so an
 * empty result means agreement. Two small line scanners do the reading: one collects the words of
 * the first fenced block, the other the link targets outside code. The checks on links share one
 * rule for what counts as relative and resolve a target against the folder of the file that holds
 * it. The last function joins several of the checks into one list for a whole program.
 */
#include "testing/readme_diagram.h"

#include <cctype>
#include <fstream>
#include <iterator>

namespace testing_support {

namespace {

bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '/' || c == '*';
}

// The words of the first fenced block of `readme`.
std::set<std::string> diagram_words(const std::filesystem::path& readme) {
    // A file that cannot be opened yields no lines and so no words, which makes the caller report
    // each module as missing.
    std::ifstream in(readme);
    std::set<std::string> words;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("```")) {
            // The second fence ends the search, so later blocks cannot supply a name the diagram
            // lacks.
            if (inside) break;
            inside = true;
            continue;
        }
        if (!inside) continue;
        for (size_t at = 0; at < line.size();) {
            if (!word_char(line[at])) {
                ++at;
                continue;
            }
            size_t end = at;
            while (end < line.size() && word_char(line[end])) ++end;
            words.insert(line.substr(at, end - at));
            at = end;
        }
    }
    return words;
}

// The targets of the links of `markdown` outside code: "[text](target)" with
// the target up to its closing parenthesis or a space (a title after it).
std::vector<std::string> link_targets(const std::filesystem::path& markdown) {
    std::ifstream in(markdown);
    std::vector<std::string> targets;
    bool fenced = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("```")) {
            fenced = !fenced;
            continue;
        }
        if (fenced) continue;
        // Inline code is tracked per line: a backtick left open does not hide links on the lines
        // that follow.
        bool in_code = false;
        for (size_t at = 0; at < line.size(); ++at) {
            if (line[at] == '`') in_code = !in_code;
            if (in_code || line.compare(at, 2, "](") != 0) continue;
            const size_t start = at + 2;
            // If neither a parenthesis nor a space follows on this line, the rest of the line is
            // taken as the target.
            const size_t end = line.find_first_of(") ", start);
            targets.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        }
    }
    return targets;
}

// Leaves out what cannot be looked up on disk: an empty target, an anchor in the same document, a
// URL with a scheme, and a mail address.
bool relative_link(const std::string& target) {
    return !target.empty() && !target.starts_with('#') && target.find("://") == std::string::npos &&
           !target.starts_with("mailto:");
}

std::string file_path_of(const std::string& target) {
    // "guide.md#setup" becomes "guide.md"; without a '#', find returns npos and substr keeps the
    // whole target.
    return target.substr(0, target.find('#'));
}

} // namespace

std::vector<std::string> modules_missing_from_diagram(const std::filesystem::path& readme,
                                                      const std::set<std::string>& modules) {
    const std::set<std::string> words = diagram_words(readme);
    std::vector<std::string> missing;
    for (const std::string& module : modules) {
        const size_t slash = module.rfind('/');
        const bool named =
            words.contains(module) || (slash != std::string::npos && words.contains(module.substr(0, slash) + "/*"));
        if (!named) missing.push_back(module);
    }
    return missing;
}

std::vector<std::string> modules_without_readme(const std::filesystem::path& root,
                                                const std::set<std::string>& modules) {
    std::vector<std::string> faults;
    for (const std::string& module : modules) {
        const std::filesystem::path readme = root / module / "README.md";
        std::ifstream in(readme);
        std::string heading;
        // An empty file fails at getline and is reported just like an absent one.
        if (!in || !std::getline(in, heading)) {
            faults.push_back(module + ": no README.md");
            continue;
        }
        const std::string named = "# " + module + " — ";
        // Equal sizes mean the heading stops right after the dash, so the role is absent.
        if (!heading.starts_with(named) || heading.size() == named.size())
            faults.push_back(module + ": the README opens with \"" + heading + "\", not \"" + named + "<its role>\"");
    }
    return faults;
}

std::vector<std::string> broken_links(const std::filesystem::path& markdown) {
    std::vector<std::string> broken;
    for (const std::string& target : link_targets(markdown)) {
        if (!relative_link(target)) continue;
        if (!std::filesystem::exists(markdown.parent_path() / file_path_of(target)))
            broken.push_back(markdown.string() + ": " + target);
    }
    return broken;
}

std::vector<std::string> modules_not_linked_from(const std::filesystem::path& map, const std::filesystem::path& root,
                                                 const std::set<std::string>& modules) {
    // Both sides go through weakly_canonical, so "docs/../core/README.md" and "core/README.md"
    // compare equal. It also accepts paths that do not exist, so a link to an absent README still
    // counts as a link here; broken_links is what reports it.
    std::set<std::filesystem::path> linked;
    for (const std::string& target : link_targets(map))
        if (relative_link(target))
            linked.insert(std::filesystem::weakly_canonical(map.parent_path() / file_path_of(target)));
    std::vector<std::string> missing;
    for (const std::string& module : modules)
        if (!linked.contains(std::filesystem::weakly_canonical(root / module / "README.md"))) missing.push_back(module);
    return missing;
}

std::vector<std::string> libraries_unnamed_in_readmes(const std::filesystem::path& root,
                                                      const std::set<std::string>& parts) {
    std::vector<std::string> faults;
    for (const std::string& part : parts) {
        // For the part "net/http" this is the README in root/net. If it cannot be read the text is
        // empty, and the part is reported as unnamed.
        const std::filesystem::path readme = root / std::filesystem::path(part).parent_path() / "README.md";
        std::ifstream in(readme);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (text.find("`" + part + "`") == std::string::npos)
            faults.push_back(readme.string() + " does not name the library `" + part + "`");
    }
    return faults;
}

std::vector<std::string> reader_path_faults(const std::filesystem::path& map, const std::filesystem::path& program,
                                            const std::filesystem::path& module_root,
                                            const std::set<std::string>& modules) {
    std::vector<std::string> faults = modules_without_readme(module_root, modules);
    for (const std::string& module : modules_not_linked_from(map, module_root, modules))
        faults.push_back(map.filename().string() + " does not link " + module + "/README.md");
    // The map is put in first because it need not lie under program. The walk below throws if
    // program cannot be opened as a folder.
    std::vector<std::filesystem::path> documents = {map};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(program))
        if (entry.is_regular_file() && entry.path().filename() == "README.md") documents.push_back(entry.path());
    for (const std::filesystem::path& document : documents)
        for (const std::string& link : broken_links(document)) faults.push_back("broken link " + link);
    return faults;
}

} // namespace testing_support
