// pavo-updater: installs an update package after the desktop program has
// ended (run.h says how it is started).
#include <string>
#include <vector>

#include "updater/run.h"

int main(int argc, char** argv) {
    return updater::main_with(std::vector<std::string>(argv, argv + argc));
}
