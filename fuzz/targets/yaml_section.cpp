// YAML: what reads is bounded (aliases included), and the block-style writer
// gives text that reads back to the same value.
#include <strings.h>

#include <cctype>

#include "fuzz.h"
#include "json/writer.h"
#include "yaml_section/yaml_section.h"

namespace json = brindle::json;
namespace ys = brindle::yaml_section;

static bool plain_key(const std::string& key) {
    if (key.empty() || !(std::isalpha(static_cast<unsigned char>(key[0])) || key[0] == '_')) return false;
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    static const char* const words[] = {"y", "n", "yes", "no", "on", "off", "null", "true", "false"};
    for (const char* w : words)
        if (strcasecmp(key.c_str(), w) == 0) return false;
    return true;
}

FUZZ_TARGET(yaml_section) {
    auto v = ys::parse(data);
    if (!v) return;
    std::string yaml = ys::emit(*v);
    // Aliases can expand a small input into megabytes (within the reader's
    // bounds); reading those back costs the fuzzer time and shows nothing new.
    if (yaml.size() > (std::size_t{1} << 16)) return;
    auto back = ys::parse(yaml);
    FUZZ_CHECK(back, yaml + "\n" + back.error());
    FUZZ_CHECK(json::to_string(*back) == json::to_string(*v), yaml);
    if (v->is_object()) {
        // Replacing a section of the writer's own text (sections are named by
        // plain keys such as `model` or `mcp_servers`).
        for (const auto& [key, value] : v->as_object()) {
            if (!plain_key(key)) continue;
            std::string replaced = ys::replace_section(yaml, key, ys::emit_section(key, json::Value("x")));
            auto r = ys::parse(replaced);
            FUZZ_CHECK(r && r->find(key) && json::to_string(*r->find(key)) == "\"x\"", replaced);
            break;
        }
    }
}
