// libarchive (with its compression and crypto libraries), opened on the first
// archive read (see platform/lazy_library.h): only the agent installs and the
// tool installers unpack tars.
#include <archive.h>
#include <archive_entry.h>

#include "platform/lazy_library.h"

namespace {
// The name carries the ABI number, as the run-time library does, not the plain .so link of a
// development package. It has to agree with archive.h, from which the types below come.
constexpr const char* kLibarchive = "libarchive.so.13";
} // namespace

// Fixes the library for every line below. params and args each come in their own parentheses, so
// that the commas inside them do not split them into further macro arguments.
#define PAVO_ARCHIVE_FORWARD(ret, name, params, args) PAVO_LAZY_FORWARD(kLibarchive, ret, name, params, args)

extern "C" {
// args repeats the names of params in the same order. Return types follow the header:
// archive_read_data needs its signed la_ssize_t because negative values report errors. A
// libarchive function without a line here is not covered by the deferred opening.
PAVO_ARCHIVE_FORWARD(struct archive*, archive_read_new, (), ())
PAVO_ARCHIVE_FORWARD(int, archive_read_free, (struct archive * a), (a))
PAVO_ARCHIVE_FORWARD(int, archive_read_support_filter_all, (struct archive * a), (a))
PAVO_ARCHIVE_FORWARD(int, archive_read_support_format_tar, (struct archive * a), (a))
PAVO_ARCHIVE_FORWARD(int, archive_read_support_format_gnutar, (struct archive * a), (a))
PAVO_ARCHIVE_FORWARD(int, archive_read_support_format_raw, (struct archive * a), (a))
PAVO_ARCHIVE_FORWARD(int, archive_read_open_filename, (struct archive * a, const char* name, size_t block),
                     (a, name, block))
PAVO_ARCHIVE_FORWARD(int, archive_read_next_header, (struct archive * a, struct archive_entry** entry), (a, entry))
PAVO_ARCHIVE_FORWARD(la_ssize_t, archive_read_data, (struct archive * a, void* buffer, size_t size), (a, buffer, size))
PAVO_ARCHIVE_FORWARD(const char*, archive_error_string, (struct archive * a), (a))
PAVO_ARCHIVE_FORWARD(int, archive_filter_code, (struct archive * a, int n), (a, n))
PAVO_ARCHIVE_FORWARD(const char*, archive_entry_pathname, (struct archive_entry * e), (e))
PAVO_ARCHIVE_FORWARD(const char*, archive_entry_symlink, (struct archive_entry * e), (e))
PAVO_ARCHIVE_FORWARD(const char*, archive_entry_hardlink, (struct archive_entry * e), (e))
PAVO_ARCHIVE_FORWARD(__LA_MODE_T, archive_entry_filetype, (struct archive_entry * e), (e))
PAVO_ARCHIVE_FORWARD(__LA_MODE_T, archive_entry_perm, (struct archive_entry * e), (e))
PAVO_ARCHIVE_FORWARD(la_int64_t, archive_entry_size, (struct archive_entry * e), (e))
PAVO_ARCHIVE_FORWARD(int, archive_entry_size_is_set, (struct archive_entry * e), (e))
}
