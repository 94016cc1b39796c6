// officecli's OpenXML package reader, with small limits: any bytes either
// open as a package whose every part reads within its bound (and whose XML
// parts parse or are refused as not well-formed), or are refused with the
// tool's error. Nothing is ever written.
#include "fuzz.h"
#include "officecli/package.h"

FUZZ_TARGET(office_package) {
    const std::filesystem::path file = fuzz::write_scratch("document.docx", data);
    officecli::ReadLimits limits;
    limits.part_bytes = 1u << 20;
    limits.package_bytes = 4u << 20;
    limits.parts = 64;
    try {
        officecli::Package package = officecli::Package::open(file, limits);
        FUZZ_CHECK(package.names().size() <= 64, std::to_string(package.names().size()));
        std::uint64_t total = 0;
        for (const std::string& name : package.names()) {
            try {
                const std::string& bytes = package.read(name);
                FUZZ_CHECK(bytes.size() <= limits.part_bytes, name);
                total += bytes.size();
                if (name.ends_with(".xml") || name.ends_with(".rels")) (void)package.xml(name);
            } catch (const officecli::ToolError&) {
                // One part refused (too large, damaged, not well-formed).
            }
        }
        FUZZ_CHECK(total <= limits.package_bytes, std::to_string(total));
    } catch (const officecli::ToolError&) {
        // Not a package, or one refused whole.
    }
}
