// A private Apache httpd with mod_dav on loopback for the WebDAV tests: its own
// configuration, document root, lock database and password file in a temporary
// folder (never the system's), Basic authentication from htpasswd, stopped
// with its process group when the object goes.
#pragma once

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "run_brindle.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"

namespace cli_test {

class ApacheDav {
public:
    static constexpr const char* kModules = "/usr/lib/apache2/modules";
    static bool available() {
        return std::filesystem::exists("/usr/sbin/apache2") &&
               std::filesystem::exists(std::string(kModules) + "/mod_dav_fs.so") &&
               std::filesystem::exists("/usr/bin/htpasswd");
    }

    ApacheDav(std::string user, std::string password) {
        namespace fs = std::filesystem;
        root_ = dir_.path() / "www";
        fs::create_directories(root_);
        fs::create_directories(dir_.path() / "lock");
        auto made = testing_support::run_process(
            {.argv = {"htpasswd", "-bc", (dir_.path() / "htpasswd").string(), user, password}});
        if (made.status.code != 0) throw std::runtime_error("htpasswd failed: " + made.err);
        std::string run_as;
        if (::geteuid() == 0) {
            // httpd refuses to serve as root: its workers run as www-data.
            if (passwd* pw = ::getpwnam("www-data")) {
                for (const auto& p : {root_, dir_.path() / "lock"}) {
                    (void)::chown(p.c_str(), pw->pw_uid, pw->pw_gid);
                }
                fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
                run_as = "User www-data\nGroup www-data\n";
            }
        }
        port_ = free_port();
        const std::string d = dir_.path().string();
        const std::string m = kModules;
        std::string conf = "ServerRoot \"" + d + "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port_) +
                           "\nPidFile " + d + "/httpd.pid\nErrorLog " + d + "/error.log\nLogLevel warn\n" + run_as;
        for (const char* mod :
             {"mpm_event", "authz_core", "authn_core", "authn_file", "authz_user", "auth_basic", "dav", "dav_fs"})
            conf += "LoadModule " + std::string(mod) + "_module " + m + "/mod_" + mod + ".so\n";
        conf += "DavLockDB " + d + "/lock/DAVLock\nDocumentRoot " + root_.string() + "\n<Directory " + root_.string() +
                ">\n  Dav On\n  AuthType Basic\n  AuthName dav\n  AuthUserFile " + d +
                "/htpasswd\n  Require valid-user\n</Directory>\n";
        testing_support::write_file(dir_.path() / "httpd.conf", conf);
        process_ = std::make_unique<testing_support::ChildProcess>(testing_support::ChildOptions{
            .argv = {"/usr/sbin/apache2", "-f", (dir_.path() / "httpd.conf").string(), "-DFOREGROUND"}});
        // Ready once it accepts connections.
        for (int i = 0; i < 200 && !accepts(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!accepts()) throw std::runtime_error("apache2 did not start: " + process_->stderr_text());
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/dav"; }
    std::filesystem::path root() const { return root_; }
    std::filesystem::path dav_root() const { return root_ / "dav"; }

private:
    bool accepts() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }
    // As root, httpd's workers run as www-data and must reach the folder: under the
    // system temp folder when every folder above it lets others through (a TMPDIR
    // made by `mktemp -d` does not), else under /var/tmp.
    static std::filesystem::path reachable_parent() {
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        if (::geteuid() != 0) return temp;
        for (std::filesystem::path p = temp;; p = p.parent_path()) {
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) return "/var/tmp";
            if (p == p.root_path() || p.empty()) return temp;
        }
    }

    testing_support::TempDir dir_{reachable_parent()};
    std::filesystem::path root_;
    int port_ = 0;
    std::unique_ptr<testing_support::ChildProcess> process_;
};

} // namespace cli_test
