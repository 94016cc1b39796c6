// The provider list and detail pages' keys, the provider overlays (test
// picker, failover queue) and the provider actions; the provider form.
#pragma once

#include "cli/tui/data/data.h"
#include "cli/tui/navigation/app.h"
#include "cli/tui/navigation/modules.h"
#include "core/provider.h"
#include "services/speedtest/speedtest.h"

namespace brindle::cli::tui::pages::provider_actions {

void add_to(navigation::ModuleTable& t);

// The lines of the speed-test result box for one tested URL, in the UI's language.
std::vector<std::string> speedtest_result_lines(const std::string& url,
                                                const std::vector<services::speedtest::EndpointLatency>& results);

// The provider form, opened through the table (its room registers the opener).
void open_add_form(navigation::App& app, const data::UiData& data);
void open_edit_form(navigation::App& app, const data::UiData& data, const core::Provider& provider);
void open_copy_form(navigation::App& app, const data::UiData& data, const core::Provider& provider);

// Automatic failover of a Claude, Codex or Gemini app on or off: off at once,
// on when the queue has a provider and the app is routed; an app not routed
// is first asked whether to route it too.
navigation::Action toggle_auto_failover(navigation::App& app, const data::UiData& data);
// Whether automatic failover can be turned on now: it needs a managed proxy
// session routing the app, which this build never starts (turning it off
// always works). Where it cannot, f and the Local Proxy row do nothing and
// say what to do instead (`auto_failover_unavailable`).
bool auto_failover_can_start(bool managed, data::RouteState route);
std::string auto_failover_unavailable();

} // namespace brindle::cli::tui::pages::provider_actions
