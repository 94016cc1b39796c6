// The file layer under every condition a file of the data folder can be
// met in, for each thing the program does with one: read it, write it, and
// load it (read, keep aside what cannot be used, write the defaults). Each
// cell runs in a child of its own, so that a disk can be made full or
// read-only in a private mount namespace and an unreadable file can be met
// as a user who is not root; the child reports what it saw and ends before
// the cell is judged.
#include "pavo_base/atomic_file.h"
#include "pavo_base/file_error.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/temp_names.h"

namespace pb = pavo_base;

namespace {

constexpr uid_t kNobody = 65534;
constexpr std::size_t kReadBound = 64u << 20;
const std::string kUnread = "<unread>";
const std::string kOriginal = "{\"billing_api_url\": \"https://mine.example\"}\n";

enum class Op { read, write, load };
// Where a cell runs: here, as a user who is not root, or on a disk of its own
// (a tmpfs in a private mount namespace) that is full, read-only, or roomy
// enough for a 100 MB file whatever room the machine's disk has left.
enum class Where { here, as_nobody, full_disk, read_only, own_disk };

// What stands at a name, as one line: the kind, and a regular file's mode,
// size and a digest of its bytes (a 100 MB file is not carried whole).
std::string describe(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "none";
    if (S_ISLNK(st.st_mode)) return "link:" + fs::read_symlink(p).string();
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISFIFO(st.st_mode)) return "pipe";
    if (!S_ISREG(st.st_mode)) return "other";
    std::string bytes;
    if (auto read = pb::read_file_bytes(p)) bytes = *read;
    return fmt::format("file:{:o}:{}:{:x}", st.st_mode & 07777, st.st_size, std::hash<std::string>{}(bytes));
}

std::string file_line(std::string_view bytes, unsigned mode) {
    return fmt::format("file:{:o}:{}:{:x}", mode, bytes.size(), std::hash<std::string_view>{}(bytes));
}

// The names in `dir` (and its folder `other`) that a write left or a keep made.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const fs::path& d : {dir, dir / "other"}) {
        std::error_code ec;
        for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.ends_with(".tmp")) out.push_back(name);
        }
    }
    return out;
}

fs::path aside_of(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().find(".broken-") != std::string::npos) return it->path();
    return {};
}

// What a cell's child saw.
struct Seen {
    std::string before;        // the name before the operation
    std::string target_before; // where its links lead, before
    bool threw = false;
    int kind = -1;
    bool disk_full_type = false;
    std::string what;
    std::string read;         // what a read gave
    std::string after;        // the name after
    std::string target_after; // where its links lead, after
    std::string aside;        // what was kept aside ("" when nothing)
    std::string left;         // temporaries left behind
};

std::string encode(const Seen& s) {
    std::string out;
    for (const std::string* f :
         {&s.before, &s.target_before, &s.what, &s.read, &s.after, &s.target_after, &s.aside, &s.left})
        out += std::to_string(f->size()) + ":" + *f;
    out += fmt::format("{} {} {}", s.threw ? 1 : 0, s.kind, s.disk_full_type ? 1 : 0);
    return out;
}

Seen decode(std::string_view in) {
    Seen s;
    for (std::string* f :
         {&s.before, &s.target_before, &s.what, &s.read, &s.after, &s.target_after, &s.aside, &s.left}) {
        const std::size_t colon = in.find(':');
        const std::size_t n = std::stoul(std::string(in.substr(0, colon)));
        *f = std::string(in.substr(colon + 1, n));
        in.remove_prefix(colon + 1 + n);
    }
    int threw = 0, full = 0;
    std::sscanf(std::string(in).c_str(), "%d %d %d", &threw, &s.kind, &full);
    s.threw = threw != 0;
    s.disk_full_type = full != 0;
    return s;
}

struct Condition {
    const char* name;
    Where where;
    // Makes the condition at `file` (the name the program knows) in `dir`.
    std::function<void(const fs::path& dir, const fs::path& file)> make;
    // The failure's kind per operation; nothing where it succeeds.
    std::optional<pb::FileProblem> read_fails, write_fails;
};

void plain(const fs::path& file, std::string_view bytes, mode_t mode = 0644) {
    write_file(file, std::string(bytes));
    ::chmod(file.c_str(), mode);
}

// A link at `file` to other/real.json, which holds the original.
void linked(const fs::path& dir, const fs::path& file) {
    fs::create_directories(dir / "other");
    plain(dir / "other" / "real.json", kOriginal, 0640);
    fs::create_symlink("other/real.json", file);
}

// A bound socket at `file` (its descriptor closed: the name stays).
void make_socket(const fs::path& file) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A name too long for a socket address is bound from its own folder.
    const std::string name = file.filename().string();
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
    const fs::path here = fs::current_path();
    fs::current_path(file.parent_path());
    (void)::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    fs::current_path(here);
    ::close(fd);
}

