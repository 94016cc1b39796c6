#include "pavo_state/owner.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace pavo_state::owner_detail {

bool read_setting() {
#ifdef PAVO_COMPILED_BUILD
    return false;
#else
    const char* v = std::getenv("PAVO_CHECK_STATE_OWNER");
    return v && *v && std::string_view(v) != "0";
#endif
}

void used_off_owner() {
    std::fputs("pavo_state: a handle on the window's records was used off the thread that owns them\n", stderr);
    std::abort();
}

void handed_over_while_held() {
    std::fputs("pavo_state: a record was handed to another thread while another handle still reached it\n", stderr);
    std::abort();
}

} // namespace pavo_state::owner_detail
