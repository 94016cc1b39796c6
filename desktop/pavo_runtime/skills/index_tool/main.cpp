// Entry of the `pavo-skill-index` program (skills/index_command.h).
#include <iostream>
#include <string>
#include <vector>

#include "pavo_runtime/skills/index_command.h"

int main(int argc, char** argv) {
    // The range starts at argv + 1, so the program name is left out, as the command expects.
    const std::vector<std::string> args(argv + 1, argv + argc);
    return pavo_runtime::skills::run_skill_index_command(args, std::cout, std::cerr);
}