// Fills the disk of `dir` to the last byte.
void fill(const fs::path& dir) {
    const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {}
    while (::write(fd, block.data(), 1) > 0) {}
    ::close(fd);
}

using P = pb::FileProblem;
const std::vector<Condition>& conditions() {
    static const std::vector<Condition> all = {
        {"a plain file of the user's (0644)", Where::here, [](auto&, auto& f) { plain(f, kOriginal); }, {}, {}},
        {"empty", Where::here, [](auto&, auto& f) { plain(f, ""); }, {}, {}},
        {"cut short", Where::here, [](auto&, auto& f) { plain(f, "{\"billing_api_url\": "); }, {}, {}},
        {"not UTF-8", Where::here, [](auto&, auto& f) { plain(f, "{\"a\": \"\xff\xfe\"}"); }, {}, {}},
        {"100 MB",
         Where::own_disk,
         [](auto&, auto& f) { plain(f, std::string(100u << 20, ' ') + kOriginal); },
         P::too_large,
         {}},
        {"a link elsewhere", Where::here, linked, {}, {}},
        {"a chain of links",
         Where::here,
         [](auto& d, auto& f) {
             linked(d, d / "middle.json");
             fs::create_symlink("middle.json", f);
         },
         {},
         {}},
        {"a dangling link", Where::here, [](auto&, auto& f) { fs::create_symlink("other/gone.json", f); },
         P::dangling_link, P::dangling_link},
        {"a loop of links", Where::here,
         [](auto& d, auto& f) {
             fs::create_symlink(f.filename(), d / "back.json");
             fs::create_symlink("back.json", f);
         },
         P::link_loop, P::link_loop},
        {"a pipe", Where::here, [](auto&, auto& f) { ::mkfifo(f.c_str(), 0600); }, P::not_a_file, P::not_a_file},
        {"a folder", Where::here, [](auto&, auto& f) { fs::create_directory(f); }, P::not_a_file, P::not_a_file},
        {"a socket", Where::here, [](auto&, auto& f) { make_socket(f); }, P::not_a_file, P::not_a_file},
        {"a device (through a link)", Where::here, [](auto&, auto& f) { fs::create_symlink("/dev/null", f); },
         P::not_a_file, P::not_a_file},
        {"unreadable to its user",
         Where::as_nobody,
         [](auto&, auto& f) { plain(f, kOriginal, 0); },
         P::no_permission,
         {}},
        {"on a full disk", Where::full_disk, [](auto&, auto& f) { plain(f, kOriginal); }, {}, P::disk_full},
        {"a link on a full disk", Where::full_disk, linked, {}, P::disk_full},
        {"on a read-only disk", Where::read_only, [](auto&, auto& f) { plain(f, kOriginal); }, {}, P::read_only},
    };
    return all;
}

// The child's side of a cell: makes the condition, runs the operation as
// the cell's user, and tells what it saw. Returns false when the machine
// cannot make the condition (no mount namespace).
bool run_cell(const Condition& c, Op op, const fs::path& dir, Seen& seen) {
    if (c.where == Where::full_disk || c.where == Where::read_only || c.where == Where::own_disk) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        const char* size = c.where == Where::own_disk ? "size=160m,mode=0755" : "size=256k,mode=0755";
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, size) != 0) return false;
    }
    const fs::path file = dir / "billing_settings.json";
    c.make(dir, file);
    if (c.where == Where::full_disk) fill(dir);
    if (c.where == Where::read_only && ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return false;
    if (c.where == Where::as_nobody) {
        ::chown(dir.c_str(), kNobody, kNobody);
        ::chown(file.c_str(), kNobody, kNobody);
    }
    const fs::path real = dir / "other" / "real.json";
    seen.before = describe(file);
    seen.target_before = describe(real);
    if (c.where == Where::as_nobody && ::getuid() == 0 && ::seteuid(kNobody) != 0) return false;
    try {
        if (op == Op::read || op == Op::load) {
            auto bytes = pb::read_file_bytes(file, kReadBound);
            seen.read = bytes ? *bytes : kUnread;
            if (op == Op::read && !bytes) pb::throw_file_error(file, bytes.error(), pb::FileAccess::read);
            // What the program cannot use is kept before the defaults go in.
            if (op == Op::load && pb::set_aside(file, bytes ? &*bytes : nullptr)) pb::atomic_write_file(file, "{}\n");
        } else {
            pb::atomic_write_file(file, "{}\n");
        }
    } catch (const pb::FileError& e) {
        seen.threw = true;
        seen.kind = static_cast<int>(e.kind());
        seen.disk_full_type = dynamic_cast<const pb::DiskFullError*>(&e) != nullptr;
        seen.what = e.what();
    }
    if (::geteuid() != ::getuid() && ::seteuid(0) != 0) return false;
    seen.after = describe(file);
    seen.target_after = describe(real);
    if (const fs::path aside = aside_of(dir); !aside.empty()) seen.aside = describe(aside);
    for (const std::string& name : leftovers(dir)) seen.left += name + " ";
    return true;
}

