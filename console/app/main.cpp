#include "cli/entry/entry.h"

int main(int argc, char** argv) {
    return brindle::cli::entry::run_main(argc, argv);
}
