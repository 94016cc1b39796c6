#include "pavo_runtime/codex_route/blender_server.h"

#include <mutex>
#include <utility>

namespace pavo_runtime::codex_route {

namespace {

std::mutex& lookup_mutex() {
    static std::mutex m;
    return m;
}
BlenderServerLookup& lookup_slot() {
    static BlenderServerLookup lookup;
    return lookup;
}

} // namespace

void set_blender_server_lookup(BlenderServerLookup lookup) {
    std::lock_guard lock(lookup_mutex());
    lookup_slot() = std::move(lookup);
}

std::optional<std::filesystem::path> ready_blender_server() {
    BlenderServerLookup lookup;
    {
        std::lock_guard lock(lookup_mutex());
        lookup = lookup_slot();
    }
    return lookup ? lookup() : std::nullopt;
}

} // namespace pavo_runtime::codex_route
