#include "pavo_runtime/media/music_events.h"

#include "pavo_base/errors.h"
#include "pavo_runtime/media/tencent_mps_gateway.h"
#include "pavo_security/redaction.h"

namespace pavo_providers::music {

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
        } catch (const std::exception& caught) {
            // A subscriber's failure never disturbs the request.
            std::fprintf(stderr, "[pavo-media] music event subscriber failed: %s\n", caught.what());
        }
    }
}

} // namespace pavo_providers::music
