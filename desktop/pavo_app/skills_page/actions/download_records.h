// The skills page's download log (the last 20 records, in memory, oldest
// first) and the "下载进度" panel that lists it newest first with a bar each.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pavo_app/dialog/modal.h"

namespace pavo_app::skills_page::actions {

struct DownloadRecord {
    std::string name;
    std::optional<double> progress; // percent; the bar stays empty without one
    std::string status;
    double ts = 0; // seconds since the epoch when it was added
};

class DownloadRecords {
public:
    // A record given no progress and status is waiting: 0 and "等待中".
    void add(const std::string& name, std::optional<double> progress = 0.0, const std::string& status = "等待中");
    // Opens the panel, transient for the window `owner` (a Tk path).
    void open_panel(const std::string& owner);

    const std::vector<DownloadRecord>& records() const { return records_; }
    // The panel last opened (to drive it from the tests).
    const std::shared_ptr<dialog::ModalDialog>& panel() const { return panel_; }

private:
    std::vector<DownloadRecord> records_;
    std::shared_ptr<dialog::ModalDialog> panel_;
};

} // namespace pavo_app::skills_page::actions
