#include "pavo_documents/errors.h"
#include "pavo_base/errors.h"

#include <filesystem>
#include <system_error>

namespace pavo_documents {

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
    } catch (const ProcessTimeout&) {
        return "TimeoutError";
    } catch (const JsonDecodeError&) {
        return "JSONDecodeError";
    } catch (const std::filesystem::filesystem_error& e) {
        return e.code() == std::errc::no_such_file_or_directory ? "FileNotFoundError" : "OSError";
    } catch (const std::system_error&) {
        return "OSError";
    } catch (const pavo_base::NotFoundError&) {
        return "KeyError";
    } catch (const pavo_base::TypeError&) {
        return "TypeError";
    } catch (const std::invalid_argument&) {
        return "ValueError";
    } catch (const std::runtime_error&) {
        pavo_base::log_dropped();
        return "RuntimeError";
    } catch (...) {
        pavo_base::log_dropped();
        return "Error";
    }
}

} // namespace pavo_documents
