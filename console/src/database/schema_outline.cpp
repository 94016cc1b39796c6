// The layout of a database as comparable text: what the guarded import holds an
// imported database's tables against.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "database/backup.h"
#include "text/text.h"

namespace brindle::database::backup {

namespace {

// Folds text so that two spellings of the same SQL compare equal: letters are upper-cased, each
// run of white space becomes one space, and the ends are bare. For example "  a \n  b " gives "A
// B". The casts to unsigned char matter because isspace and toupper are undefined for negative
// char values.
std::string upper_collapsed(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Runs are already collapsed, so at most one trailing space is left to cut here.
    out.erase(text::trim_end(out, " ").size());
    return out;
}

// Column `i` of the current row as text, whatever its type; NULL as "NULL" (a
// text NULL would be quoted).
std::string cell(sqlite::Statement& st, int i) {
    if (st.is_null(i)) return "NULL";
    // A null pointer for a cell that is not NULL means SQLite could not produce the text; it is
    // read as an empty string.
    const unsigned char* t = sqlite3_column_text(st.raw(), i);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
}

// Runs `sql` to the end and returns its rows as text, so no statement is left open when the caller
// starts the next query. A failure in either prepare or step discards the rows gathered so far.
Result<std::vector<std::vector<std::string>>> rows(sqlite::Connection& conn, const std::string& sql) {
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(sql_error(st.error()));
    std::vector<std::vector<std::string>> out;
    for (;;) {
        auto r = st->step();
        if (!r) return std::unexpected(sql_error(r.error()));
        if (!*r) break;
        std::vector<std::string> row;
        for (int i = 0; i < st->column_count(); ++i) row.push_back(cell(*st, i));
        out.push_back(std::move(row));
    }
    return out;
}

// Moves `i` past a quoted string or identifier ('..', "..", `..`, [..]) or a
// comment starting at it; false when none starts there.
bool skip_quoted(std::string_view sql, std::size_t& i) {
    // `i` must be inside `sql`. A quote, bracket or block comment that is never closed moves `i`
    // to the end of the text, so callers' loops still finish.
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
        for (std::size_t k = i + 1; k < sql.size(); ++k) {
            if (sql[k] != c) continue;
            // Two quote characters in a row stand for one inside the text: in 'it''s' the scan
            // goes on past the pair and ends at the last quote.
            if (k + 1 < sql.size() && sql[k + 1] == c) {
                ++k; // doubled quote
                continue;
            }
            i = k + 1;
            return true;
        }
        i = sql.size();
        return true;
    }
    if (c == '[') {
        std::size_t k = sql.find(']', i);
        i = k == std::string_view::npos ? sql.size() : k + 1;
        return true;
    }
    if (sql.substr(i, 2) == "--") {
        std::size_t k = sql.find('\n', i);
        i = k == std::string_view::npos ? sql.size() : k + 1;
        return true;
    }
    if (sql.substr(i, 2) == "/*") {
        std::size_t k = sql.find("*/", i + 2);
        i = k == std::string_view::npos ? sql.size() : k + 2;
        return true;
    }
    return false;
}

// Used to match CHECK as a whole word only: "checked" and "my_check" contain the letters but have
// a word character next to them.
bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Every CHECK constraint of a CREATE TABLE statement (its parenthesised
// expression, white space collapsed), in order.
std::vector<std::string> check_constraints(std::string_view sql) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < sql.size()) {
        // Skipping quoted text and comments first keeps a column named "check" or a default of
        // 'check' from being taken for a constraint.
        if (skip_quoted(sql, i)) continue;
        bool at_word = (i == 0 || !word_char(sql[i - 1])) && i + 5 <= sql.size() &&
                       upper_collapsed(sql.substr(i, 5)) == "CHECK" && (i + 5 == sql.size() || !word_char(sql[i + 5]));
        if (!at_word) {
            ++i;
            continue;
        }
        std::size_t k = i + 5;
        // White space and comments may stand between the keyword and its parenthesis. skip_quoted
        // steps over a whole comment; for white space it returns false and `k` moves by one.
        while (k < sql.size() && (std::isspace(static_cast<unsigned char>(sql[k])) || sql.substr(k, 2) == "/*" ||
                                  sql.substr(k, 2) == "--")) {
            if (!skip_quoted(sql, k)) ++k;
        }
        std::size_t open = k;
        int depth = 0;
        // Finds the parenthesis that closes the first one. For CHECK (a IN (1, 2)) the depth goes
        // 1, 2, 1, 0, and the slice becomes "(A IN (1, 2))". Parentheses inside strings are
        // skipped and do not count.
        while (k < sql.size()) {
            if (skip_quoted(sql, k)) continue;
            if (sql[k] == '(') ++depth;
            if (sql[k] == ')' && --depth == 0) {
                ++k;
                break;
            }
            ++k;
        }
        out.push_back(upper_collapsed(sql.substr(open, k - open)));
        i = k;
    }
    return out;
}

