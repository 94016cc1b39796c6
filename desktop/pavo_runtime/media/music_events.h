// The event channel of a music provider: an ordered list of subscribers under
// a re-entrant lock held only to copy or change the list. Each event reaches
// every subscriber synchronously with a masked copy of its payload; a failing
// subscriber is skipped.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pavo_runtime/media/music_provider.h"

namespace pavo_providers::music {

class MusicEventChannel {
public:
    // How payloads are masked: every value walked (music providers), or only
    // the top-level text values (the Toonflow boundary).
    enum class Masking { deep, top_level_text };
    explicit MusicEventChannel(Masking masking = Masking::deep) : masking_(masking) {}

    // TypeError "event callback must be callable" for an empty callback. The
    // returned function removes this registration; later calls do nothing.
    Unsubscribe subscribe(MusicEventCallback callback);
    // `payload` passes through the masking of credentials first.
    void emit(const std::string& event, const pavo_base::Dict& payload = {});

private:
    Masking masking_;
    std::recursive_mutex lock_;
    std::vector<std::pair<std::uint64_t, MusicEventCallback>> subscribers_;
    std::uint64_t next_ = 0;
};

} // namespace pavo_providers::music
