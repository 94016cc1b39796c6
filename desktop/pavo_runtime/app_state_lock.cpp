#include "pavo_runtime/app_state_lock.h"

namespace pavo_runtime {

std::recursive_mutex& app_state_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace pavo_runtime
