#include "officecli/package.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace officecli {

namespace {
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};
} // namespace

Package Package::open(const fs::path& path) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!zip) {
        if (error == ZIP_ER_NOENT || error == ZIP_ER_OPEN) throw ToolError{"cannot open file: " + path.string()};
        throw ToolError{"not an OpenXML package (ZIP): " + path.string()};
    }
    std::unique_ptr<zip_t, void (*)(zip_t*)> guard(zip, [](zip_t* z) { zip_discard(z); });
    Package package;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) throw ToolError{"damaged package"};
        const std::string name = st.name;
        if (!name.empty() && name.back() == '/') continue;
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        if (!file) throw ToolError{"cannot read package part " + name};
        std::string bytes;
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_fread(file, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
        zip_fclose(file);
        if (n < 0) throw ToolError{"damaged package part " + name};
        package.write(name, std::move(bytes));
    }
    return package;
}

const std::string& Package::read(const std::string& name) const {
    auto it = parts_.find(name);
    if (it == parts_.end()) throw ToolError{"missing package part: " + name};
    return it->second;
}

void Package::write(const std::string& name, std::string bytes) {
    if (!parts_.contains(name)) order_.push_back(name);
    parts_[name] = std::move(bytes);
}

pugi::xml_document Package::xml(const std::string& name) const {
    pugi::xml_document doc;
    const std::string& bytes = read(name);
    const auto result = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!result) throw ToolError{"malformed XML in " + name + ": " + result.description()};
    return doc;
}

void Package::write_xml(const std::string& name, const pugi::xml_document& doc) {
    StringWriter writer;
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration);
    write(name, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" + writer.out);
}

void Package::save(const fs::path& path) const {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const fs::path temp = folder / ("." + path.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
    int error = 0;
    zip_t* zip = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw ToolError{"cannot write " + path.string()};
    std::vector<std::string> order = order_;
    // [Content_Types].xml first, as Office writes it.
    std::stable_partition(order.begin(), order.end(), [](const std::string& n) { return n == "[Content_Types].xml"; });
    for (const std::string& name : order) {
        const std::string& bytes = parts_.at(name);
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            if (source) zip_source_free(source);
            zip_discard(zip);
            fs::remove(temp);
            throw ToolError{"cannot write part " + name};
        }
    }
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        std::error_code ec;
        fs::remove(temp, ec);
        throw ToolError{"cannot write " + path.string()};
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw ToolError{"cannot replace " + path.string()};
    }
}

std::string rels_name(const std::string& part) {
    const auto slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return folder + "_rels/" + file + ".rels";
}

std::string resolve_target(const std::string& source_part, const std::string& target) {
    if (!target.empty() && target.front() == '/') return target.substr(1);
    const auto slash = source_part.rfind('/');
    fs::path p = fs::path(slash == std::string::npos ? "" : source_part.substr(0, slash)) / target;
    return p.lexically_normal().generic_string();
}

std::map<std::string, std::string> relationships(const Package& package, const std::string& part) {
    std::map<std::string, std::string> out;
    const std::string name = rels_name(part);
    if (!package.has(name)) return out;
    const pugi::xml_document doc = package.xml(name);
    for (pugi::xml_node rel : doc.child("Relationships").children("Relationship")) {
        if (std::string(rel.attribute("TargetMode").as_string()) == "External") continue;
        out[rel.attribute("Id").as_string()] = resolve_target(part, rel.attribute("Target").as_string());
    }
    return out;
}

std::string_view local_name(pugi::xml_node n) {
    std::string_view name = n.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child_local(pugi::xml_node n, std::string_view name) {
    for (pugi::xml_node c : n.children())
        if (local_name(c) == name) return c;
    return {};
}

std::string xml_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

} // namespace officecli
