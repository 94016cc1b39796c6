#include "pavo_app/document_feature.h"

#include <system_error>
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
        std::string unexpected; // a failure the verification is not known to meet
    };
    jobs_.run_for(
        [service = service_] {
            Verified v;
            try {
                v.health = service->health(true);
            } catch (const pavo_base::RuntimeError&) {
                // The Office tool did not answer: the quick report stays, unsaid.
                v.failed = true;
            } catch (const std::system_error&) {
                // The Office tool could not be started: the same.
                v.failed = true;
            } catch (const std::exception& e) {
                v.failed = true;
                v.unexpected = e.what();
            }
            return v;
        },
        [this, service = service_](const Verified& v) {
            const pavo_documents::DocumentHealth& verified = v.health;
            if (v.failed) {
                if (!v.unexpected.empty()) needs_.log("[pavo-documents] verification failed: " + v.unexpected);
                return; // the quick report stays
            }
            if (service != service_) return;
            health_ = verified;
            if (needs_.verified) needs_.verified();
        });
}

} // namespace pavo_app
