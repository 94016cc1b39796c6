// What the document tools print, decoded as the program decodes a child's
// output, as the adapters read it: the first byte
// picks the PDF worker's answer or the Office tool's three answers (element
// tree, statistics, text view: the payload cut where the next four bytes
// say) and the file kind. An answer is read into a record or refused with a
// document or base error (never another exception); a record's texts are
// valid UTF-8, its summary at most 2,000 characters, its chunks numbered from
// 1 within one window, and the record survives its stored form.
#include <string>

#include "fuzz.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_documents/chunker.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/officecli_adapter.h"
#include "pavo_documents/pdf_adapter.h"
#include "pavo_process/collect.h"

namespace pd = pavo_documents;
using pavo_base::Value;

namespace {

void check_texts(const pavo_base::List& items, const char* what) {
    for (const Value& item : items) {
        const Value text = item.get("text");
        if (const std::string* s = text.if_string()) FUZZ_CHECK(pavo_base::is_valid_utf8(*s), what);
        const Value title = item.get("title");
        if (const std::string* s = title.if_string()) FUZZ_CHECK(pavo_base::is_valid_utf8(*s), what);
    }
}

void check_record(const pd::DocumentRecord& record) {
    check_texts(record.paragraphs, "paragraph");
    check_texts(record.sections, "section");
    FUZZ_CHECK(pavo_base::is_valid_utf8(record.summary), "summary");
    FUZZ_CHECK(pavo_base::cp_length(record.summary) <= 2000, std::to_string(pavo_base::cp_length(record.summary)));
    FUZZ_CHECK(record.pages_or_slides >= 0, std::to_string(record.pages_or_slides));
    for (const Value& warning : record.warnings) FUZZ_CHECK(warning.is_string(), pavo_base::to_json(warning));
    std::int64_t ordinal = 0;
    for (const pd::DocumentChunk& chunk : pd::chunk_record(record)) {
        FUZZ_CHECK(chunk.ordinal == ++ordinal, std::to_string(chunk.ordinal));
        FUZZ_CHECK(pavo_base::is_valid_utf8(chunk.text), chunk.id);
        FUZZ_CHECK(pavo_base::cp_length(chunk.text) <= pd::CHUNK_TARGET, std::to_string(chunk.text.size()));
    }
    // The stored form reads back to the same record.
    pd::DocumentRecord stored = record;
    stored.file_id = stored.file_name = stored.file_type = "x";
    stored.source_path = stored.stored_path = stored.parser = "x";
    const std::string once = pavo_base::to_json(stored.as_dict());
    FUZZ_CHECK(pavo_base::to_json(pd::DocumentRecord::from_dict(stored.as_dict()).as_dict()) == once, once);
}

} // namespace

FUZZ_TARGET(document_answers) {
    if (data.empty()) return;
    const unsigned pick = static_cast<unsigned char>(data[0]);
    const fuzz::Split split = fuzz::split_input(data.substr(1));
    // The tools' output reaches the readers decoded, as the children's output is.
    const auto printed = [](std::string_view bytes) { return pavo_process::decode_output(bytes); };
    pd::DocumentRecord record;
    try {
        if (pick % 2 == 0) {
            record = pd::PdfAdapter::read_answer(printed(split.payload));
        } else {
            static const char* const kSuffixes[] = {"docx", "xlsx", "pptx"};
            const std::string_view p = split.payload;
            const auto answer = [&](std::string_view part) {
                return pd::OfficeCliAdapter::data(pd::OfficeCliAdapter::answer_value(printed(part)));
            };
            const Value tree = answer(p.substr(0, split.a));
            const Value stats = answer(p.substr(split.a, split.b - split.a));
            const Value text = answer(p.substr(split.b));
            record = pd::OfficeCliAdapter::read_answers(tree, stats, text, kSuffixes[(pick / 2) % 3]);
        }
    } catch (const pavo_base::ArgumentError&) {
        return; // no JSON, or a page number that is none: the adapter's refusal
    } catch (const pavo_base::TypeError&) {
        return; // an answer of another shape
    } catch (const pavo_base::NotFoundError&) {
        return; // a scanned page without its number
    }
    check_record(record);
}
