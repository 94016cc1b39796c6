// What every music provider with its own request shares: one request at a time
// (atomic admission), a stop that may come from any thread and is noticed at
// the provider's checkpoints, the last request's usage, the event channel, and
// the temporary file a download goes to before it takes its final name.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "pavo_base/value.h"
#include "pavo_runtime/media/music_events.h"
#include "pavo_runtime/media/music_provider.h"

namespace pavo_runtime::media::music {

class MusicProviderBase : public MusicGenerationProvider {
public:
    // Asks the running request to stop; true when one was running.
    bool cancel_request() override;
    pavo_base::Dict get_usage() const override;
    Unsubscribe subscribe_events(MusicEventCallback callback) override;

protected:
    // Holds the one request slot while a generation runs.
    class RequestSlot {
    public:
        explicit RequestSlot(std::atomic<bool>& active) : active_(active) {}
        ~RequestSlot() { active_ = false; }
        RequestSlot(const RequestSlot&) = delete;
        RequestSlot& operator=(const RequestSlot&) = delete;

    private:
        std::atomic<bool>& active_;
    };

    // Error(the configuration's errors joined by "；") unless it is ok.
    template <class Error>
    static void require(const ProviderConfigurationStatus& status) {
        if (status.ok) return;
        std::string joined;
        for (std::size_t i = 0; i < status.errors.size(); ++i) joined += (i ? "；" : "") + status.errors[i];
        throw Error(joined);
    }
    // Takes the request slot and forgets a stop asked before; Error(`busy`)
    // when another request holds it.
    template <class Error>
    [[nodiscard]] RequestSlot admit(const std::string& busy) {
        bool expected = false;
        if (!active_.compare_exchange_strong(expected, true)) throw Error(busy);
        cancel_ = false;
        return RequestSlot(active_);
    }
    bool stop_asked() const { return cancel_.load(); }
    void set_usage(pavo_base::Dict usage);
    void emit(const std::string& event, const pavo_base::Dict& payload = {});

    // Guards the usage, and whatever else a provider keeps of its last call.
    mutable std::mutex usage_lock_;

private:
    std::atomic<bool> cancel_{false};
    std::atomic<bool> active_{false};
    MusicEventChannel events_;
    pavo_base::Dict last_usage_;
};

// An empty file made exclusively beside `destination` ("<stem>.XXXXXX<suffix>",
// the folder created first); removed when this goes, unless renamed by then.
struct TemporaryDownload {
    TemporaryDownload(const std::filesystem::path& destination, const std::string& suffix);
    ~TemporaryDownload();
    TemporaryDownload(const TemporaryDownload&) = delete;
    TemporaryDownload& operator=(const TemporaryDownload&) = delete;

    std::filesystem::path path;
};

} // namespace pavo_runtime::media::music
