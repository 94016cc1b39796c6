#include "pavo_update/spawn.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "pavo_process/owned_process.h"

namespace pavo_update {

pid_t start_detached(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& working_folder) {
    pavo_process::ProcessOptions options;
    options.argv = argv;
    // The updater and the program it restarts run in the user's session as
    // this program did.
    options.env_base = pavo_process::EnvBase::inherited;
    if (working_folder) options.cwd = *working_folder;
    options.stdin_stream = pavo_process::Stream::inherited();
    options.stdout_stream = pavo_process::Stream::inherited();
    options.stderr_stream = pavo_process::Stream::inherited();
    return pavo_process::start_detached(options);
}

bool process_alive(long pid) {
    if (pid <= 0 || pid > 4194304) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // A process that has ended but not yet been reaped by its parent counts as gone.
    // getline, not a stream-buffer iterator: a process that goes while its
    // file is read fails the read, which an iterator would throw. A file we
    // cannot read leaves the answer to the signal check above.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

std::string process_program(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string program;
    if (!std::getline(in, program, '\0')) return "";
    return program;
}

} // namespace pavo_update
