/*
 * Reads OpenXML packages from ZIP files, keeps their parts as strings and writes them back.
 * Opening a package lists its entries; read() inflates a part on first use, counts its bytes
 * against the limits and moves its name from the unread map to the parts map, so a name is in one
 * of the two at a time. xml() and write_xml() build on read() and write(), and save() pulls in
 * whatever is still unread. Copies of a Package share one open archive and its byte count but have
 * their own maps. Memory for XML trees is bounded separately, for the whole process.
 */
#include "officecli/package.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace officecli {

namespace {

// Every XML tree of the process is allocated here and counted: a part of
// small elements (a run, a cell) takes some eight times its text as a tree, so
// one within the size limits could still take gigabytes. Past the bound its
// parse fails as out of memory and the part is refused as too large.
constexpr std::size_t kXmlTreeBytes = std::size_t{160} << 20;
// Room in front of each block for its size. A full alignment unit keeps the returned pointer as
// well aligned as malloc's own.
constexpr std::size_t kHeader = alignof(std::max_align_t);
std::atomic<std::size_t> xml_tree_bytes{0};

// Reserves first and takes the reservation back on failure, so two threads can't both pass the
// check on the same free space. With 150 MiB counted, a request for 20 MiB makes 170, over the 160
// allowed, and returns null.
void* counted_allocate(std::size_t size) {
    if (xml_tree_bytes.fetch_add(size) + size > kXmlTreeBytes) {
        xml_tree_bytes.fetch_sub(size);
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) {
        xml_tree_bytes.fetch_sub(size);
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    return block + kHeader;
}

// The size stored in the header is taken off the count again; the header's own bytes were never
// counted.
void counted_deallocate(void* ptr) {
    if (!ptr) return;
    unsigned char* block = static_cast<unsigned char*>(ptr) - kHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    xml_tree_bytes.fetch_sub(size);
    std::free(block);
}

// Before any tree exists: a block must go back to the allocator it came from.
[[maybe_unused]] const bool kCountedTrees = [] {
    pugi::set_memory_management_functions(counted_allocate, counted_deallocate);
    return true;
}();

// Appends, because pugixml may deliver a document in several pieces.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};
} // namespace

struct Package::Source {
    zip_t* zip = nullptr;
    ReadLimits limits;
    std::uint64_t inflated = 0; // over every part read so far
    ~Source() {
        // Nothing is ever changed in this archive, so it is discarded rather than closed with a
        // write.
        if (zip) zip_discard(zip);
    }
};

Package Package::open(const fs::path& path, const ReadLimits& limits) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!zip) {
        // A file that can't be opened is an ordinary failure (exit status 1); one that opens but
        // is no ZIP is unreadable (status 4).
        if (error == ZIP_ER_NOENT || error == ZIP_ER_OPEN) throw ToolError{"cannot open file: " + path.string()};
        throw ToolError::unreadable_package("not an OpenXML package (ZIP): " + path.string());
    }
    Package package;
    package.source_ = std::make_shared<Source>();
    package.source_->zip = zip;
    package.source_->limits = limits;
    // The Source owns the archive by now, so the throws below release it. The count includes
    // folder entries, which the loop then skips.
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count > limits.parts) throw ToolError{"Office 文件包含的部件数量超过限制。", true};
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* n = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        if (!n) throw ToolError::unreadable_package("damaged package");
        const std::string name = n;
        if (name.empty() || name.back() == '/') continue;
        // A repeated name keeps its first place in the order, while its index becomes that of the
        // last entry.
        if (!package.unread_.contains(name)) package.order_.push_back(name);
        package.unread_[name] = static_cast<zip_uint64_t>(i);
    }
    return package;
}

bool Package::has(const std::string& name) const {
    return parts_.contains(name) || unread_.contains(name);
}

// The reference stays valid while other parts are read, since map nodes don't move; writing the
// same part replaces its content. Although const, it changes the mutable maps and the shared byte
// count, so calls must not overlap on two threads.
const std::string& Package::read(const std::string& name) const {
    if (auto it = parts_.find(name); it != parts_.end()) return it->second;
    auto unread = unread_.find(name);
    if (unread == unread_.end()) throw ToolError::unreadable_package("missing package part: " + name);
    Source& source = *source_;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(source.zip, unread->second, 0, &st) != 0) throw ToolError::unreadable_package("damaged package");
    // The part may yield no more than the per-part limit, nor more than `ratio`
    // times what it occupies in the file, whatever its header claims.
    std::uint64_t part_limit = source.limits.part_bytes;
    bool ratio_bound = false;
    // With the default ratio of 200, a part of 1,000 compressed bytes may yield 200,000. From
    // 524,288 compressed bytes on, the fixed 100 MiB is the smaller bound. Without a known
    // compressed size the fixed bound applies alone.
    if ((st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size != 0) {
        const double by_ratio = source.limits.ratio * static_cast<double>(st.comp_size);
        if (by_ratio < static_cast<double>(part_limit)) {
            part_limit = static_cast<std::uint64_t>(by_ratio);
            ratio_bound = true;
        }
    }
    zip_file_t* file = zip_fopen_index(source.zip, unread->second, 0);
    if (!file) throw ToolError::unreadable_package("cannot read package part " + name);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
    std::string bytes;
    // The claimed size is just a hint for reserving memory, and ignored when it exceeds the limit.
    if ((st.valid & ZIP_STAT_SIZE) && st.size <= part_limit) bytes.reserve(st.size);
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(file, buf, sizeof buf)) > 0) {
        const auto got = static_cast<std::uint64_t>(n);
        // Checked before appending, so `bytes` never grows past the limit.
        if (bytes.size() + got > part_limit)
            throw ToolError{ratio_bound ? "Office 文件压缩比异常，疑似压缩炸弹。" : "Office 文件解压后大小超过限制。",
                            true};
        if ((source.inflated += got) > source.limits.package_bytes)
            throw ToolError{"Office 文件解压后大小超过限制。", true};
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    if (n < 0) throw ToolError::unreadable_package("damaged package part " + name);
    // Reached after a complete read; a part that failed stays listed as unread.
    unread_.erase(unread);
    return parts_[name] = std::move(bytes);
}

