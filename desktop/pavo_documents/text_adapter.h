// Reads plain text, Markdown, CSV and JSON attachments without outside tools.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_documents/models.h"

namespace pavo_documents {

class TextAdapter {
public:
    TextAdapter() = default;
    static constexpr std::string_view name = "pavo-text";

    // Text and Markdown are cut into paragraphs at blank lines (Markdown
    // paragraphs that open with "#" also give sections); a CSV file is one table
    // and one paragraph; a JSON file is checked and rewritten indented (integers
    // of any size kept exactly) before it is cut. Throws JsonDecodeError
    // ("JSON 格式错误：...") for a JSON file that is not valid JSON.
    DocumentRecord parse(const std::filesystem::path& path, const std::string& file_id,
                         const std::string& source_path = "") const;
};

// Reads a JSON text and writes it back with an indent of 2, members in their
// order, non-ASCII unescaped and integers exactly as written, whatever their
// size. Works without recursion; nesting deeper than 1000 levels is refused.
// Throws JsonDecodeError with the reader's description
// ("JSON 格式错误：Expecting value: line 1 column 1 (char 0)").
std::string reindent_json(std::string_view text);

// Lenient CSV rows of a text (comma, double quotes, quoted cells may run over
// line ends; the line break itself is not kept).
std::vector<std::vector<std::string>> read_csv_rows(std::string_view text);

// Text as the adapters read attachments: UTF-8 with a leading byte-order mark
// dropped, invalid bytes as U+FFFD, CR LF and CR as LF.
std::string read_text_file(const std::filesystem::path& path);

} // namespace pavo_documents
