// libzip (with the compression and crypto libraries behind it), opened on the
// first call (see lazy_library.h): only installing skills, the WebDAV sync's
// skills archive and updating the program read or write archives (and, in the
// desktop program, reading documents).
#include <zip.h>

#include "lazy_library.h"

namespace {
// Forwards libzip's functions to the real library, so that the first archive call, and not the
// program's start, pays for loading it. Callers use the ordinary zip.h interface and see the
// library's own return values and error objects. The constant is the versioned soname, which has
// to change together with the header if libzip's binary interface does, since the prototypes here
// are taken on trust when the looked-up address is cast.
constexpr const char* kLibzip = "libzip.so.4";
} // namespace

// Fixes the soname, so an entry gives just the return type, name, parameters and call arguments.
// The last two are bracketed lists, which keeps their commas from splitting them into more macro
// arguments. The name passes through two macros before it is turned into a string, so a name that
// zip.h defined as a plain macro would be replaced first, and the replacement would be both
// defined and looked up.
#define BRINDLE_ZIP_FORWARD(ret, name, params, args) BRINDLE_LAZY_FORWARD(kLibzip, ret, name, params, args)

extern "C" {

// The parameter list and the argument list must name the same values in the same order: the
// compiler catches a wrong type, but two swapped arguments of the same type, such as time and date
// in zip_file_set_dostime, would pass unnoticed. The error helpers are forwarded as well, so
// preparing a zip_error_t with zip_error_init already opens the library. No forwarder keeps or
// frees anything: whether an archive, source or buffer has changed hands is decided by libzip, as
// with free_when_done, which is handed on as given.
BRINDLE_ZIP_FORWARD(zip_t*, zip_open, (const char* path, int flags, int* error), (path, flags, error))
BRINDLE_ZIP_FORWARD(zip_t*, zip_open_from_source, (zip_source_t * source, int flags, zip_error_t* error),
                    (source, flags, error))
BRINDLE_ZIP_FORWARD(void, zip_discard, (zip_t * archive), (archive))
BRINDLE_ZIP_FORWARD(int, zip_close, (zip_t * archive), (archive))
BRINDLE_ZIP_FORWARD(const char*, zip_strerror, (zip_t * archive), (archive))
BRINDLE_ZIP_FORWARD(void, zip_error_init, (zip_error_t * error), (error))
BRINDLE_ZIP_FORWARD(void, zip_error_init_with_code, (zip_error_t * error, int code), (error, code))
BRINDLE_ZIP_FORWARD(void, zip_error_fini, (zip_error_t * error), (error))
BRINDLE_ZIP_FORWARD(const char*, zip_error_strerror, (zip_error_t * error), (error))
BRINDLE_ZIP_FORWARD(int, zip_error_code_zip, (const zip_error_t* error), (error))
BRINDLE_ZIP_FORWARD(int, zip_error_code_system, (const zip_error_t* error), (error))
BRINDLE_ZIP_FORWARD(int, zip_error_system_type, (const zip_error_t* error), (error))
BRINDLE_ZIP_FORWARD(zip_error_t*, zip_get_error, (zip_t * archive), (archive))
BRINDLE_ZIP_FORWARD(zip_error_t*, zip_file_get_error, (zip_file_t * file), (file))
BRINDLE_ZIP_FORWARD(void, zip_stat_init, (zip_stat_t * stat), (stat))
BRINDLE_ZIP_FORWARD(zip_int64_t, zip_get_num_entries, (zip_t * archive, zip_flags_t flags), (archive, flags))
BRINDLE_ZIP_FORWARD(const char*, zip_get_name, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                    (archive, index, flags))
BRINDLE_ZIP_FORWARD(zip_int64_t, zip_name_locate, (zip_t * archive, const char* name, zip_flags_t flags),
                    (archive, name, flags))
BRINDLE_ZIP_FORWARD(int, zip_file_get_external_attributes,
                    (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* system,
                     zip_uint32_t* attributes),
                    (archive, index, flags, system, attributes))
BRINDLE_ZIP_FORWARD(zip_file_t*, zip_fopen_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                    (archive, index, flags))
BRINDLE_ZIP_FORWARD(zip_int64_t, zip_fread, (zip_file_t * file, void* buffer, zip_uint64_t length),
                    (file, buffer, length))
BRINDLE_ZIP_FORWARD(int, zip_fclose, (zip_file_t * file), (file))
BRINDLE_ZIP_FORWARD(const char*, zip_file_strerror, (zip_file_t * file), (file))
BRINDLE_ZIP_FORWARD(zip_source_t*, zip_source_buffer_create,
                    (const void* data, zip_uint64_t length, int free_when_done, zip_error_t* error),
                    (data, length, free_when_done, error))
BRINDLE_ZIP_FORWARD(void, zip_source_free, (zip_source_t * source), (source))
BRINDLE_ZIP_FORWARD(zip_source_t*, zip_source_buffer,
                    (zip_t * archive, const void* data, zip_uint64_t length, int free_when_done),
                    (archive, data, length, free_when_done))
BRINDLE_ZIP_FORWARD(int, zip_stat_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat),
                    (archive, index, flags, stat))
BRINDLE_ZIP_FORWARD(zip_int64_t, zip_dir_add, (zip_t * archive, const char* name, zip_flags_t flags),
                    (archive, name, flags))
BRINDLE_ZIP_FORWARD(zip_int64_t, zip_file_add,
                    (zip_t * archive, const char* name, zip_source_t* source, zip_flags_t flags),
                    (archive, name, source, flags))
BRINDLE_ZIP_FORWARD(int, zip_file_set_dostime,
                    (zip_t * archive, zip_uint64_t index, zip_uint16_t time, zip_uint16_t date, zip_flags_t flags),
                    (archive, index, time, date, flags))
BRINDLE_ZIP_FORWARD(int, zip_file_set_external_attributes,
                    (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t system,
                     zip_uint32_t attributes),
                    (archive, index, flags, system, attributes))
BRINDLE_ZIP_FORWARD(int, zip_set_file_compression,
                    (zip_t * archive, zip_uint64_t index, zip_int32_t method, zip_uint32_t level),
                    (archive, index, method, level))
}
