/*
 * Recognises the program's rows by id first, then by name and notes together, ignoring case and
 * surrounding whitespace.
 */
#include "pavo_runtime/bridge/managed_provider.h"

#include "pavo_base/text.h"

namespace pavo_runtime::bridge {

bool is_managed_provider(std::string_view id, std::string_view name, std::string_view notes) {
    const std::string i = pavo_base::lower(pavo_base::strip(id));
    const std::string n = pavo_base::lower(pavo_base::strip(name));
    const std::string o = pavo_base::lower(pavo_base::strip(notes));
    for (auto managed_id : MANAGED_PROVIDER_IDS)
        if (i == managed_id) return true;
    if (i.starts_with("pavo-codex-")) return true;
    // The id did not match, so name and notes must both: "My Pavo" with notes "user key" passes,
    // with empty notes it does not.
    if (n.find("pavo") == std::string::npos) return false;
    for (const char* marker : {"auto-managed", "user key", "login server", "pavo app provider"})
        if (o.find(marker) != std::string::npos) return true;
    return false;
}

} // namespace pavo_runtime::bridge
