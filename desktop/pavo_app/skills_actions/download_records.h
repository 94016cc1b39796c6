// The skills page's download log (the last 20 records, in memory, oldest
// first) and the "下载进度" panel that lists it newest first with a bar each.
#pragma once

#include <memory>
#include <string>

#include "pavo_app/account/modal.h"
#include "pavo_base/value.h"

namespace pavo_app::skills_actions {

class DownloadRecords {
public:
    void add(const std::string& name, const pavo_base::Value& progress, const std::string& status);
    // Opens the panel, transient for the window `owner` (a Tk path).
    void open_panel(const std::string& owner);

    const pavo_base::List& records() const { return records_; }
    // The panel last opened (to drive it from the tests).
    const std::shared_ptr<account::ModalDialog>& panel() const { return panel_; }

private:
    pavo_base::List records_;
    std::shared_ptr<account::ModalDialog> panel_;
};

} // namespace pavo_app::skills_actions