void Package::write(const std::string& name, std::string bytes) {
    // Asked before the maps change: a new name goes to the end of the order, a known one keeps its
    // place.
    if (!has(name)) order_.push_back(name);
    unread_.erase(name);
    parts_[name] = std::move(bytes);
}

pugi::xml_document Package::xml(const std::string& name) const {
    pugi::xml_document doc;
    const std::string& bytes = read(name);
    // The whitespace option keeps a text that is nothing but spaces when it is its element's sole
    // content, and drops the indentation between elements. The tree has its own copy of the bytes.
    const auto result = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (result.status == pugi::status_out_of_memory) throw ToolError{"Office 文件解压后大小超过限制。", true};
    if (!result) throw ToolError::unreadable_package("malformed XML in " + name + ": " + result.description());
    return doc;
}

void Package::write_xml(const std::string& name, const pugi::xml_document& doc) {
    StringWriter writer;
    // Raw output adds no indentation that could turn into text. The declaration is written by hand
    // below, so pugixml must not add one.
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration);
    write(name, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" + writer.out);
}

void Package::save(const fs::path& path) const {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // In the target's own folder, so that the rename stays within one file system. For out/a.docx
    // and process 42 this is out/.a.docx.42.tmp.
    const fs::path temp = folder / ("." + path.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
    int error = 0;
    zip_t* zip = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw ToolError{"cannot write " + path.string()};
    std::vector<std::string> order = order_;
    // [Content_Types].xml first, as Office writes it.
    std::stable_partition(order.begin(), order.end(), [](const std::string& n) { return n == "[Content_Types].xml"; });
    for (const std::string& name : order) {
        const std::string& bytes = read(name);
        // libzip doesn't copy the bytes here; the strings in parts_ must stay unchanged until
        // zip_close has written them.
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            // The archive takes over the source when the add succeeds, so it is freed here just
            // after a failed one.
            if (source) zip_source_free(source);
            zip_discard(zip);
            fs::remove(temp);
            throw ToolError{"cannot write part " + name};
        }
    }
    if (zip_close(zip) != 0) {
        // A failed zip_close leaves the archive open.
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

// An empty part name gives "_rels/.rels", the relationships of the package itself.
std::string rels_name(const std::string& part) {
    const auto slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return folder + "_rels/" + file + ".rels";
}

// A leading slash means the package root. Otherwise "../media/a.png" from "ppt/slides/slide1.xml"
// becomes "ppt/media/a.png".
std::string resolve_target(const std::string& source_part, const std::string& target) {
    if (!target.empty() && target.front() == '/') return target.substr(1);
    const auto slash = source_part.rfind('/');
    fs::path p = fs::path(slash == std::string::npos ? "" : source_part.substr(0, slash)) / target;
    return p.lexically_normal().generic_string();
}

std::map<std::string, std::string> relationships(const Package& package, const std::string& part) {
    std::map<std::string, std::string> out;
    const std::string name = rels_name(part);
    // A part without relationships is normal and gives an empty map.
    if (!package.has(name)) return out;
    const pugi::xml_document doc = package.xml(name);
    for (pugi::xml_node rel : doc.child("Relationships").children("Relationship")) {
        if (std::string(rel.attribute("TargetMode").as_string()) == "External") continue;
        out[rel.attribute("Id").as_string()] = resolve_target(part, rel.attribute("Target").as_string());
    }
    return out;
}

// The view points into the document's memory and must not outlive it.
std::string_view local_name(pugi::xml_node n) {
    std::string_view name = n.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child_local(pugi::xml_node n, std::string_view name) {
    for (pugi::xml_node c : n.children())
        if (local_name(c) == name) return c;
    // A null node, on which pugixml calls are harmless, so lookups can be chained.
    return {};
}

// Apostrophes stay as they are: the result fits element text and double-quoted attributes. Text
// already escaped is escaped again.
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
