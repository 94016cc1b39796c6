/*
 * Compares the modules a README says its module reads and shows with what the build declares for
 * it. One function cuts the **Reads** paragraph into its sentences and collects the backticked
 * names; another builds the table from each accepted spelling to a module's key. The check at the
 * end builds that table once for all modules, since a README may name any of them, then reports
 * the differences in both directions.
 */
#include "testing/readme_reads.h"

#include <fstream>
#include <iterator>
#include <regex>

namespace testing_support {

namespace {

// The modules `segment` names in backticks, by folder.
std::set<std::string> named_modules(std::string_view segment, const std::map<std::string, std::string>& names) {
    std::set<std::string> out;
    // Backticks are taken in pairs, and an unpaired last one ends the scan. A trailing slash is
    // dropped, so `core/` is looked up as `core`. Quoted text that is no known spelling is
    // ignored, which lets the paragraph quote other things; two spellings of one module give a
    // single entry.
    for (size_t open = segment.find('`'); open != std::string_view::npos;) {
        const size_t close = segment.find('`', open + 1);
        if (close == std::string_view::npos) break;
        std::string name(segment.substr(open + 1, close - open - 1));
        while (name.ends_with('/')) name.pop_back();
        if (const auto found = names.find(name); found != names.end()) out.insert(found->second);
        open = segment.find('`', close + 1);
    }
    return out;
}

std::string listed(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "`" : ", `") + name + "`";
    return out;
}

// "lacks `a`, `b`, which <source> names; names `c`, which <source> does not" for
// what `named` differs from `declared` by.
std::string difference(const std::set<std::string>& declared, const std::set<std::string>& named,
                       const std::string& source) {
    // With a and b declared and b and c named, missing is {a} and extra is {c}. Equal sets leave
    // the result empty, which callers take as no fault.
    std::set<std::string> missing;
    std::set<std::string> extra;
    for (const std::string& name : declared)
        if (!named.contains(name)) missing.insert(name);
    for (const std::string& name : named)
        if (!declared.contains(name)) extra.insert(name);
    std::string out;
    if (!missing.empty()) out += "lacks " + listed(missing) + ", which " + source + " names";
    if (!extra.empty())
        out += (out.empty() ? "names " : "; names ") + listed(extra) + ", which " + source + " does not";
    return out;
}

} // namespace

ReadmeReads readme_reads(const std::string& text, const std::map<std::string, std::string>& names) {
    ReadmeReads out;
    const size_t start = text.find("**Reads**");
    if (start == std::string::npos) return out;
    out.has_reads = true;
    // The paragraph runs to the first empty line, or to the end of the text when there is none.
    const size_t blank = text.find("\n\n", start);
    const std::string_view paragraph =
        std::string_view(text).substr(start, blank == std::string::npos ? std::string::npos : blank - start);
    constexpr std::string_view held = "the build holds it to";
    const size_t held_at = paragraph.find(held);
    out.bounded = held_at != std::string_view::npos;
    size_t shown_at = paragraph.find("Its headers show");
    if (shown_at == std::string_view::npos) shown_at = paragraph.find("Its header shows");
    // The list of reads stops at the phrase about the build, or else at the sentence on headers,
    // so names after that point do not count as read. With neither present the position is npos
    // and the whole paragraph is searched.
    const size_t reads_end = out.bounded ? held_at : shown_at;
    out.reads = named_modules(paragraph.substr(0, reads_end), names);
    // The sentence on headers counts only when it follows the phrase about the build, if that
    // phrase is there; otherwise shown stays empty. Its names end at the closing phrase, or at the
    // paragraph's end without it.
    if (shown_at != std::string_view::npos && shown_at >= (out.bounded ? held_at : 0)) {
        const std::string_view rest = paragraph.substr(shown_at);
        out.shown = named_modules(rest.substr(0, rest.find("to whoever reads it")), names);
    }
    return out;
}

std::map<std::string, std::string> module_spellings(const std::map<std::string, DeclaredReads>& modules) {
    static const std::regex call(R"((?:brindle_module|pavo_module|module_view)\(\s*([A-Za-z0-9_\-]+))");
    std::map<std::string, std::string> names;
    for (const auto& [module, declared] : modules) {
        // Plain assignment lets a module's own key win over an alias entered earlier for another
        // module, while emplace below leaves an existing spelling alone. A call with first
        // argument core_net in the folder of core/net thus adds core_net as a name for core/net.
        names[module] = module;
        std::ifstream in(declared.folder / "CMakeLists.txt");
        const std::string lists((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (auto it = std::sregex_iterator(lists.begin(), lists.end(), call); it != std::sregex_iterator(); ++it)
            names.emplace((*it)[1].str(), module);
    }
    return names;
}

std::vector<std::string> readme_reads_faults(const std::map<std::string, DeclaredReads>& modules) {
    const std::map<std::string, std::string> names = module_spellings(modules);
    std::vector<std::string> faults;
    for (const auto& [module, declared] : modules) {
        const std::string where = module + "/README.md: ";
        std::ifstream in(declared.folder / "README.md");
        if (!in) {
            faults.push_back(where + "no such file");
            continue;
        }
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const ReadmeReads found = readme_reads(text, names);
        if (!found.has_reads) {
            faults.push_back(where + "no **Reads** paragraph (its build reads " +
                             (declared.reads.empty() ? "nothing of the program" : listed(declared.reads)) + ")");
            continue;
        }
        // This fault does not end the check: the names found are still compared below.
        if (!found.bounded) faults.push_back(where + "its **Reads** paragraph does not say what the build holds it to");
        // A module its headers show may be named there alone.
        std::set<std::string> named = found.reads;
        // Only a module that is also declared as shown is carried over, so a wrong name in the
        // headers sentence is reported once, by the second comparison, and not as an extra read
        // too.
        for (const std::string& shown : declared.shown)
            if (found.shown.contains(shown)) named.insert(shown);
        // A gathered module that is not among the declared reads may therefore be named or left
        // out without a fault.
        for (const std::string& gathered : declared.gathered) named.erase(gathered);
        if (const std::string diff = difference(declared.reads, named, "its CMakeLists.txt"); !diff.empty())
            faults.push_back(where + "**Reads** " + diff);
        if (const std::string diff = difference(declared.shown, found.shown, "its EXPOSES"); !diff.empty())
            faults.push_back(where + "\"Its headers show\" " + diff);
    }
    return faults;
}

} // namespace testing_support
