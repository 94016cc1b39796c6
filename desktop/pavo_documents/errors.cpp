/*
 * Builds the messages of the document errors and names a caught error for storage. An
 * UnreadableContentError is not changed on its way up: in_member and named each return a new error
 * made from the kept reason and member path. error_type_name rethrows the error and lets the order
 * of its handlers pick the name.
 */
#include "pavo_documents/errors.h"
#include "pavo_base/errors.h"

#include <filesystem>
#include <system_error>

namespace pavo_documents {

// The base is initialised before the members, so it copies the reason before reason_ moves it
// away.
UnreadableContentError::UnreadableContentError(std::string reason)
    : pavo_base::RuntimeError(reason), reason_(std::move(reason)) {}

UnreadableContentError::UnreadableContentError(std::string message, std::string reason, std::string member, bool named)
    : pavo_base::RuntimeError(message), reason_(std::move(reason)), member_(std::move(member)), named_(named) {}

// Applied from the inside out: an error about "b.txt" passed through in_member("a.zip") is about
// "a.zip/b.txt". The result counts as not yet named.
UnreadableContentError UnreadableContentError::in_member(const std::string& member) const {
    const std::string path = member_.empty() ? member : member + "/" + member_;
    return UnreadableContentError(reason_, reason_, path, false);
}

// Starts from the bare reason, so naming an error twice does not nest the sentences. Reason R in
// member "b.txt" of "a.zip" gives 无法读取“a.zip”中的“b.txt”：R.
UnreadableContentError UnreadableContentError::named(const std::string& file_name) const {
    std::string sentence = "无法读取“" + file_name + "”";
    if (!member_.empty()) sentence += "中的“" + member_ + "”";
    sentence += "：" + reason_;
    return UnreadableContentError(std::move(sentence), reason_, member_, true);
}

// The base keeps path and code for handlers that ask for them; what() returns text_ because the
// wording of the base's own text is left to the library.
SystemFileError::SystemFileError(const std::filesystem::path& path, std::error_code code)
    : std::filesystem::filesystem_error(code.message(), path, code),
      text_(std::string(code == std::errc::no_such_file_or_directory ? "文件不存在：" : "无法读取文件：") +
            code.message() + ": '" + path.string() + "'") {}

std::filesystem::path resolved_path(const std::filesystem::path& path) {
    std::error_code code;
    // The error_code form is used so that a failure leaves as SystemFileError and not as the
    // library's plain filesystem_error.
    std::filesystem::path resolved = std::filesystem::canonical(path, code);
    if (code) throw SystemFileError(path, code);
    return resolved;
}

// The pointer must hold an exception, since rethrowing a null one is undefined. Handlers are tried
// from the top, so a derived type has to stand before its base: the five special document errors
// before DocumentError, filesystem_error before system_error, and that before runtime_error. A new
// error type needs its handler above that of its base.
std::string error_type_name(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const UnsupportedDocumentError&) {
        return "UnsupportedDocumentError";
    } catch (const DocumentLimitError&) {
        return "DocumentLimitError";
    } catch (const DocumentPermissionError&) {
        return "DocumentPermissionError";
    } catch (const DocumentParserUnavailable&) {
        return "DocumentParserUnavailable";
    } catch (const UnsafeArchiveError&) {
        return "UnsafeArchiveError";
    } catch (const DocumentError&) {
        return "DocumentError";
    } catch (const UnreadableContentError&) {
        return "RuntimeError"; // the name such failures of the outside tools always had
    } catch (const ProcessTimeout&) {
        return "TimeoutError";
    } catch (const JsonDecodeError&) {
        return "JSONDecodeError";
    } catch (const std::filesystem::filesystem_error& e) {
        // SystemFileError arrives here through its base: a missing file found by resolved_path is
        // "FileNotFoundError", a refused folder "OSError".
        return e.code() == std::errc::no_such_file_or_directory ? "FileNotFoundError" : "OSError";
    } catch (const std::system_error&) {
        return "OSError";
    } catch (const pavo_base::NotFoundError&) {
        return "KeyError";
    } catch (const pavo_base::TypeError&) {
        return "TypeError";
    } catch (const std::invalid_argument&) {
        return "ValueError";
    } catch (const std::runtime_error& e) {
        // Only its kind is asked for; the caller keeps the error itself.
        pavo_base::drop_error(e, "only the error's kind is named here");
        return "RuntimeError";
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "only the error's kind is named here");
        return "Error";
    }
}

} // namespace pavo_documents
