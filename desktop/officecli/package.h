// An OpenXML package held in memory: its parts by name, in archive order,
// read from and written back to a ZIP file (written beside the target and
// renamed over it, so a failed save never leaves a half-written package).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace officecli {

// A failure the tool reports on standard error with exit status 1.
struct ToolError {
    std::string message;
};

class Package {
public:
    static Package open(const std::filesystem::path& path);

    bool has(const std::string& name) const { return parts_.contains(name); }
    const std::string& read(const std::string& name) const;
    void write(const std::string& name, std::string bytes);
    const std::vector<std::string>& names() const { return order_; }

    // Parses a part as XML; ToolError when it is missing or not well-formed.
    pugi::xml_document xml(const std::string& name) const;
    void write_xml(const std::string& name, const pugi::xml_document& doc);

    void save(const std::filesystem::path& path) const;

private:
    std::vector<std::string> order_;
    std::map<std::string, std::string> parts_;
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
