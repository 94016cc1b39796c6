// What the scripted app-server (fake_app_server/) was sent: the lines it
// appended to $FAKE_CODEX_LOG, each parsed; none while the file is not there.
#pragma once

#include <filesystem>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "testing/temp_env.h"

namespace fake_app_server {

inline std::vector<pavo_base::Dict> received(const std::filesystem::path& log) {
    std::vector<pavo_base::Dict> out;
    std::string text;
    try {
        text = testing_support::read_file(log);
    } catch (...) {
        return out;
    }
    for (auto line : pavo_base::splitlines(text))
        if (auto v = pavo_base::parse_json(line); v && v->is_dict()) out.push_back(v->as_dict());
    return out;
}

} // namespace fake_app_server
