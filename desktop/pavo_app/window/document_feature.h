// The window's document service: made at build and at every change of the
// signed-in account, with its quick health report at once and the verified
// report (which starts the Office tool) made off the UI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pavo_documents/reports.h"
#include "pavo_jobs/owner.h"
#include "tk/ui.h"

namespace pavo_documents {
class DocumentService;
} // namespace pavo_documents

namespace pavo_app::window {

class DocumentFeature {
public:
    struct Needs {
        // The program folder the parsers live in ("" for their own default).
        std::filesystem::path app_dir;
        // Called on the UI thread when the verified report replaced the quick one.
        std::function<void()> verified;
    };

    explicit DocumentFeature(Needs needs) : needs_(std::move(needs)) {}
    DocumentFeature(const DocumentFeature&) = delete;
    DocumentFeature& operator=(const DocumentFeature&) = delete;

    // A fresh service with its quick report; the verification runs as a pool
    // job that nobody waits for (a later set-up included). Each set-up posts
    // its own verified report.
    void init();
    // Waits until every verification started has ended (its result may
    // still be on its way to the window thread).
    void wait_jobs() { jobs_.wait_jobs(); }
    // The service of the last set-up; none before the first (the window's
    // build sets it up before anything reads it).
    const std::shared_ptr<pavo_documents::DocumentService>& service() const { return service_; }
    // The quick report, then the verified one; none before the first set-up.
    const std::optional<pavo_documents::DocumentHealth>& health() const { return health_; }

private:
    Needs needs_;
    std::shared_ptr<pavo_documents::DocumentService> service_;
    // The service as the verifications read it when they run, off the UI thread.
    struct Current {
        std::mutex mutex;
        std::shared_ptr<pavo_documents::DocumentService> service;
    };
    std::shared_ptr<Current> current_ = std::make_shared<Current>();
    std::optional<pavo_documents::DocumentHealth> health_;
    // False once the feature is gone (read on the UI thread only).
    pavo_jobs::Owner jobs_{[](pavo_jobs::Job step) { tk::post(std::move(step)); }};
};

} // namespace pavo_app::window
