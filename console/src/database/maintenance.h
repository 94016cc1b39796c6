// The daily usage maintenance of a long-running process (a foreground proxy): a
// background thread that runs Database::run_usage_maintenance every 24 hours,
// the first time one period after the start. Destroying the handle stops it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "database/database.h"

namespace brindle::threads {
class Periodic;
}

namespace brindle::database {

class PeriodicMaintenance {
public:
    PeriodicMaintenance(DatabasePtr db, std::string owner, std::chrono::milliseconds period = std::chrono::hours(24));
    ~PeriodicMaintenance();
    PeriodicMaintenance(const PeriodicMaintenance&) = delete;
    PeriodicMaintenance& operator=(const PeriodicMaintenance&) = delete;
    // Completed runs so far.
    int runs() const;

private:
    std::unique_ptr<threads::Periodic> task_;
};

std::unique_ptr<PeriodicMaintenance> start_periodic_usage_maintenance(DatabasePtr db, std::string owner);

} // namespace brindle::database
