/*
 * Unpacks ZIP and tar archives below a destination folder, and reads chosen tar members into
 * memory. Both unpackers resolve the destination to a canonical root, then go through names, kinds
 * and announced sizes, and write members only when that pass refused nothing. A refusal is thrown
 * as ArchiveError; one that comes during the write pass leaves the members written so far on disk.
 * member_inside judges a name, relative_place turns it into the path to write, and write_stream
 * stores the data while one byte counter runs across the members. A compressed tar is first turned
 * into a temporary plain copy.
 */
#include "pavo_download/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <memory>
#include <optional>
#include <set>

#include "pavo_base/text.h"
#include "pavo_base/errors.h"

namespace pavo_download {

namespace fs = std::filesystem;

const ArchiveMessages& general_archive_messages() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const ArchiveMessages m{"压缩包包含不安全路径，已拒绝解压。", "压缩包包含不安全的链接，已拒绝解压。", "",
                                   "压缩包内容过大或文件过多，已拒绝解压。"};
    return m;
}

namespace {

std::string slashes(std::string name) {
    // On POSIX a backslash is an ordinary character, so `a\..\..\x` would pass as one harmless
    // name; as `a/../../x` its climb is seen. The checks and the writes both convert, so they
    // agree on the path.
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

bool drive_absolute(const std::string& name) {
    // Expects converted slashes: `C:\x` has to arrive as `C:/x` to be recognised.
    return name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' && name[2] == '/';
}

bool path_within(const fs::path& root, const fs::path& p) {
    // Compares whole components, not text: with root `/a/b`, `/a/b/c` is within and `/a/bc` is
    // not. The root itself counts as within. Both paths must already be canonical, since `..` and
    // links are not resolved here.
    auto r = root.begin(), i = p.begin();
    for (; r != root.end(); ++r, ++i) {
        if (r->empty()) continue; // a trailing separator of root
        if (i == p.end() || *i != *r) return false;
    }
    return true;
}

// The member's place relative to the destination (".", "..", empty parts gone).
fs::path relative_place(const std::string& member) {
    // `./a//b/../c` becomes `a/c`, and `/x` becomes `x`, because joining an absolute path to the
    // root would replace the root. A leading `..` has nothing to cancel and stays, so a name must
    // pass member_inside before its place is written to.
    fs::path out;
    for (const auto& part : fs::path(slashes(member)).lexically_normal().relative_path())
        if (!part.empty() && part != ".") out /= part;
    return out;
}

// Mode bits we write: permissions only, never setuid, setgid or world-writable.
mode_t safe_mode(mode_t mode, bool dir) {
    // The owner keeps enough access to go on working with the result: a file stored as 0444 gets
    // 0644, a folder stored as 0555 gets 0755, and 04777 on a file drops to 0775.
    mode &= 0775;
    return mode | (dir ? 0700 : 0600);
}

[[noreturn]] void refuse(const std::string& text) {
    throw ArchiveError(text);
}

void refuse_outside(const fs::path& root, const std::string& member, const ArchiveMessages& messages) {
    // Both ways out of this function throw, so callers need no return after it. Without an
    // `outside` callback the fixed text serves; with one, it receives the resolved path, or the
    // merely normalised one when resolving fails.
    if (!messages.outside) refuse(messages.unsafe_path);
    const std::string name = slashes(member);
    fs::path place = name.starts_with("/") ? fs::path(name) : root / name;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(place, ec);
    refuse(messages.outside(ec ? place.lexically_normal() : resolved, root));
}

// Reads one member with `read` into `target`, counting towards the limits.
template <class Read>
void write_stream(const fs::path& target, mode_t mode, Read&& read, std::uint64_t& written,
                  const ArchiveMessages& messages, std::uint64_t max_bytes) {
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    std::error_code ec;
    // An existing link at the target is removed itself, not what it points to; otherwise
    // O_NOFOLLOW would make the open below fail.
    if (fs::is_symlink(target, ec)) fs::remove(target, ec);
    // Private to the owner while the data is incomplete; the member's own mode is set by fchmod
    // after the last byte, which also covers a file that existed before and is not subject to the
    // umask.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) refuse(messages.cannot_write + target.string());
    // Closes the descriptor on each way out, the refusals in the loop included.
    std::unique_ptr<int, void (*)(int*)> guard(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const long long n = read(buffer.data(), buffer.size());
        if (n < 0) refuse(messages.damaged + target.filename().string());
        if (n == 0) break;
        // `written` belongs to the caller and is not reset per member, so the limit holds for the
        // sum. It counts bytes really produced, whatever the headers announced, and is checked
        // before the block reaches the disk.
        written += static_cast<std::uint64_t>(n);
        if (written > max_bytes) refuse(messages.too_large);
        // write may take only part of a block, so the loop goes on from `off`; an interrupted call
        // is simply repeated.
        for (long long off = 0; off < n;) {
            const ssize_t w = ::write(fd, buffer.data() + off, static_cast<std::size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) refuse(messages.cannot_write + target.string());
            off += w;
        }
    }
    ::fchmod(fd, safe_mode(mode, false));
}

} // namespace

// `root` must be canonical. Links already on disk are followed while resolving, so the answer
// depends on what exists at the time of the call. With root `/d`, `a/../b` is inside, `a/../../x`
// resolves to `/x` and is not; an absolute name is judged as it stands.
bool member_inside(const fs::path& root, const std::string& member) {
    const std::string name = slashes(member);
    if (drive_absolute(name)) return false;
    try {
        const fs::path joined = name.starts_with("/") ? fs::path(name) : root / name;
        return path_within(root, fs::weakly_canonical(joined));
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a member that cannot be resolved is refused with the archive");
        return false;
    }
}

// ---- ZIP ----

namespace {

// The file-type bits of a POSIX mode, and their value for a symbolic link: 0120777 masked gives
// 0120000.
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kLinkType = 0120000;

// The member's POSIX mode when the archive stores one, else 0.
unsigned zip_mode(zip_t* zip, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0) return 0;
    // The POSIX mode sits in the upper half of the attributes: 0xA1FF0000 gives 0xA1FF, which is
    // 0120777 in octal.
    return attributes >> 16;
}

} // namespace

