// PCRE2, opened with the first pattern compiled (see platform/lazy_library.h):
// the window's start compiles none; Markdown, the documents' and the secret
// patterns do when they are first used.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "platform/lazy_library.h"

namespace {
// PCRE2 has a separate library for each code unit width, and this is the 8-bit one. It has to
// agree with PCRE2_CODE_UNIT_WIDTH above, which makes PCRE2_SPTR a pointer to bytes.
constexpr const char* kPcre2 = "libpcre2-8.so.0";
} // namespace

// name must be the symbol the library exports, hence the _8 suffix on each line below; the
// unsuffixed names are macros of pcre2.h.
#define PAVO_PCRE2_FORWARD(ret, name, params, args) PAVO_LAZY_FORWARD(kPcre2, ret, name, params, args)

extern "C" {

// Callers may write pcre2_compile: the header's macros turn it into pcre2_compile_8, which is
// defined here. Lengths and offsets count code units, here bytes, so a two-byte UTF-8 character
// counts as 2. The pointer from pcre2_get_ovector_pointer_8 leads into the match data and is valid
// only until that is freed.
PAVO_PCRE2_FORWARD(pcre2_code*, pcre2_compile_8,
                   (PCRE2_SPTR pattern, PCRE2_SIZE length, uint32_t options, int* error, PCRE2_SIZE* offset,
                    pcre2_compile_context* context),
                   (pattern, length, options, error, offset, context))
PAVO_PCRE2_FORWARD(void, pcre2_code_free_8, (pcre2_code * code), (code))
PAVO_PCRE2_FORWARD(int, pcre2_jit_compile_8, (pcre2_code * code, uint32_t options), (code, options))
PAVO_PCRE2_FORWARD(int, pcre2_pattern_info_8, (const pcre2_code* code, uint32_t what, void* where), (code, what, where))
PAVO_PCRE2_FORWARD(int, pcre2_substring_number_from_name_8, (const pcre2_code* code, PCRE2_SPTR name), (code, name))
PAVO_PCRE2_FORWARD(int, pcre2_get_error_message_8, (int error, PCRE2_UCHAR* buffer, PCRE2_SIZE size),
                   (error, buffer, size))
PAVO_PCRE2_FORWARD(pcre2_match_data*, pcre2_match_data_create_8, (uint32_t pairs, pcre2_general_context* context),
                   (pairs, context))
PAVO_PCRE2_FORWARD(pcre2_match_data*, pcre2_match_data_create_from_pattern_8,
                   (const pcre2_code* code, pcre2_general_context* context), (code, context))
PAVO_PCRE2_FORWARD(void, pcre2_match_data_free_8, (pcre2_match_data * data), (data))
PAVO_PCRE2_FORWARD(int, pcre2_match_8,
                   (const pcre2_code* code, PCRE2_SPTR subject, PCRE2_SIZE length, PCRE2_SIZE start, uint32_t options,
                    pcre2_match_data* data, pcre2_match_context* context),
                   (code, subject, length, start, options, data, context))
PAVO_PCRE2_FORWARD(uint32_t, pcre2_get_ovector_count_8, (pcre2_match_data * data), (data))
PAVO_PCRE2_FORWARD(PCRE2_SIZE*, pcre2_get_ovector_pointer_8, (pcre2_match_data * data), (data))
}
