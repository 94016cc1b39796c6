// An OpenXML package held in memory: its parts by name, in archive order,
// read from and written back to a ZIP file (written beside the target and
// renamed over it, so a failed save never leaves a half-written package).
#pragma once

#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace officecli {

// A failure the tool reports on standard error: exit status 1, 3 for a
// document refused by a limit (the message then stands alone, for the user),
// or 4 for a file that is no Office document the tool can read (not a ZIP
// package, none of the three kinds, a damaged part).
struct ToolError {
    std::string message;
    bool limit = false;
    bool unreadable = false;

    static ToolError unreadable_package(std::string message) { return {std::move(message), false, true}; }
};

// What reading a package may cost: decompressed bytes per part (also at most
// `ratio` times the part's compressed size) and per package, and parts.
struct ReadLimits {
    std::uint64_t part_bytes = 100ull << 20;
    std::uint64_t package_bytes = 2048ull << 20;
    double ratio = 200;
    std::int64_t parts = 1000;
};

class Package {
public:
    // Lists the parts; each is decompressed when it is first read, counting the
    // bytes that really come out (never the sizes the headers claim).
    static Package open(const std::filesystem::path& path, const ReadLimits& limits = {});

    bool has(const std::string& name) const;
    const std::string& read(const std::string& name) const;
    void write(const std::string& name, std::string bytes);
    const std::vector<std::string>& names() const { return order_; }

    // Parses a part as XML; ToolError when it is missing or not well-formed.
    pugi::xml_document xml(const std::string& name) const;
    void write_xml(const std::string& name, const pugi::xml_document& doc);

    void save(const std::filesystem::path& path) const;

private:
    struct Source; // the open archive that parts not yet read come from

    std::vector<std::string> order_;
    // Parts read or written so far; a part not yet read maps to its index in `source_`.
    mutable std::map<std::string, std::string> parts_;
    mutable std::map<std::string, std::uint64_t> unread_;
    std::shared_ptr<Source> source_;
};

// Targets of a part's relationships: id -> part name (internal targets only).
std::map<std::string, std::string> relationships(const Package& package, const std::string& part);
// The relationships part name of a part ("word/_rels/document.xml.rels").
std::string rels_name(const std::string& part);
// A relationship target resolved against the folder of its source part.
std::string resolve_target(const std::string& source_part, const std::string& target);

// The blank packages of "create".
Package blank_docx(const std::string& locale);
Package blank_xlsx();
Package blank_pptx();

// Text helpers.
std::string xml_escape(const std::string& text);

// An element's name without its namespace prefix ("w:p" -> "p").
std::string_view local_name(pugi::xml_node n);
// The first child element with that local name.
pugi::xml_node child_local(pugi::xml_node n, std::string_view name);

} // namespace officecli
