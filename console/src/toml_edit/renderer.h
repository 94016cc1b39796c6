// The writer of toml_edit's text: every piece in its source spelling, new pieces
// in a plain default spelling, all in source order (see document.h for how the
// order is kept). Item and Document hold the layout; this class alone reads it
// back out, so neither of them carries rendering code.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "toml_edit/document.h"

namespace brindle::toml_edit {

class Renderer {
public:
    // The whole document as text; an unchanged parse renders back byte for byte.
    static std::string document(const Document& doc);
    // A value as it is written after `key = ` (tables render as inline tables).
    static std::string value_text(const Item& v);

private:
    struct Leaf;
    struct Header;

    static void value(std::string& out, const Item& v);
    static void array(std::string& out, const Item& a);
    static void inline_table(std::string& out, const Item& t);
    // The key lines of one table body (through dotted tables, not into header
    // tables), each with its effective position.
    static void collect_leaves(const Item& table, std::vector<std::string>& dotted, std::size_t& last,
                               std::vector<Leaf>& out);
    static std::vector<Leaf> sorted_leaves(const Item& table);
    // A key line's key as written, or as it now stands when it was moved.
    static std::string key_text(const Leaf& leaf);
    // A header's key path as written, or as it now stands when it was moved.
    static std::string header_text(const Item& table, const std::vector<std::string>& path);
    static void collect_headers(const Item& table, std::vector<std::string>& path, std::size_t& last,
                                std::vector<Header>& out);
    static void body(std::string& out, const Item& table);
    static bool has_leaves(const Item& table);
    // Whether a header is written for some table inside this one. An implicit
    // table (`a` of `[a.b]`) needs no header of its own while one is; once the
    // last of them is gone it is written as `[a]`, or the key would be lost.
    static bool shows_header_below(const Item& table);
};

} // namespace brindle::toml_edit
