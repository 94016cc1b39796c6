/*
 * Cuts text into overlapping windows and turns a parsed record into numbered chunks. chunk_record
 * checks the entries, renders each paragraph or table as one string and passes it to split_text,
 * which normalises, cuts and trims it. In between, the text is held as UTF-32, so window sizes
 * count code points and a cut cannot fall inside a UTF-8 sequence. The pieces come back as UTF-8,
 * and the empty ones are dropped before they get an ordinal.
 */
#include "pavo_documents/chunker.h"

#include "pavo_base/errors.h"
#include "pavo_base/text.h"

namespace pavo_documents {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// White space as the trimming of the chunker sees it (general category Zs or
// bidirectional class WS, B, S).
bool is_ws(char32_t cp) {
    return pavo_base::is_space(cp);
}

std::u32string normalise(std::string_view text) {
    std::u32string in = pavo_base::to_code_points(text);
    std::u32string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == U'\r') {
            out.push_back(U'\n');
            // Skips the LF of a CR LF pair, so the pair gives one line feed and not two.
            if (i + 1 < in.size() && in[i + 1] == U'\n') ++i;
        } else {
            out.push_back(in[i]);
        }
    }
    std::size_t b = 0, e = out.size();
    while (b < e && is_ws(out[b])) ++b;
    while (e > b && is_ws(out[e - 1])) --e;
    // Text of white space alone ends with b == e and comes back empty, which split_text answers
    // with no pieces.
    return out.substr(b, e - b);
}

// Trims one window's copy only; split_text steps on from the untrimmed end, so trimming does not
// shift the next window.
std::string trimmed_piece(const std::u32string& text, std::size_t start, std::size_t end) {
    while (start < end && is_ws(text[start])) ++start;
    while (end > start && is_ws(text[end - 1])) --end;
    return pavo_base::from_code_points(std::u32string_view(text).substr(start, end - start));
}

Dict location_of(const Dict& entry, bool with_section) {
    Dict location;
    for (const char* key : {"page", "slide", "sheet", "path", "section"}) {
        // Table chunks are located without their section; paragraph chunks keep it.
        if (!with_section && std::string_view(key) == "section") continue;
        if (const Value* v = entry.find(key)) location.set(key, *v);
    }
    return location;
}

const Dict& entry_dict(const Value& entry) {
    const Dict* d = entry.if_dict();
    if (!d) throw pavo_base::TypeError("a record entry must be a mapping");
    return *d;
}

} // namespace

std::string value_text(const Value& value) {
    if (const std::string* s = value.if_string()) return *s;
    return pavo_base::to_str(value);
}

// Without any break mark, 4000 code points at the default sizes give the windows [0, 1800), [1620,
// 3420) and [3240, 4000).
std::vector<std::string> split_text(std::string_view raw, std::size_t target, std::size_t overlap) {
    std::vector<std::string> pieces;
    const std::u32string text = normalise(raw);
    const std::size_t length = text.size();
    if (length == 0) return pieces;
    const std::size_t half = target / 2;
    std::size_t start = 0;
    while (start < length) {
        std::size_t end = std::min(length, start + target);
        if (end < length) {
            // The last break mark inside [start, end); all three rank equally.
            std::ptrdiff_t boundary = -1;
            // Walks back from end - 1 to start, so the first hit is the last mark. A point in the
            // window's final position does not count, as its space would lie outside the window.
            for (std::size_t i = end; i-- > start;) {
                const char32_t c = text[i];
                if (c == U'\n' || c == U'\u3002' || (c == U'.' && i + 1 < end && text[i + 1] == U' ')) {
                    boundary = static_cast<std::ptrdiff_t>(i);
                    break;
                }
            }
            // The mark itself stays in this piece, hence the + 1. In the first default window a
            // mark at 900 is ignored, while one at 901 gives end = 902 and a next start of 722.
            if (boundary > static_cast<std::ptrdiff_t>(start + half)) end = static_cast<std::size_t>(boundary) + 1;
        }
        pieces.push_back(trimmed_piece(text, start, end));
        // Without this stop the text's tail would be cut again into ever shorter pieces made of
        // overlap alone.
        if (end >= length) break;
        // At least one step forward, so the loop ends even when the overlap is as long as the
        // window. The comparison keeps the unsigned subtraction from wrapping when end is smaller
        // than the overlap.
        start = std::max(start + 1, end > overlap ? end - overlap : 0);
    }
    return pieces;
}

std::vector<DocumentChunk> chunk_record(const DocumentRecord& record) {
    std::vector<DocumentChunk> chunks;
    std::int64_t ordinal = 0;
    // One ordinal runs through paragraphs, tables and summary. It rises only after the empty
    // check, so skipped pieces leave no gap in the numbers.
    auto add = [&](std::string_view text, const Dict& location, const char* kind) {
        for (std::string& piece : split_text(text)) {
            if (piece.empty()) continue;
            DocumentChunk chunk;
            chunk.id = "chunk-" + random_uuid_hex();
            chunk.file_id = record.file_id;
            chunk.text = std::move(piece);
            chunk.ordinal = ++ordinal;
            chunk.location = location;
            chunk.metadata = Dict{{"kind", kind}};
            chunks.push_back(std::move(chunk));
        }
    };
    // Validate every entry first: a bad entry fails the whole call, leaving no partial result.
    for (const Value& entry : record.paragraphs) entry_dict(entry);
    for (const Value& entry : record.tables) entry_dict(entry);

    for (const Value& entry : record.paragraphs) {
        const Dict& d = entry_dict(entry);
        const Value text = d.get("text");
        // A null text must become an empty string here, because value_text would turn it into a
        // "None" chunk.
        add(text.is_null() ? std::string() : value_text(text), location_of(d, true), "paragraph");
    }
    for (const Value& entry : record.tables) {
        const Dict& d = entry_dict(entry);
        const Value rows = d.get("rows");
        std::string text;
        if (const List* list = rows.if_list()) {
            bool first_row = true;
            for (const Value& row : *list) {
                if (!first_row) text.push_back('\n');
                first_row = false;
                if (const List* cells = row.if_list()) {
                    bool first_cell = true;
                    for (const Value& cell : *cells) {
                        if (!first_cell) text += " | ";
                        first_cell = false;
                        // A null cell is written as "None", so the later cells of the row keep
                        // their position.
                        text += value_text(cell);
                    }
                } else {
                    text += value_text(row);
                }
            }
        } else if (pavo_base::truthy(rows)) {
            // A value that is no list becomes the table's whole text; a falsy one leaves the text
            // empty and gives no chunk.
            text = value_text(rows);
        }
        add(text, location_of(d, false), "table");
    }
    // This also applies when entries exist but hold only white space. The ordinal is then still 0,
    // so the summary's chunks start at 1.
    if (chunks.empty()) add(record.summary, Dict(), "summary");
    return chunks;
}

} // namespace pavo_documents
