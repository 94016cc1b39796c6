#include "pavo_app/document_feature.h"

#include <thread>

#include "pavo_base/errors.h"
#include "pavo_documents/service.h"
#include "tk/ui.h"

namespace pavo_app {

std::shared_ptr<pavo_documents::DocumentService> DocumentFeature::service() {
    if (!service_) init();
    return service_;
}

void DocumentFeature::init() {
    // The parsers live in the window's program folder (beside the program).
    pavo_documents::DocumentPaths paths = pavo_documents::DocumentPaths::defaults();
    if (!needs_.app_dir.empty()) paths.program_root = needs_.app_dir;
    service_ = std::make_shared<pavo_documents::DocumentService>(paths);
    health_ = service_->health(false);
    // The verification starts the Office tool, which may take up to two
    // minutes: nobody waits for it, neither a later set-up nor the window's
    // end. The thread holds only the service and the feature's liveness; what
    // it found reaches the window through the UI thread, or nowhere once the
    // feature has gone.
    struct Verified {
        pavo_documents::DocumentHealth health;
        bool failed = false;
    };
    jobs_.run_for(
        [service = service_] {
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
        [this, service = service_](const Verified& v) {
            const pavo_documents::DocumentHealth& verified = v.health;
            if (v.failed) return; // the quick report stays
            if (service != service_) return;
            health_ = verified;
            if (needs_.verified) needs_.verified();
        });
}

} // namespace pavo_app