void extract_zip(const fs::path& zip_path, const fs::path& destination, const ArchiveMessages& messages,
                 const ExtractLimits& limits) {
    fs::create_directories(destination);
    const fs::path root = fs::weakly_canonical(destination);
    int error = 0;
    // Opened for reading only, and released with zip_discard, which closes without writing changes
    // back.
    std::unique_ptr<zip_t, void (*)(zip_t*)> archive(zip_open(zip_path.c_str(), ZIP_RDONLY, &error),
                                                     [](zip_t* z) { zip_discard(z); });
    if (!archive) {
        // A failed open leaves no archive object to ask, so the text is made from the bare error
        // code.
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        const std::string text = zip_error_strerror(&e);
        zip_error_fini(&e);
        refuse(messages.cannot_open + text);
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (static_cast<std::size_t>(count) > limits.max_members) refuse(messages.too_large);
    std::uint64_t announced = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Raw means the name's bytes as stored, without conversion. The write pass must ask with
        // the same flag, or it would write a name other than the one checked.
        const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (!name) refuse(messages.unsafe_path);
        if (!member_inside(root, name)) refuse_outside(root, name, messages);
        if (messages.zip_links_refused && (zip_mode(archive.get(), index) & kTypeMask) == kLinkType)
            refuse(messages.link);
        zip_stat_t st;
        // A size counts here only when libzip knows it; write_stream's count of real bytes covers
        // the rest.
        if (zip_stat_index(archive.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) announced += st.size;
        if (announced > limits.max_bytes) refuse(messages.too_large);
    }
    // An empty archive is an error only for callers that supply a text for it.
    if (count == 0 && !messages.empty.empty()) refuse(messages.empty);
    std::uint64_t written = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const std::string name = slashes(zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW));
        const fs::path target = root / relative_place(name);
        // ZIP marks a folder by the trailing slash of its name. Its stored mode is not applied.
        if (name.ends_with("/") || target == root) {
            fs::create_directories(target);
            continue;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // Used when the entry was not made on Unix or carries no mode. Otherwise the permission
        // bits are taken, 0100755 giving 0755, and safe_mode narrows them on writing.
        mode_t mode = 0644;
        if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0)
            mode = static_cast<mode_t>((attributes >> 16) & 0777);
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive.get(), index, 0), &zip_fclose);
        if (!file) refuse(messages.damaged + name + "（" + zip_error_strerror(zip_get_error(archive.get())) + "）");
        write_stream(
            target, mode,
            [&](char* buf, std::size_t size) { return static_cast<long long>(zip_fread(file.get(), buf, size)); },
            written, messages, limits.max_bytes);
    }
}

// ---- tar ----

namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

ArchivePtr open_tar(const fs::path& path, const ArchiveMessages& messages) {
    // Owned from the start, so a refusal below still frees the reader. Any compression is
    // accepted, but only tar formats inside it.
    ArchivePtr a(archive_read_new(), &archive_read_free);
    archive_read_support_filter_all(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK)
        refuse(messages.cannot_open + archive_error_string(a.get()));
    return a;
}