// Runs a cell in a child and reads its report; nothing when the condition
// cannot be made here.
std::optional<Seen> cell(const Condition& c, Op op) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        Seen seen;
        const bool made = run_cell(c, op, dir.path(), seen);
        const std::string report = made ? encode(seen) : std::string();
        for (std::string_view left = report; !left.empty();) {
            const ssize_t n = ::write(out[1], left.data(), left.size());
            if (n <= 0) break;
            left.remove_prefix(static_cast<std::size_t>(n));
        }
        ::_exit(made ? 0 : 3);
    }
    ::close(out[1]);
    std::string report;
    // A cell that hangs (a read waiting on a pipe) is ended: a minute is far
    // past what any cell takes.
    pollfd p{out[0], POLLIN, 0};
    for (char buffer[4096];;) {
        if (::poll(&p, 1, 60'000) <= 0) {
            ::kill(child, SIGKILL);
            report = "hung";
            break;
        }
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (report == "hung") {
        ADD_FAILURE() << "the cell waited";
        return std::nullopt;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return std::nullopt;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (report.empty()) return std::nullopt;
    return decode(report);
}

bool chinese(std::string_view text) {
    return std::ranges::any_of(text, [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b >= 0xE4 && b <= 0xE9; // the lead byte of a common CJK character
    });
}

void expect_said(const Seen& s, std::optional<pb::FileProblem> kind) {
    ASSERT_TRUE(s.threw) << "no error";
    EXPECT_EQ(s.kind, static_cast<int>(*kind));
    EXPECT_EQ(s.disk_full_type, *kind == pb::FileProblem::disk_full);
    EXPECT_NE(s.what.find("billing_settings.json"), std::string::npos) << s.what;
    EXPECT_TRUE(chinese(s.what)) << s.what;
    EXPECT_EQ(s.what.find("No such"), std::string::npos) << s.what;
}

} // namespace

TEST(FileLayer, EveryConditionTimesReadWriteAndLoad) {
    int skipped = 0;
    for (const Condition& c : conditions()) {
        for (Op op : {Op::read, Op::write, Op::load}) {
            SCOPED_TRACE(std::string(c.name) + (op == Op::read ? " / read" : op == Op::write ? " / write" : " / load"));
            const std::optional<Seen> seen = cell(c, op);
            if (!seen) {
                ++skipped;
                continue;
            }
            const Seen& s = *seen;
            const bool link = s.before.starts_with("link:");
            // Whatever happened, no save left its temporary behind.
            EXPECT_EQ(s.left, "");
            if (op == Op::read) {
                if (c.read_fails) expect_said(s, c.read_fails);
                else EXPECT_FALSE(s.threw) << s.what;
                // A read changes nothing.
                EXPECT_EQ(s.after, s.before);
                EXPECT_EQ(s.target_after, s.target_before);
                continue;
            }
            if (op == Op::write) {
                if (c.write_fails) {
                    expect_said(s, c.write_fails);
                    EXPECT_EQ(s.after, s.before); // refused: nothing replaced
                    EXPECT_EQ(s.target_after, s.target_before);
                } else if (link) {
                    EXPECT_FALSE(s.threw) << s.what;
                    EXPECT_EQ(s.after, s.before); // the link kept
                    // The file it leads to has the text, with its own mode.
                    EXPECT_EQ(s.target_after, file_line("{}\n", 0640));
                } else {
                    EXPECT_FALSE(s.threw) << s.what;
                    const unsigned mode = c.where == Where::as_nobody ? 0600 : 0644; // the owner reads back
                    EXPECT_EQ(s.after, file_line("{}\n", mode));
                }
                continue;
            }
            // A load never loses what was there: a file read is copied
            // aside whole; one that could not be read (or copied, on a full
            // disk) is moved aside as it stands; on a read-only disk nothing
            // moves and nothing is written.
            if (c.where == Where::read_only) {
                EXPECT_EQ(s.after, s.before);
                EXPECT_EQ(s.aside, "");
            } else if (s.read == kUnread || c.where == Where::full_disk) {
                EXPECT_EQ(s.aside, s.before);
            } else {
                EXPECT_EQ(s.aside, file_line(s.read, 0600));
                EXPECT_EQ(s.after, link ? s.before : file_line("{}\n", 0644));
            }
            EXPECT_EQ(s.target_after, c.where == Where::full_disk || s.read == kUnread || !link
                                          ? s.target_before
                                          : file_line("{}\n", 0640));
        }
    }
    // Only the conditions that need root (a mount namespace) may be left out.
    if (::getuid() == 0) EXPECT_EQ(skipped, 0);
    else EXPECT_LE(skipped, 12);
}