// What a CREATE INDEX statement says after its name: table, keys, condition.
std::string index_body(std::string_view sql) {
    // "CREATE INDEX i ON t(a) WHERE b > 0" gives "ON T(A) WHERE B > 0". Without an " ON " the
    // whole folded text is returned.
    std::string up = upper_collapsed(sql);
    std::size_t on = up.find(" ON ");
    return on == std::string::npos ? up : up.substr(on + 1);
}

std::string quoted_literal(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

} // namespace

Result<std::map<std::string, std::vector<std::string>>> describe_tables(sqlite::Connection& conn) {
    std::map<std::string, std::vector<std::string>> out;
    // The underscore is escaped because LIKE would otherwise let it match any character and also
    // drop a table named "sqlitex".
    auto tables = rows(conn, "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                             "ESCAPE '\\'");
    if (!tables) return std::unexpected(tables.error());
    auto index_sql = rows(conn, "SELECT name, sql FROM sqlite_master WHERE type = 'index'");
    if (!index_sql) return std::unexpected(index_sql.error());
    std::map<std::string, std::string> sql_of_index;
    for (auto& r : *index_sql) sql_of_index[r[0]] = r[1];

    for (const auto& t : *tables) {
        const std::string& name = t[0];
        std::string q = quoted_literal(name);
        std::vector<std::string>& lines = out[name];

        auto kind = rows(conn, "SELECT wr, strict FROM pragma_table_list(" + q + ") WHERE schema = 'main'");
        if (!kind) return std::unexpected(kind.error());
        for (const auto& r : *kind) lines.push_back("without rowid " + r[0] + ", strict " + r[1]);

        // table_xinfo also lists generated and hidden columns, which table_info leaves out. Names
        // such as "notnull" are SQL keywords and need the quotes.
        auto cols =
            rows(conn, "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(" + q + ")");
        if (!cols) return std::unexpected(cols.error());
        for (const auto& c : *cols) {
            const char* coll = nullptr;
            int autoinc = 0;
            // The collation and the AUTOINCREMENT flag are not among the columns of table_xinfo,
            // so they are asked for separately.
            sqlite3_table_column_metadata(conn.raw(), "main", name.c_str(), c[0].c_str(), nullptr, &coll, nullptr,
                                          nullptr, &autoinc);
            lines.push_back("column " + c[0] + " type " + upper_collapsed(c[1]) + ", not null " + c[2] + ", default " +
                            c[3] + ", primary key " + c[4] + ", hidden " + c[5] + ", collate " +
                            upper_collapsed(coll ? coll : "") + ", autoincrement " + std::to_string(autoinc));
        }

        auto fks = rows(conn, "SELECT id, seq, \"table\", \"from\", \"to\", on_update, on_delete, match "
                              "FROM pragma_foreign_key_list(" +
                                  q + ")");
        if (!fks) return std::unexpected(fks.error());
        // A key over several columns gives one line per column pair, told apart by the second
        // number: 0.0, 0.1 and so on.
        for (const auto& f : *fks)
            lines.push_back("foreign key " + f[0] + "." + f[1] + " (" + f[3] + ") references " + f[2] + " (" + f[4] +
                            ") on update " + f[5] + ", on delete " + f[6] + ", match " + f[7]);

        for (const auto& check : check_constraints(t[1])) lines.push_back("check " + check);

        auto indexes = rows(conn, "SELECT name, \"unique\", origin, partial FROM pragma_index_list(" + q + ")");
        if (!indexes) return std::unexpected(indexes.error());
        for (const auto& ix : *indexes) {
            // Indexes SQLite makes for UNIQUE and PRIMARY KEY are named by position:
            // what they cover is compared, not the name.
            std::string line = "index " + (ix[2] == "c" ? ix[0] : std::string("(") + ix[2] + ")") + " unique " + ix[1] +
                               ", partial " + ix[3] + " on";
            // key = 1 leaves out the columns SQLite appends to an index to find the row, such as
            // the rowid.
            auto keys = rows(conn, "SELECT name, \"desc\", coll FROM pragma_index_xinfo(" + quoted_literal(ix[0]) +
                                       ") WHERE key = 1 ORDER BY seqno");
            if (!keys) return std::unexpected(keys.error());
            for (const auto& k : *keys) line += " " + k[0] + (k[1] == "1" ? " DESC" : "") + " " + upper_collapsed(k[2]);
            // Automatic indexes have no SQL, which cell() returned as "NULL". For the others the
            // text is needed: an expression key has no column name, and the condition of a partial
            // index appears nowhere else in the line.
            if (auto s = sql_of_index.find(ix[0]); s != sql_of_index.end() && s->second != "NULL")
                line += " as " + index_body(s->second);
            lines.push_back(std::move(line));
        }
        // Sorting makes the result independent of the order in which columns and indexes were
        // created, as column lines carry no position.
        std::sort(lines.begin(), lines.end());
    }
    return out;
}

} // namespace brindle::database::backup
