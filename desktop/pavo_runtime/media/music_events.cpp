#include "pavo_runtime/media/music_events.h"

#include "pavo_base/errors.h"
#include "pavo_runtime/media/tencent_mps_gateway.h"
#include "pavo_security/redaction.h"

namespace pavo_runtime::media::music {

Unsubscribe MusicEventChannel::subscribe(MusicEventCallback callback) {
    if (!callback) throw pavo_base::TypeError("event callback must be callable");
    std::lock_guard guard(lock_);
    const std::uint64_t id = next_++;
    subscribers_.emplace_back(id, std::move(callback));
    return [this, id] {
        std::lock_guard inner(lock_);
        std::erase_if(subscribers_, [id](const auto& entry) { return entry.first == id; });
    };
}

void MusicEventChannel::emit(const std::string& event, const pavo_base::Dict& payload) {
    pavo_base::Dict safe;
    if (masking_ == Masking::deep) {
        safe = tencent_mps::safe_mapping(payload).as_dict();
    } else {
        for (auto [key, value] : payload)
            safe.set(key, value.is_string() ? pavo_base::Value(pavo_security::redact_sensitive_text(value.as_string()))
                                            : value);
    }
    std::vector<MusicEventCallback> snapshot;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, callback] : subscribers_) snapshot.push_back(callback);
    }
    for (const auto& callback : snapshot) {
        try {
            callback(event, safe);
        } catch (...) {
            // A subscriber's failure is its own: the request and the other
            // subscribers go on, and nothing is logged, since the subscriber
            // (a dialog, a worker's progress) reports what matters to it and
            // an event can fire many times a second.
        }
    }
}

} // namespace pavo_runtime::media::music
