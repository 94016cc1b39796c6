// The document service's own reading of text attachments and its chunking:
// the first byte picks the file kind (.txt, .md, .csv, .json), the rest is the
// file. A file is read into a record or refused with the service's error; its
// chunks are numbered 1, 2, ... with valid UTF-8 texts of at most one window,
// and split_text never gives a piece longer than its window.
#include <string>

#include "fuzz.h"
#include "pavo_base/text.h"
#include "pavo_documents/chunker.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/text_adapter.h"

namespace pd = pavo_documents;

FUZZ_TARGET(document_text) {
    if (data.empty()) return;
    static const char* const kSuffixes[] = {".txt", ".md", ".csv", ".json"};
    const char* suffix = kSuffixes[static_cast<unsigned char>(data[0]) % 4];
    const std::string_view body = data.substr(1);

    for (const std::string& piece : pd::split_text(body, 64, 8))
        FUZZ_CHECK(pavo_base::cp_length(piece) <= 64, std::to_string(pavo_base::cp_length(piece)));

    const auto file = fuzz::write_scratch(std::string("attachment") + suffix, body);
    pd::DocumentRecord record;
    try {
        record = pd::TextAdapter().parse(file, "doc-1");
    } catch (const pd::JsonDecodeError&) {
        return; // JSON that is not JSON, or nested past the bound
    }
    std::int64_t ordinal = 0;
    for (const pd::DocumentChunk& chunk : pd::chunk_record(record)) {
        FUZZ_CHECK(chunk.ordinal == ++ordinal, std::to_string(chunk.ordinal));
        FUZZ_CHECK(pavo_base::is_valid_utf8(chunk.text), chunk.id);
        FUZZ_CHECK(pavo_base::cp_length(chunk.text) <= pd::CHUNK_TARGET, std::to_string(chunk.text.size()));
    }
}