std::string reason(archive* a) {
    const char* text = archive_error_string(a);
    // libarchive may have no text to give, and a std::string must not be built from null.
    return text ? text : "unknown error";
}

struct TarMember {
    fs::path place;
    mode_t type = 0;
};

// Pass one: names, kinds, links and sizes, before anything is written.
void check_tar(const fs::path& archive_path, const fs::path& root, const ArchiveMessages& messages,
               const ExtractLimits& limits) {
    ArchivePtr a = open_tar(archive_path, messages);
    std::vector<TarMember> members;
    // Places of the symbolic links, compared with the members only after the last header, as a
    // link may be listed after a member below it. With link `a` and file `a/b`, walking up from
    // `a/b` meets `a` and the archive is refused.
    std::set<fs::path> links;
    std::uint64_t announced = 0;
    archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        const mode_t type = archive_entry_filetype(entry);
        // Hard links are refused even when `links_allowed` is set; that switch concerns symbolic
        // links.
        if (archive_entry_hardlink(entry)) refuse(messages.link);
        if (type == AE_IFLNK) {
            const char* t = archive_entry_symlink(entry);
            const std::string target = slashes(t ? t : "");
            const fs::path place = relative_place(name);
            // A relative target counts from the link's own folder: `a/b/l` pointing to `../c`
            // means `a/c` and is inside, while `../../../x` leaves the root.
            const std::string from_root = (place.parent_path() / target).string();
            if (target.empty() || !messages.links_allowed ||
                !member_inside(root, target.starts_with("/") ? target : from_root))
                refuse(messages.link);
            links.insert(place);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            refuse(messages.unsafe_path);
        }
        if (!member_inside(root, name)) refuse_outside(root, name, messages);
        members.push_back({relative_place(name), type});
        if (members.size() > limits.max_members) refuse(messages.too_large);
        if (archive_entry_size_is_set(entry)) announced += static_cast<std::uint64_t>(archive_entry_size(entry));
        if (announced > limits.max_bytes) refuse(messages.too_large);
    }
    if (rc != ARCHIVE_EOF) refuse(messages.damaged + reason(a.get()));
    if (members.empty() && !messages.empty.empty()) refuse(messages.empty);
    // Nothing is written through a link: no member lies below one.
    for (const TarMember& m : members)
        for (fs::path prefix = m.place.parent_path(); !prefix.empty(); prefix = prefix.parent_path())
            if (links.contains(prefix)) refuse(messages.unsafe_path);
}

