// Added to a suite whose tests leave the loops they start to the program's
// end: that end comes once its last test has run, as pavo's does after its
// window closes, so no thread of the suite outlives the test program.
#include "tests/support/program_end.h"

namespace {

[[maybe_unused]] testing::Environment* const kProgramEnd =
    testing::AddGlobalTestEnvironment(new test_support::ProgramEnd);

} // namespace
