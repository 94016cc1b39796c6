#include "database/maintenance.h"
#include "threads/periodic.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace brindle::database {

PeriodicMaintenance::PeriodicMaintenance(DatabasePtr db, std::string owner, std::chrono::milliseconds period)
    : task_(std::make_unique<threads::Periodic>(
          "brindle-upkeep", period, false, [db = std::move(db), owner = std::move(owner)](bool) {
              try {
                  db->run_usage_maintenance(owner);
              } catch (const std::exception& e) {
                  spdlog::warn("[brindle_lib::database] Periodic usage maintenance task failed ({}): {}", owner,
                               e.what());
              }
          })) {}

PeriodicMaintenance::~PeriodicMaintenance() = default;

int PeriodicMaintenance::runs() const {
    return task_->runs();
}

std::unique_ptr<PeriodicMaintenance> start_periodic_usage_maintenance(DatabasePtr db, std::string owner) {
    return std::make_unique<PeriodicMaintenance>(std::move(db), std::move(owner));
}

} // namespace brindle::database