// A compressed tar is decompressed once into "<archive>.tar.tmp" beside it, so
// that the check pass and the write pass read plain tar (xz decoding is the
// cost; a plain tar skips member data by seeking). The uncompressed size is
// bounded like the members. Nothing returns when the archive is not compressed.
std::optional<fs::path> decompressed_copy(const fs::path& archive_path, const ArchiveMessages& messages,
                                          const ExtractLimits& limits) {
    ArchivePtr a(archive_read_new(), &archive_read_free);
    archive_read_support_filter_all(a.get());
    // The raw format presents the whole decompressed stream as a single entry, so the tar
    // structure is not interpreted here.
    archive_read_support_format_raw(a.get());
    if (archive_read_open_filename(a.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        refuse(messages.cannot_open + reason(a.get()));
    archive_entry* entry = nullptr;
    if (archive_read_next_header(a.get(), &entry) != ARCHIVE_OK) refuse(messages.damaged + reason(a.get()));
    if (archive_filter_code(a.get(), 0) == ARCHIVE_FILTER_NONE) return std::nullopt;
    fs::path out = archive_path;
    out += ".tar.tmp";
    // Counts the copy alone; the members get their own counter later. With 1000 members allowed,
    // the bound is max_bytes plus 1024 * 1001 = 1025024 bytes.
    std::uint64_t written = 0;
    // The tar framing adds at most a header and padding per member.
    const std::uint64_t bound = limits.max_bytes + 1024ULL * (limits.max_members + 1);
    try {
        write_stream(
            out, 0600,
            [&](char* buf, std::size_t size) { return static_cast<long long>(archive_read_data(a.get(), buf, size)); },
            written, messages, bound);
    } catch (...) {
        // The caller's clean-up starts only once this function has returned, so a partial copy has
        // to be removed here. The error code keeps a failed removal from replacing the original
        // exception.
        std::error_code ec;
        fs::remove(out, ec);
        throw;
    }
    return out;
}

} // namespace

void extract_tar(const fs::path& archive_path, const fs::path& destination, const ArchiveMessages& messages,
                 const ExtractLimits& limits) {
    fs::create_directories(destination);
    const fs::path root = fs::weakly_canonical(destination);
    const std::optional<fs::path> plain = decompressed_copy(archive_path, messages, limits);
    // Removes the temporary copy on success and on refusal alike. For a plain tar `p` is empty and
    // the caller's archive is left alone. It refers to `plain`, so it must be declared after it.
    struct Remove {
        const std::optional<fs::path>& p;
        ~Remove() {
            std::error_code ec;
            if (p) fs::remove(*p, ec);
        }
    } remove_plain{plain};
    const fs::path& source = plain ? *plain : archive_path;
    check_tar(source, root, messages, limits);
    // The check consumed its reader, so the write pass opens the same source anew.
    ArchivePtr a = open_tar(source, messages);
    archive_entry* entry = nullptr;
    std::uint64_t written = 0;
    int rc;
    while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        const fs::path target = root / relative_place(archive_entry_pathname(entry));
        const mode_t type = archive_entry_filetype(entry);
        const auto mode = static_cast<mode_t>(archive_entry_perm(entry));
        if (type == AE_IFDIR) {
            // The folder may exist already, made for an earlier member below it; the stored mode
            // is applied either way.
            fs::create_directories(target);
            ::chmod(target.c_str(), safe_mode(mode, true));
        } else if (type == AE_IFLNK) {
            if (target.has_parent_path()) fs::create_directories(target.parent_path());
            std::error_code ec;
            // create_symlink fails on an existing name, so an older file or link makes way first.
            // A folder with content is not removed, and the creation then throws.
            fs::remove(target, ec);
            fs::create_symlink(archive_entry_symlink(entry), target);
        } else {
            write_stream(
                target, mode,
                [&](char* buf, std::size_t size) {
                    return static_cast<long long>(archive_read_data(a.get(), buf, size));
                },
                written, messages, limits.max_bytes);
        }
    }
    // Anything but ARCHIVE_OK ends the loop, warnings included, so only a clean end of archive
    // counts as complete.
    if (rc != ARCHIVE_EOF) refuse(messages.damaged + reason(a.get()));
}

// ---- chosen files ----

std::map<std::string, std::string> read_named_entries(const fs::path& path, const std::vector<std::string>& names,
                                                      std::uint64_t max_bytes_each, const std::string& too_large,
                                                      std::size_t max_members) {
    // Names match without regard to case, and the result uses the caller's spelling. Of two asked
    // names that fold alike, the later one stands.
    std::map<std::string, std::string> wanted; // folded -> asked
    for (const std::string& n : names) wanted[pavo_base::casefold(n)] = n;
    ArchivePtr a(archive_read_new(), &archive_read_free);
    archive_read_support_filter_all(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 1 << 20) != ARCHIVE_OK) refuse(reason(a.get()));
    std::map<std::string, std::string> out;
    archive_entry* entry = nullptr;
    std::size_t seen = 0;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        // Counts every header, wanted or not, so a long archive cannot keep the search going past
        // the limit.
        if (++seen > max_members) refuse(too_large);
        const char* raw = archive_entry_pathname(entry);
        std::string stored = raw ? raw : "";
        while (!stored.empty() && stored.back() == '/') stored.pop_back();
        // Only the last component is compared: asking for `tool` finds `x/y/Tool` in any folder.
        const std::size_t slash = stored.find_last_of('/');
        const std::string last = slash == std::string::npos ? stored : stored.substr(slash + 1);
        auto it = wanted.find(pavo_base::casefold(last));
        // A folder that bears a wanted name is passed over, while a link or special file of that
        // name is refused below.
        if (it == wanted.end() || archive_entry_filetype(entry) == AE_IFDIR) continue;
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry))
            refuse("压缩包中的 " + it->second + " 是链接，已拒绝");
        if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > max_bytes_each)
            refuse(too_large);
        std::string data;
        char buffer[65536];
        la_ssize_t n = 0;
        while ((n = archive_read_data(a.get(), buffer, sizeof buffer)) > 0) {
            // Checked before appending, so `data` stays within the limit even when the header
            // announced no size.
            if (data.size() + static_cast<std::size_t>(n) > max_bytes_each) refuse(too_large);
            data.append(buffer, static_cast<std::size_t>(n));
        }
        if (n < 0) refuse(reason(a.get()));
        // A later member of the same name replaces the earlier one. A name that is not found has
        // no entry in the result and raises no error.
        out[it->second] = std::move(data);
    }
    if (rc != ARCHIVE_EOF) refuse(reason(a.get()));
    return out;
}

} // namespace pavo_download
