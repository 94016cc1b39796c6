#include "cli/tui/data/pages_state.h"

#include <algorithm>

#include "text/clock.h"

namespace brindle::cli::tui::data {

bool UsagePageState::is_range_loading(int app, UsageRangeKind asked, std::int64_t start, std::int64_t end) const {
    const bool custom = asked == UsageRangeKind::Custom;
    return std::any_of(in_flight.begin(), in_flight.end(), [&](const UsageRequest& r) {
        if (r.app != app) return false;
        const bool other_custom = r.range == UsageRangeKind::Custom;
        return custom && other_custom ? r.start == start && r.end == end : !custom && !other_custom;
    });
}

std::uint64_t SessionsState::begin_list_request(const std::string& app) {
    if (listed_app != app) {
        sessions.clear();
        list_finished = false;
        messages_key.reset();
        clear_messages();
        listed_app.reset();
    }
    listed_app = app;
    opened_at_ms = text::now_ms();
    list_request = ++list_counter;
    list_loading = true;
    list_error.reset();
    return *list_request;
}

void SessionsState::fail_list_request(std::uint64_t id, std::string error) {
    if (list_request != id) return;
    list_request.reset();
    list_loading = false;
    list_finished = true;
    list_error = std::move(error);
}

void SessionsState::clear_messages() {
    messages_key.reset();
    messages.clear();
    messages_loading = messages_finished = false;
    message_error.reset();
    message_request.reset();
}

std::uint64_t SessionsState::begin_message_request(const std::string& key) {
    message_request = ++message_counter;
    messages_key = key;
    messages.clear();
    messages_loading = true;
    messages_finished = false;
    message_error.reset();
    return *message_request;
}

void SessionsState::fail_message_request(std::uint64_t id, const std::string& key, const std::string& open_key,
                                         std::string error) {
    if (message_request != id || messages_key != key || open_key != key) return;
    message_request.reset();
    messages_loading = false;
    messages_finished = true;
    message_error = std::move(error);
}

bool SessionsState::finish_deletion(std::uint64_t id) {
    return deletions.erase(id) > 0;
}

} // namespace brindle::cli::tui::data
