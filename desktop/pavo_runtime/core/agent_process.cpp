#include "pavo_runtime/core/agent_process.h"

#include <signal.h>

#include <chrono>
#include <vector>
#include <thread>

#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"
#include "pavo_process/collect.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::core {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::duration<double> seconds(double s) {
    return std::chrono::duration<double>(s);
}

} // namespace

int creation_flags() {
    return 0;
}

void kill_tree_now(const std::shared_ptr<OwnedProcess>& process) noexcept {
    try {
        if (!process || process->poll()) return;
        pavo_process::signal_tree(*process, SIGKILL);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "a tree that cannot be read or signalled has ended or goes with its group");
    }
}

bool wait_for_health(const std::function<bool()>& check, OwnedProcess& process, double timeout) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(seconds(timeout));
    while (Clock::now() < deadline) {
        if (process.poll()) return false;
        try {
            if (check()) return true;
        } catch (...) {
            pavo_base::drop_error(std::current_exception(),
                                  "a server that does not answer yet while it starts is asked again");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
    return false;
}

std::string tail_text(const std::filesystem::path& path, std::size_t max_chars) {
    auto bytes = pavo_base::read_file_bytes(path);
    if (!bytes) return {};
    const std::string text = pavo_process::decode_output(*bytes);
    const std::size_t length = pavo_base::cp_length(text);
    std::string_view tail = text;
    if (length > max_chars) tail = pavo_base::cp_slice(text, static_cast<std::int64_t>(length - max_chars));
    return std::string(pavo_base::strip(tail));
}

void atomic_write_text(const std::filesystem::path& path, std::string_view content) {
    pavo_base::AtomicWriteOptions options;
    options.folder_mode = std::filesystem::perms::owner_all;
    pavo_base::atomic_write_file(path, content, options);
}

} // namespace pavo_runtime::core
