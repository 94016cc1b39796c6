#include "testing/namespace_folders.h"

#include <cstddef>
#include <utility>

#include "testing/code_tokens.h"

namespace testing_support {

namespace {

bool within(const std::string& name, const std::string& own) {
    return name == own || name.starts_with(own + "::");
}

} // namespace

std::vector<std::string> namespace_faults(std::string_view source, const std::string& own) {
    const std::vector<Token> tokens = code_tokens(source);
    struct Scope {
        bool is_namespace = false;
        std::string name;
        bool faulted = false;
    };
    // File scope is the global namespace's, and so is a linkage block
    // (`extern "C" { ... }`): what either declares leads to no folder.
    std::vector<Scope> scopes = {{true, "the global namespace"}};
    std::vector<std::string> faults;
    const auto at_namespace_scope = [&] { return !scopes.empty() && scopes.back().is_namespace; };
    int directive_line = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i].text;
        // A preprocessor line declares nothing itself (a macro's body is read where it is used).
        if (t == "#" || t == "%:") directive_line = tokens[i].line;
        if (tokens[i].line == directive_line || t == "\\") continue;
        if (t == "extern" && i + 1 < tokens.size() && tokens[i + 1].text == "{" && at_namespace_scope()) {
            // The literal's text is gone from the tokens: `extern "C" {` reads as `extern {`.
            scopes.push_back({true, scopes.back().name});
            ++i;
            continue;
        }
        if (t == "namespace" && (scopes.empty() || scopes.back().is_namespace)) {
            std::string name;
            std::size_t j = i + 1;
            for (; j < tokens.size() && tokens[j].text != "{" && tokens[j].text != "=" && tokens[j].text != ";"; ++j)
                name += tokens[j].text;
            if (j == tokens.size()) break;
            if (tokens[j].text != "{") { // an alias or a using-directive's tail, to its end
                while (j + 1 < tokens.size() && tokens[j].text != ";") ++j;
                i = j;
                continue;
            }
            const bool file_scope = scopes.size() == 1 || scopes.back().name == scopes.front().name;
            const std::string parent = file_scope ? "" : scopes.back().name;
            // An unnamed namespace is its parent's, and at file scope the file's own.
            std::string full = name.empty()     ? (file_scope ? own : parent)
                               : parent.empty() ? name
                                                : parent + "::" + name;
            scopes.push_back({true, std::move(full)});
            i = j;
            continue;
        }
        if (t == "{") {
            scopes.push_back({});
            continue;
        }
        if (t == "}") {
            if (!scopes.empty()) scopes.pop_back();
            continue;
        }
        if (!at_namespace_scope() || within(scopes.back().name, own)) continue;
        if ((t == "class" || t == "struct") && i + 2 < tokens.size() && tokens[i + 2].text == ";") {
            i += 2;
            continue;
        }
        // What names no entity of the file's own stands at file scope by its
        // nature: a using-declaration (its names are another namespace's), an
        // assertion, and the program's entry up to its body.
        // The C library's own environment, declared where it is read.
        if (scopes.size() == 1 && t == "extern" && i + 5 < tokens.size() && tokens[i + 1].text == "char" &&
            tokens[i + 4].text == "environ" && tokens[i + 5].text == ";") {
            i += 5;
            continue;
        }
        if (scopes.size() == 1 && (t == "using" || t == "static_assert")) {
            while (i + 1 < tokens.size() && tokens[i].text != ";") ++i;
            continue;
        }
        if (scopes.size() == 1 && t == "int" && i + 1 < tokens.size() && tokens[i + 1].text == "main") {
            while (i + 1 < tokens.size() && tokens[i + 1].text != "{") ++i;
            continue;
        }
        if (t == ";") continue;
        if (scopes.back().faulted) continue;
        scopes.back().faulted = true;
        faults.push_back("line " + std::to_string(tokens[i].line) + ": declares in " + scopes.back().name);
    }
    return faults;
}

std::string kept_entry_of(const std::filesystem::path& file, const std::map<std::string, std::string>& kept) {
    const std::string f = file.generic_string();
    std::string found;
    for (const auto& [entry, why] : kept)
        if ((f == entry || f.starts_with(entry + "/")) && entry.size() > found.size()) found = entry;
    return found;
}

} // namespace testing_support
