// libzip (with the compression and crypto libraries behind it), opened on the
// first archive read (see platform/lazy_library.h): only reading Office
// documents and installing skills open archives in this program.
#include <zip.h>

#include "platform/lazy_library.h"

namespace {
// The trailing number names the binary interface, which must suit the zip.h this is built with:
// the rows below take their types from that header. Going over to a library with another number
// means building against its header as well.
constexpr const char* kLibzip = "libzip.so.4";
} // namespace

// Keeps the library's name in one place; a row differs from its neighbours only in the function it
// describes.
#define PAVO_ZIP_FORWARD(ret, name, params, args) PAVO_LAZY_FORWARD(kLibzip, ret, name, params, args)

extern "C" {

// The rows cover reading: an archive is let go with zip_discard, which writes nothing back, and
// zip_close has no row. A failed zip_open leaves no archive to ask, only the number in `error`;
// zip_error_init_with_code turns that into a zip_error_t for the text, and zip_error_fini releases
// it. Once an archive or entry is open, its errors come from zip_get_error or zip_file_get_error.
PAVO_ZIP_FORWARD(zip_t*, zip_open, (const char* path, int flags, int* error), (path, flags, error))
PAVO_ZIP_FORWARD(void, zip_discard, (zip_t * archive), (archive))
PAVO_ZIP_FORWARD(void, zip_error_init_with_code, (zip_error_t * error, int code), (error, code))
PAVO_ZIP_FORWARD(void, zip_error_fini, (zip_error_t * error), (error))
PAVO_ZIP_FORWARD(const char*, zip_error_strerror, (zip_error_t * error), (error))
PAVO_ZIP_FORWARD(int, zip_error_code_zip, (const zip_error_t* error), (error))
PAVO_ZIP_FORWARD(int, zip_error_code_system, (const zip_error_t* error), (error))
PAVO_ZIP_FORWARD(int, zip_error_system_type, (const zip_error_t* error), (error))
PAVO_ZIP_FORWARD(zip_error_t*, zip_get_error, (zip_t * archive), (archive))
PAVO_ZIP_FORWARD(zip_error_t*, zip_file_get_error, (zip_file_t * file), (file))
PAVO_ZIP_FORWARD(void, zip_stat_init, (zip_stat_t * stat), (stat))
PAVO_ZIP_FORWARD(int, zip_stat_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat),
                 (archive, index, flags, stat))
PAVO_ZIP_FORWARD(zip_int64_t, zip_get_num_entries, (zip_t * archive, zip_flags_t flags), (archive, flags))
PAVO_ZIP_FORWARD(const char*, zip_get_name, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                 (archive, index, flags))
PAVO_ZIP_FORWARD(int, zip_file_get_external_attributes,
                 (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* system,
                  zip_uint32_t* attributes),
                 (archive, index, flags, system, attributes))
PAVO_ZIP_FORWARD(zip_file_t*, zip_fopen_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                 (archive, index, flags))
PAVO_ZIP_FORWARD(zip_int64_t, zip_fread, (zip_file_t * file, void* buffer, zip_uint64_t length), (file, buffer, length))
PAVO_ZIP_FORWARD(int, zip_fclose, (zip_file_t * file), (file))
}
