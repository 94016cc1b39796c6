// Asks the user, per conflicting key, whether a save keeps the value the
// tool's live file holds or writes the stored provider's value.
#pragma once

#include <memory>
#include <vector>

#include "services/provider/live_merge.h"
#include "error/errors.h"

namespace brindle::cli::commands::live_conflict {

// true: write the provider's value; false: keep the local one.
error::Result<bool> resolve_interactively(const services::provider::LiveConflict& conflict);

// The resolver one provider save passes to the provider service. On a
// terminal it asks. Without one nobody can be asked: the provider's value is
// written, which is what the command asked for, and each conflict settled so
// is remembered for report_settled(), so that a script's log shows which
// local value was replaced (the outgoing provider keeps it through the
// switch's back-fill).
class CommandConflicts {
public:
    CommandConflicts();
    const services::provider::LiveConflictPolicy& policy() const { return policy_; }
    // One line per conflict settled without asking; call once the save succeeded.
    void report_settled() const;

private:
    std::shared_ptr<std::vector<services::provider::LiveConflict>> settled_;
    services::provider::LiveConflictPolicy policy_;
};

} // namespace brindle::cli::commands::live_conflict
