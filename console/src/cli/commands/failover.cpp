// The failover group: per app, the automatic failover switch and the queue of
// providers the proxy may fall back through. The queue is the app's providers
// marked in_failover_queue, in sort-index order; moving one renumbers them.
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/ui/text.h"
#include "cli/base/i18n.h"
#include "cli/ui/colors.h"
#include "cli/ui/prompt.h"
#include "cli/ui/table.h"
#include "database/dao/failover.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "failover/failover_policy.h"
#include "services/provider/order.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::commands::failover {

namespace {

namespace fdao = database::dao::failover;
namespace pdao = database::dao::proxy;
using database::Database;

// `enable` and `disable` print this every time; changes of the queue print it through
// running_proxy_note, only while a proxy runs.
constexpr const char* kRunningNote = "Running proxy sessions will use this on subsequent requests.";

// The text is cleaned before the line break is added, so the break that ends the line is not part
// of what gets cleaned.
void print_line(const std::string& text) {
    std::fputs((ui::clean_line(text) + "\n").c_str(), stdout);
}
void info(const std::string& text) {
    print_line(ui::colors::info(text));
}
void success(const std::string& text) {
    print_line(ui::colors::success(text));
}

// Tests whether an index is present, not its value: index 0 is shown as "0", and only a provider
// without an index gets "-".
std::string sort_text(const std::optional<std::uint64_t>& index) {
    return index ? std::to_string(*index) : "-";
}

// Shared by `show` and `list`. "#" is the position in the queue, counted from 1, while "Sort" is
// the stored index, and the two need not agree: members with the indexes 4 and 9 are shown as 1
// and 2. An empty queue is a note, not an error.
error::Status print_queue(Database& db, const std::string& app) {
    auto queue = fdao::get_failover_queue(db, app);
    if (!queue) return std::unexpected(queue.error());
    if (queue->empty()) {
        info("Failover queue is empty.");
        return {};
    }
    auto table = ui::create_table();
    table.set_header({"#", "Provider ID", "Name", "Sort"});
    for (std::size_t i = 0; i < queue->size(); ++i) {
        const auto& item = (*queue)[i];
        table.add_row({std::to_string(i + 1), item.provider_id, item.provider_name, sort_text(item.sort_index)});
    }
    std::fputs(table.render().c_str(), stdout);
    return {};
}

// Printed after a queue change when a proxy is serving.
void running_proxy_note(Database& db) {
    if (brindle::failover::proxy_running(db)) info(kRunningNote);
}

// A failed read is passed on as an error and not taken as "off"; `clear` relies on this, as it
// goes ahead only when the switch is known to be off.
error::Result<bool> auto_failover_on(Database& db, const std::string& app) {
    auto row = pdao::get_app_proxy_config(db, app);
    if (!row) return std::unexpected(row.error());
    return row->auto_failover_enabled;
}

// Separates a failed lookup from an id that this app does not have: the first keeps the database
// error, the second becomes an invalid-input error. `execute` calls it before add, remove and
// move, which do not look the provider up themselves.
error::Status require_provider(Database& db, const std::string& app, const std::string& id) {
    auto provider = database::dao::providers::get_provider_by_id(db, id, app);
    if (!provider) return std::unexpected(provider.error());
    if (!*provider)
        return std::unexpected(
            core::CoreError::invalid_input("未找到供应商: " + id).in_english("Provider not found: " + id));
    return {};
}

// The switch and the takeover state are read before the first line is printed, so an error in
// either gives no half-finished report. The queue is read last, by print_queue.
error::Status show(Database& db, const std::string& app) {
    auto on = auto_failover_on(db, app);
    if (!on) return std::unexpected(on.error());
    const bool running = brindle::failover::proxy_running(db);
    auto takeover = brindle::failover::takeover_status(db);
    if (!takeover) return std::unexpected(core::CoreError::message(takeover.error()));
    print_line(ui::colors::highlight("Failover"));
    print_line("App: " + app);
    print_line(std::string("Automatic failover: ") + (*on ? "enabled" : "disabled"));
    print_line(std::string("Proxy running: ") + (running ? "yes" : "no"));
    // A takeover flag counts only while the proxy runs: with the flag set and the proxy stopped,
    // the answer is "no".
    print_line(std::string("Takeover active: ") + (running && (*takeover)[app] ? "yes" : "no"));
    print_line("");
    return print_queue(db, app);
}

// Has three ways to go. An empty queue is refused; if the proxy is running and has taken over this
// app, only the switch is turned on; otherwise the user is asked first, and a yes enables proxy
// routing together with failover. Takes the shared handle because the policy functions called here
// expect it and not a plain reference.
error::Status enable(const database::DatabasePtr& handle, core::AppType app) {
    Database& db = *handle;
    const std::string id(core::app_id(app));
    auto state = brindle::failover::failover_enable_state(db, app);
    if (!state) return std::unexpected(state.error());
    // Checked before the question, so the user is not asked to enable proxy routing for a command
    // that would be refused anyway.
    if (state->queue_empty)
        return std::unexpected(core::CoreError::invalid_input(base::i18n::texts::failover_queue_empty()));
    // Both conditions are needed: a proxy that runs without having taken over this app still leads
    // to the question.
    if (state->proxy_running && state->takeover_enabled) {
        if (auto ok = brindle::failover::set_auto_failover_enabled(handle, app, true); !ok)
            return std::unexpected(core::CoreError::message(ok.error()));
    } else {
        const std::string question =
            "Automatic failover requires proxy routing for " + id + ". Enable proxy routing for this app now?";
        auto yes = ui::confirm({.message = question, .default_yes = false});
        // Backing out of the prompt is treated like answering no: it prints "Cancelled." and the
        // command succeeds with nothing changed. Any other prompt failure is returned as an error.
        if (!yes && !yes.error().user_aborted()) return std::unexpected(ui::confirm_failed(yes.error(), question));
        if (!yes || !*yes) {
            info("Cancelled.");
            return {};
        }
        if (auto ok = brindle::failover::enable_proxy_with_failover(handle, app); !ok)
            return std::unexpected(core::CoreError::message(ok.error()));
    }
    success("Automatic failover enabled for " + id + ".");
    info(kRunningNote);
    return {};
}

// Unlike `enable`, asks nothing and looks at neither the queue nor the proxy first. The queue is
// not touched here, so its members are still there when failover is enabled again.
error::Status disable(const database::DatabasePtr& db, core::AppType app) {
    if (auto ok = brindle::failover::set_auto_failover_enabled(db, app, false); !ok)
        return std::unexpected(core::CoreError::message(ok.error()));
    success("Automatic failover disabled for " + std::string(core::app_id(app)) + ".");
    info(kRunningNote);
    return {};
}

// Lists the providers that the database layer offers as candidates for `add`, with the ids that
// command takes.
error::Status available(Database& db, const std::string& app) {
    auto providers = fdao::get_available_providers_for_failover(db, app);
    if (!providers) return std::unexpected(providers.error());
    auto table = ui::create_table();
    table.set_header({"ID", "Name", "Sort"});
    for (const auto& p : *providers) table.add_row({p.id, p.name, sort_text(p.sort_index)});
    if (table.empty()) info("No providers are available to add.");
    else std::fputs(table.render().c_str(), stdout);
    return {};
}

// Says what a change of the queue did: nothing (`unchanged`), or `done` and
// what a running proxy makes of it.
error::Status report_queue_change(Database& db, const error::Result<bool>& changed, const char* unchanged,
                                  const char* done) {
    // A failed change must be told apart from "nothing to change": the outer layer is the error,
    // the inner bool says whether the queue was altered.
    if (!changed) return std::unexpected(changed.error());
    if (!*changed) {
        info(unchanged);
        return {};
    }
    success(done);
    running_proxy_note(db);
    return {};
}

// Adding a provider that is already queued gives a note and succeeds, so a script can repeat the
// command. `remove` behaves the same way for a provider that is not queued.
error::Status add(Database& db, const std::string& app, const std::string& id) {
    return report_queue_change(db, brindle::failover::add_to_queue(db, app, id),
                               "Provider is already in the failover queue.", "Provider added to the failover queue.");
}

error::Status remove(Database& db, const std::string& app, const std::string& id) {
    return report_queue_change(db, brindle::failover::remove_from_queue(db, app, id),
                               "Provider is not in the failover queue.", "Provider removed from the failover queue.");
}

// Swaps the provider with its neighbour in a copy of the queue, then stores new sort indexes for
// the whole queue. A provider outside the queue, or one already at the edge, gets a note and
// nothing is written.
error::Status move(app_state::AppState& state, core::AppType app, const std::string& id, const std::string& direction) {
    Database& db = *state.db;
    const std::string app_text(core::app_id(app));
    auto queue = fdao::get_failover_queue(db, app_text);
    if (!queue) return std::unexpected(queue.error());
    // The search leaves `i` equal to the queue's size when the provider is not a member, which is
    // what the next test looks for.
    std::size_t i = 0;
    while (i < queue->size() && (*queue)[i].provider_id != id) ++i;
    if (i == queue->size()) {
        info("Add this provider to the failover queue before moving it.");
        return {};
    }
    // Any direction other than "down" is taken as up.
    const bool down = direction == "down";
    // Also keeps the swap below within bounds: `i + 1` exists when moving down, and `i - 1` does
    // not wrap when moving up.
    if ((down && i + 1 >= queue->size()) || (!down && i == 0)) {
        info("Provider is already at the edge of the failover queue.");
        return {};
    }
    std::swap((*queue)[i], (*queue)[down ? i + 1 : i - 1]);
    std::vector<services::provider::ProviderSortUpdate> updates;
    // Each member gets its position as its index, not just the two that were swapped, since
    // members may share an index or have none, and exchanging equal values would move nothing.
    // Moving C up in A(5), B(5), C(9) gives A, C, B with the indexes 0, 1, 2. Providers outside
    // the queue are not in the list.
    for (std::size_t k = 0; k < queue->size(); ++k) updates.push_back({(*queue)[k].provider_id, k});
    if (auto ok = services::provider::update_sort_order(state, app, updates); !ok) return std::unexpected(ok.error());
    success("Failover queue order updated.");
    running_proxy_note(db);
    return {};
}

// The checks run in a fixed order: an empty queue ends with a note even without --yes, then --yes
// is required, then automatic failover must be off. Only after that is anything deleted.
error::Status clear(Database& db, const std::string& app, bool yes) {
    auto queue = fdao::get_failover_queue(db, app);
    if (!queue) return std::unexpected(queue.error());
    if (queue->empty()) {
        info("Failover queue is already empty.");
        return {};
    }
    if (!yes)
        return std::unexpected(core::CoreError::invalid_input("清空故障转移队列需要 --yes")
                                   .in_english("clearing the failover queue requires --yes"));
    auto on = auto_failover_on(db, app);
    if (!on) return std::unexpected(on.error());
    // `enable` refuses an empty queue, so emptying it while the switch is on would break the same
    // rule from the other side. The user has to run `disable` first.
    if (*on) return std::unexpected(core::CoreError::invalid_input(fdao::kLastMemberText));
    // The provider health records are cleared only once the queue has been; an error in the first
    // step leaves them as they are.
    if (auto ok = fdao::clear_failover_queue(db, app); !ok) return ok;
    if (auto ok = pdao::clear_provider_health(db, app); !ok) return ok;
    success("Failover queue cleared.");
    running_proxy_note(db);
    return {};
}

} // namespace

