// The environment a child starts with.
//
// By default a child sees only a named allow-list of this program's variables
// (where things are, the user's locale, the desktop session, the network
// proxies) plus what its caller sets: keys and settings that happen to be in
// our environment do not travel on to every tool we start. A caller that starts
// one of the user's own programs (an editor, an agent CLI, the file manager)
// passes the user's whole environment on purpose and says so.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle::process {

using EnvEntries = std::vector<std::string>; // "NAME=value"
using EnvSettings = std::vector<std::pair<std::string, std::string>>;

enum class EnvBase {
    allow_list, // the names of `is_allowed_environment_name`
    inherited,  // this program's whole environment, passed on purpose
};

// True for the variables a scrubbed environment keeps.
bool is_allowed_environment_name(std::string_view name);

// The entries of this program's environment (`base` of it) with `settings`
// set over them; a set variable leaves its old place and goes at the end.
EnvEntries environment_from(EnvBase base, const EnvSettings& settings = {});

} // namespace brindle::process
