// The start-up check of the published version: once per process, on a worker,
// the account service's version manifest is read and its newest release is
// compared with the running one. A failed check is tried again every 30
// minutes until the window closes. Downloading and installing an update is the
// updater's job; the window only knows what the check found.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_app {

inline constexpr std::chrono::minutes UPDATE_RETRY_INTERVAL{30};

// -1, 0 or 1. Release texts compare by their dot-separated numbers ("1.0.10" is
// newer than "1.0.9"); a leading "v" and build metadata after "+" are ignored;
// a part that is not a number compares as text; missing parts count as 0.
int compare_versions(std::string_view a, std::string_view b);

struct UpdateStatus {
    enum class State { idle, checking, current, available, failed };
    State state = State::idle;
    std::string latest_version; // the manifest's newest release
    std::string error;          // why the last check failed
};

// What a manifest says for the running release: its "latest_version" (else
// "version"), trimmed; a manifest without one is a failed check.
UpdateStatus evaluate_manifest(const pavo_base::Dict& manifest, std::string_view running_version);

// The process-wide "check started" flag: true for the first caller only.
bool claim_update_check();
// Clears the flag (for tests that build several windows in one process).
void reset_update_check_claim();

// The window's record of the check (UI thread).
class UpdateCheck {
public:
    const UpdateStatus& status() const { return status_; }
    void set_status(UpdateStatus status) { status_ = std::move(status); }

private:
    UpdateStatus status_;
};

} // namespace pavo_app
