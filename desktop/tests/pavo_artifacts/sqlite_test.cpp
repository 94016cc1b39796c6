// The SQLite layer the artifact registry and the media task store share, on
// real database files: values go in as their SQLite types and come back as
// stored, and failures carry SQLite's own message and code.
#include "pavo_artifacts/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "testing/temp_env.h"

namespace sq = pavo_artifacts::sqlite;
using pavo_base::List;
using pavo_base::Value;

TEST(SqliteLayer, ValuesGoInAsTheirTypesAndRowsComeBackAsStored) {
    testing_support::TempDir dir;
    sq::Connection c(dir / "values.db", 1000);
    // Column v has no declared type, so SQLite converts nothing and typeof() shows exactly what
    // was bound.
    c.exec("CREATE TABLE t (n INTEGER PRIMARY KEY, v)");
    struct Case {
        Value in;
        std::string type; // typeof() of what was stored
        Value out;
    };
    // Booleans have no SQLite type and come back as 1 or 0. The large integer is -(2^53 + 1),
    // which a double cannot hold, so a detour through floating point would change it. A list is
    // stored as its to_str text and stays text when read.
    const std::vector<Case> cases = {
        {Value(), "null", Value()},
        {Value(true), "integer", Value(std::int64_t{1})},
        {Value(false), "integer", Value(std::int64_t{0})},
        {Value(std::int64_t{-9007199254740993}), "integer", Value(std::int64_t{-9007199254740993})},
        {Value(2.5), "real", Value(2.5)},
        {Value(std::string("文字\nline")), "text", Value(std::string("文字\nline"))},
        {Value(List{Value(std::int64_t{1}), Value(std::string("a"))}), "text",
         Value(pavo_base::to_str(Value(List{Value(std::int64_t{1}), Value(std::string("a"))})))},
    };
    // The case's index becomes the key, so ordering by n lines the rows up with the cases.
    for (std::size_t i = 0; i < cases.size(); ++i)
        c.run("INSERT INTO t (n, v) VALUES (?, ?)", {Value(static_cast<std::int64_t>(i)), cases[i].in});
    const auto rows =
        c.query("SELECT n, typeof(v) AS kind, v FROM t WHERE n >= ? ORDER BY n", {Value(std::int64_t{0})});
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(pavo_base::to_repr(cases[i].in));
        std::vector<std::string> keys;
        for (auto [key, value] : rows[i]) keys.emplace_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"n", "kind", "v"})) << "the result's column order";
        EXPECT_EQ(rows[i].get("kind"), Value(cases[i].type));
        EXPECT_EQ(rows[i].get("v"), cases[i].out);
    }
    // Row 4 is the 2.5 case, read here through a statement instead of query().
    auto s = c.prepare("SELECT v FROM t WHERE n = 4");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.value(0), Value(2.5));
    EXPECT_TRUE(s.value(-1).is_null()) << "a column the row does not have reads as nothing";
}

TEST(SqliteLayer, FailuresCarrySqlitesMessageAndExtendedCode) {
    testing_support::TempDir dir;
    sq::Connection c(dir / "errors.db", 1000);
    c.exec("CREATE TABLE t (k TEXT UNIQUE NOT NULL)");
    c.run("INSERT INTO t (k) VALUES (?)", {Value(std::string("a"))});
    // Returns a copy of the error so several properties can be checked after the call. No
    // exception gives an empty optional, which the ASSERT_TRUE lines report; other exception types
    // pass through.
    auto caught = [](const std::function<void()>& fn) {
        try {
            fn();
        } catch (const sq::DatabaseError& e) {
            return std::optional<sq::DatabaseError>(e);
        }
        return std::optional<sq::DatabaseError>();
    };
    const auto unique = caught([&] { c.run("INSERT INTO t (k) VALUES (?)", {Value(std::string("a"))}); });
    ASSERT_TRUE(unique);
    // The extended code is 2067, that is 19 + 8 * 256; the primary code 19 alone could not tell
    // UNIQUE from NOT NULL.
    EXPECT_EQ(unique->code(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_TRUE(unique->is_constraint());
    EXPECT_STREQ(unique->what(), "UNIQUE constraint failed: t.k");
    const auto not_null = caught([&] { c.run("INSERT INTO t (k) VALUES (?)", {Value()}); });
    ASSERT_TRUE(not_null);
    EXPECT_EQ(not_null->code(), SQLITE_CONSTRAINT_NOTNULL);
    EXPECT_TRUE(not_null->is_constraint());
    // SQLite reports a repeated column with the general SQLITE_ERROR, the same code as the syntax
    // error below, so the code alone cannot tell the two apart.
    const auto twice = caught([&] { c.exec("ALTER TABLE t ADD COLUMN k TEXT"); });
    ASSERT_TRUE(twice);
    EXPECT_TRUE(twice->is_duplicate_column());
    EXPECT_FALSE(twice->is_constraint());
    const auto syntax = caught([&] { c.exec("SELEC 1"); });
    ASSERT_TRUE(syntax);
    EXPECT_EQ(syntax->code(), SQLITE_ERROR);
    EXPECT_STREQ(syntax->what(), "near \"SELEC\": syntax error");
    EXPECT_FALSE(syntax->is_duplicate_column());
    // Only the first insert succeeded, so one row is left.
    EXPECT_EQ(c.query_int("SELECT COUNT(*) FROM t"), 1) << "nothing half-written stays";
}
