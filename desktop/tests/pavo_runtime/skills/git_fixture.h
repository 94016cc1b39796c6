// Real git for the skill tests: bare repositories made in the test from
// working folders, served read-only by a `git daemon` on loopback (blob-less
// sparse clones allowed), stopped with the fixture.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_env.h"

namespace skills_testing {

namespace fs = std::filesystem;

// Runs git and returns its trimmed standard output; throws on failure.
inline std::string git(const std::vector<std::string>& args, const fs::path& cwd = {}) {
    testing_support::ChildOptions options;
    options.argv = {"git"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = cwd;
    // The fixed identity lets commits work on a machine with no git user set, and the two config
    // variables keep the machine's own git settings from changing the outcome.
    options.env = {{"GIT_AUTHOR_NAME", "t"},           {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
                   {"GIT_COMMITTER_NAME", "t"},        {"GIT_COMMITTER_EMAIL", "t@example.invalid"},
                   {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    const auto result = testing_support::run_process(options);
    if (result.status.code != 0)
        throw std::runtime_error("git " + (args.empty() ? "" : args[0]) + " failed: " + result.err);
    std::string out = result.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline int free_port() {
    // The port in addr stays 0, so bind() lets the system pick a free one and getsockname() reads
    // it back. The socket is closed before returning, so another process can take the port in the
    // meantime; start() therefore tries more than once.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class GitServer {
public:
    GitServer() : base_(dir_ / "served") { fs::create_directories(base_); }

    // A bare repository `name` holding `files` as one commit on `branch`;
    // returns the commit's hash. Calling it again adds a commit on top
    // (files mapped to "" are deleted).
    std::string commit(const std::string& name, const std::map<std::string, std::string>& files,
                       const std::string& branch = "main") {
        const fs::path work = dir_ / "work" / name;
        const fs::path bare = base_ / (name + ".git");
        // The bare repository and its working clone are made together on the first call for a
        // name; later calls reuse both.
        if (!fs::exists(bare)) {
            git({"init", "-q", "--bare", "-b", "main", bare.string()});
            git({"-C", bare.string(), "config", "uploadpack.allowFilter", "true"});
            // Lets a client ask for a commit by its hash, not only by a branch name.
            git({"-C", bare.string(), "config", "uploadpack.allowAnySHA1InWant", "true"});
            git({"clone", "-q", bare.string(), work.string()});
        }
        bool born = true;
        try {
            // Fails while the repository has no commit, and git() turns that into the exception
            // that clears the flag.
            git({"-C", work.string(), "rev-parse", "--verify", "-q", "HEAD"});
        } catch (const std::runtime_error&) {
            born = false;
        }
        // Without a commit there is nothing to check out, so HEAD is just pointed at the wanted
        // branch. Otherwise an existing branch is checked out, and a new one starts from the
        // commit currently checked out.
        if (!born) git({"-C", work.string(), "symbolic-ref", "HEAD", "refs/heads/" + branch});
        else if (!git({"-C", work.string(), "branch", "--list", branch}).empty())
            git({"-C", work.string(), "checkout", "-q", branch});
        else git({"-C", work.string(), "checkout", "-q", "-b", branch});
        for (const auto& [path, text] : files) {
            // Empty text means deletion, so this helper cannot commit an empty file. Removing a
            // path that does not exist is no error.
            if (text.empty()) fs::remove(work / path);
            else testing_support::write_file(work / path, text);
        }
        git({"-C", work.string(), "add", "-A"});
        // --allow-empty makes a commit even when no file changed, so each call moves the branch
        // on.
        git({"-C", work.string(), "commit", "-q", "--allow-empty", "-m", "update"});
        // The daemon serves the bare repository, so a commit is invisible to clients until it is
        // pushed there.
        git({"-C", work.string(), "push", "-q", "origin", branch});
        return git({"-C", work.string(), "rev-parse", "HEAD"});
    }

    const fs::path& work_root() const { return dir_.path(); }
    fs::path work(const std::string& name) const { return dir_ / "work" / name; }

    // git://127.0.0.1:<port>/<name>.git, starting the daemon on first use.
    std::string url(const std::string& name) {
        start();
        return "git://127.0.0.1:" + std::to_string(port_) + "/" + name + ".git";
    }
    std::string base_url() {
        start();
        return "git://127.0.0.1:" + std::to_string(port_);
    }

private:
    void start() {
        // A running daemon is kept, so the port and the addresses already handed out stay valid.
        if (daemon_) return;
        for (int attempt = 0; attempt < 5 && !daemon_; ++attempt) {
            port_ = free_port();
            testing_support::ChildOptions options;
            // --export-all serves repositories that lack git's export marker file, and --verbose
            // makes the daemon print the ready message awaited below.
            options.argv = {"git",
                            "-c",
                            "uploadpack.allowFilter=true",
                            "daemon",
                            "--verbose",
                            "--reuseaddr",
                            "--export-all",
                            "--listen=127.0.0.1",
                            "--port=" + std::to_string(port_),
                            "--base-path=" + base_.string(),
                            base_.string()};
            auto child = std::make_unique<testing_support::ChildProcess>(options);
            // The child is kept only once it has reported that it is listening. Otherwise it is
            // dropped, and the next round tries a new port.
            if (child->wait_for_stderr("Ready to rumble", std::chrono::seconds(10))) daemon_ = std::move(child);
        }
        if (!daemon_) throw std::runtime_error("git daemon did not start");
    }

    // Declared first because base_ is built from it. Members are destroyed in reverse order, so
    // daemon_ goes before the folder it serves.
    testing_support::TempDir dir_;
    fs::path base_;
    int port_ = 0;
    std::unique_ptr<testing_support::ChildProcess> daemon_;
};

} // namespace skills_testing
