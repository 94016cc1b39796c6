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
    std::vector<Scope> scopes;
    std::vector<std::string> faults;
    const auto at_namespace_scope = [&] { return !scopes.empty() && scopes.back().is_namespace; };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i].text;
        if (t == "namespace" && (scopes.empty() || scopes.back().is_namespace)) {
            std::string name;
            std::size_t j = i + 1;
            for (; j < tokens.size() && tokens[j].text != "{" && tokens[j].text != "=" && tokens[j].text != ";"; ++j)
                name += tokens[j].text;
            if (j == tokens.size()) break;
            if (tokens[j].text != "{") { // an alias or a using-directive's tail
                i = j;
                continue;
            }
            const std::string parent = scopes.empty() ? "" : scopes.back().name;
            // An unnamed namespace is its parent's, and at file scope the file's own.
            std::string full = name.empty()     ? (scopes.empty() ? own : parent)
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
        if (scopes.back().faulted) continue;
        scopes.back().faulted = true;
        faults.push_back("line " + std::to_string(tokens[i].line) + ": declares in " + scopes.back().name);
    }
    return faults;
}

} // namespace testing_support
