// The error family of the local document service.
//
// The type names are stored: a failed ingestion writes the name of the error
// that ended it into the record's `parser` field, so these names never change.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "pavo_base/errors.h"

namespace pavo_documents {

// Base error for the local Pavo document service.
class DocumentError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

// The file's type is not one that the service handles.
class UnsupportedDocumentError : public DocumentError {
public:
    using DocumentError::DocumentError;
};

// A configured size or count limit would be exceeded.
class DocumentLimitError : public DocumentError {
public:
    using DocumentError::DocumentError;
};

// The file was not explicitly selected by the user, or is not a regular file.
class DocumentPermissionError : public DocumentError {
public:
    using DocumentError::DocumentError;
};

// The outside tool or environment needed to parse the file is not available.
class DocumentParserUnavailable : public DocumentError {
public:
    using DocumentError::DocumentError;
};

// An archive is refused as unsafe (nesting, paths, links, compression ratio).
class UnsafeArchiveError : public DocumentError {
public:
    using DocumentError::DocumentError;
};

// The file's content is not what its type says, or is damaged: an Office
// file that is no OpenXML package, an archive that is no ZIP. An adapter gives
// the reason in the user's words; the service names the file the user chose
// (and the archive member the reason is about), never the stored copy, and
// `what()` is then the whole sentence.
class UnreadableContentError : public pavo_base::RuntimeError {
public:
    explicit UnreadableContentError(std::string reason);
    const std::string& reason() const { return reason_; }
    // The same reason, found in `member` of an archive (members nest).
    UnreadableContentError in_member(const std::string& member) const;
    // The same reason about the file the user chose.
    UnreadableContentError named(const std::string& file_name) const;
    bool is_named() const { return named_; }

private:
    UnreadableContentError(std::string message, std::string reason, std::string member, bool named);
    std::string reason_, member_;
    bool named_ = false;
};

// A child process ran past its time limit and was stopped.
class ProcessTimeout : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

// A JSON text could not be read (carries the reader's own description).
class JsonDecodeError : public pavo_base::ArgumentError {
public:
    using pavo_base::ArgumentError::ArgumentError;
};

// The operating system's error about a file, said as the system says it and
// after a Chinese lead-in: "文件不存在：No such file or directory: '/x/a.txt'"
// for a file that is not there, "无法读取文件：…" for any other.
class SystemFileError : public std::filesystem::filesystem_error {
public:
    SystemFileError(const std::filesystem::path& path, std::error_code code);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// `path` absolute with every link followed; SystemFileError when that fails
// (the file does not exist, a folder on the way cannot be read).
std::filesystem::path resolved_path(const std::filesystem::path& path);

// The short, stable name of an error's type, as stored in a failed record:
// the document errors by their own names, the others by their kind
// ("FileNotFoundError", "OSError", "TimeoutError", "JSONDecodeError",
// "ValueError", "TypeError", "KeyError", "RuntimeError", "Error").
std::string error_type_name(const std::exception_ptr& error);

} // namespace pavo_documents
