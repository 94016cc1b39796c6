// The one writer of a configuration's rows: the providers of every tool (with
// their endpoints and the current flag), the MCP servers and the common config
// snippets. A command hands over the configuration it started from and the one
// it wants; only what differs between the two is written, in one write
// transaction, and each row is read again inside it first. So two commands at
// once (two processes, or a command held at its prompt while another one
// commits) each keep what the other stored: nothing is written back from an
// old read, and nothing is deleted that the command did not delete itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/multi_app_config.h"
#include "database/database.h"

namespace brindle::database::dao::provider_store {

// Writes what `after` changed of `before` ("BEGIN IMMEDIATE" ... "COMMIT", or
// inside the caller's transaction). A provider or server new in `after` that
// is stored meanwhile with other values fails as a taken id; one changed in
// `after` that was deleted meanwhile fails as not found; a deletion of a row
// already gone is done. The current provider is written only where it changed,
// and not at all for the tools in `keep_current_of`. Any failure leaves every
// row as it was.
Status write_changes(Database& db, const core::MultiAppConfig& before, const core::MultiAppConfig& after,
                     const std::vector<core::AppType>& keep_current_of = {});

// One provider stored as given (inserted, or replacing the stored one): for
// callers that bring a whole provider of their own (a live file's entry).
Status put_provider(Database& db, core::AppType app, const core::Provider& provider);

// Makes `id` the tool's current provider; fails when no such provider is stored.
Status set_current(Database& db, core::AppType app, const std::string& id);

// Makes `id` the tool's current provider only while `expected` (none: no
// provider) is still current, read again inside the write transaction; false
// when another command switched meanwhile, which then stands.
Result<bool> set_current_if(Database& db, core::AppType app, const std::optional<std::string>& expected,
                            const std::string& id);

// Leaves the tool without a current provider.
Status clear_current(Database& db, core::AppType app);

// Changes one provider's settings: `change` is given them as stored now, read
// inside the write transaction, and says whether it changed them; only then
// are they written. So a change made from an older read never writes back
// settings another command stored meanwhile. Fails when no such provider is
// stored; true when written.
Result<bool> change_settings(Database& db, core::AppType app, const std::string& id,
                             const std::function<bool(json::Value& settings)>& change);

// The built-in official providers, stored once for a new database (none the
// user deleted comes back); how many were stored.
Result<std::size_t> seed_official(Database& db);

// The error of an id another command stored first.
core::CoreError id_taken(const std::string& id);

} // namespace brindle::database::dao::provider_store
