// The event channel of a music provider: an ordered list of subscribers under
// a re-entrant lock held only to copy or change the list. Each event reaches
// every subscriber synchronously with a masked copy of its payload; a failing
// subscriber is skipped silently.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pavo_runtime/media/music_provider.h"
#include "pavo_security/redaction.h"

namespace pavo_runtime::media::music {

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

// Called from a catch block of a provider's generation: tells the subscribers
// the request failed (its error redacted) and throws on. A stop stays the
// provider's `Cancelled`; a provider error is thrown again redacted; any other
// error becomes a provider error after `prefix`.
template <class Cancelled, class ProviderError, class Emit>
[[noreturn]] void rethrow_music_failure(const Emit& emit, const std::string& request_id, const std::string& prefix) {
    const auto failed = [&](const std::string& error) {
        emit("music.request.failed", pavo_base::Dict{{"request_id", request_id}, {"error", error}});
    };
    try {
        throw;
    } catch (const Cancelled&) {
        failed("音乐生成已停止。");
        throw;
    } catch (const ProviderError& e) {
        const std::string safe = pavo_security::redact_sensitive_text(e);
        failed(safe);
        throw ProviderError(safe);
    } catch (const std::exception& e) {
        const std::string safe = pavo_security::redact_sensitive_text(e);
        failed(safe);
        throw ProviderError(prefix + safe);
    }
}

} // namespace pavo_runtime::media::music
