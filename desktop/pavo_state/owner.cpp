/*
 * Reads the owner check's switch and ends the program with a stderr line when a handle breaks the
 * rule.
 */
#include "pavo_state/owner.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "pavo_base/test_switch.h"

namespace pavo_state::owner_detail {

// Unset, empty or exactly "0" is off; "00" or "false" is on. checking() keeps the first answer.
bool read_setting() {
    const char* v = pavo_base::test_switch("PAVO_CHECK_STATE_OWNER");
    return v && *v && std::string_view(v) != "0";
}

void used_off_owner() {
    std::fputs("pavo_state: a handle on the window's records was used off the thread that owns them\n", stderr);
    std::abort();
}

// Reached from given_up() when use_count() is not 1.
void handed_over_while_held() {
    std::fputs("pavo_state: a record was handed to another thread while another handle still reached it\n", stderr);
    std::abort();
}

} // namespace pavo_state::owner_detail
