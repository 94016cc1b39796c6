// The process entry of brindle: parse, install the logger, run the start-up
// checks the command needs, dispatch, and turn the result into the exit status.
#pragma once

namespace brindle::cli::entry {

int run_main(int argc, char** argv);

} // namespace brindle::cli::entry
