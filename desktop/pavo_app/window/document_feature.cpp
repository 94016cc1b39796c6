#include "pavo_app/window/document_feature.h"

#include <mutex>
#include <thread>

#include "pavo_base/errors.h"
#include "pavo_documents/service.h"
#include "tk/ui.h"

namespace pavo_app::window {

void DocumentFeature::init() {
    // The parsers live in the window's program folder (beside the program).
    pavo_documents::DocumentPaths paths = pavo_documents::DocumentPaths::defaults();
    if (!needs_.app_dir.empty()) paths.program_root = needs_.app_dir;
    service_ = std::make_shared<pavo_documents::DocumentService>(paths);
    {
        std::lock_guard lock(current_->mutex);
        current_->service = service_;
    }
    health_ = service_->health(false);
    // The verification starts the Office tool, which may take up to two
    // minutes: nobody waits for it, neither a later set-up nor the window's
    // end. The thread holds only the current service and the feature's liveness; what
    // it found reaches the window through the UI thread, or nowhere once the
    // feature has gone. It checks the service current when it runs; the
    // reports are kept in the order they reach the UI thread, the last one
    // standing.
    struct Verified {
        pavo_documents::DocumentHealth health;
        bool failed = false;
    };
    jobs_.run_for(
        [current = current_] {
            std::shared_ptr<pavo_documents::DocumentService> service;
            {
                std::lock_guard lock(current->mutex);
                service = current->service;
            }
            Verified v;
            try {
                v.health = service->health(true);
            } catch (...) {
                pavo_base::drop_error(std::current_exception(),
                                      "a verification that fails leaves the quick report standing, unshown");
                v.failed = true;
            }
            return v;
        },
        [this](const Verified& v) {
            if (v.failed) return; // the report held before stays
            health_ = v.health;
            if (needs_.verified) needs_.verified();
        });
}

} // namespace pavo_app::window