// Without an app option the command works on Claude. The app is checked before the state is
// opened, so an unsupported one is refused without touching the database.
error::Status execute(const Matches& m, OptionalApp app_option) {
    const core::AppType app = app_option.value_or(core::AppType::Claude);
    const std::string id(core::app_id(app));
    if (app != core::AppType::Claude && app != core::AppType::Codex && app != core::AppType::Gemini)
        return std::unexpected(core::CoreError::invalid_input("不支持故障转移的应用: " + id)
                                   .in_english("failover is not supported for " + id));
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    // Borrowed from `state`, which has to stay alive until the subcommand returns. `enable` and
    // `disable` are given the shared handle instead.
    Database& db = *(*state)->db;
    const std::string sub = m.word(1);
    if (sub == "show") return show(db, id);
    if (sub == "enable") return enable((*state)->db, app);
    if (sub == "disable") return disable((*state)->db, app);
    if (sub == "list") return print_queue(db, id);
    if (sub == "available") return available(db, id);
    if (sub == "clear") return clear(db, id, m.flag("yes"));
    const std::string provider = m.get_or("id", "");
    if (sub == "add" || sub == "remove" || sub == "move") {
        // One check for the three commands that name a provider: an unknown id is an error here,
        // whereas a known provider that is merely not queued gets a note from `remove` or `move`.
        if (auto ok = require_provider(db, id, provider); !ok) return ok;
        if (sub == "add") return add(db, id, provider);
        if (sub == "remove") return remove(db, id, provider);
        return move(**state, app, provider, m.get_or("direction", "up"));
    }
    return not_built(m, "the failover queue commands");
}

} // namespace brindle::cli::commands::failover
