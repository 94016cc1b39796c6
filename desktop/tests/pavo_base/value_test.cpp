#include "pavo_base/value.h"

#include <gtest/gtest.h>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"

namespace pb = pavo_base;
using pb::Dict;
using pb::List;
using pb::Value;

TEST(Value, CopiesShareContainersAndDeepCopyDoesNot) {
    Dict message{{"role", "assistant"}, {"items", List{}}};
    Value held = message; // a second owner of the same record
    Value snapshot = held.deep_copy();

    message["items"].as_list().push_back(Dict{{"text", "hi"}});
    message.set("role", "user");

    EXPECT_EQ(held.get("role").as_string(), "user");
    EXPECT_EQ(held.get("items").as_list().size(), 1u);
    EXPECT_TRUE(held.same(Value(message)));
    EXPECT_EQ(snapshot.get("role").as_string(), "assistant");
    EXPECT_TRUE(snapshot.get("items").as_list().empty());
    EXPECT_FALSE(snapshot.same(held));
}

TEST(Value, DictKeepsInsertionOrderLikePython) {
    Dict d;
    for (int i = 0; i < 40; ++i) d.set("k" + std::to_string(i), i); // crosses the index threshold
    d.set("k0", 100);                                               // existing key keeps its place
    EXPECT_EQ(d.keys().front(), "k0");
    EXPECT_TRUE(d.erase("k1"));
    EXPECT_FALSE(d.erase("k1"));
    d.set("k1", 1); // re-inserted at the end
    EXPECT_EQ(d.keys().back(), "k1");
    EXPECT_EQ(d.size(), 40u);
    EXPECT_EQ(d.at("k39").as_int(), 39);
    EXPECT_EQ(d.pop("k39")->as_int(), 39);
    EXPECT_FALSE(d.contains("k39"));
    EXPECT_EQ(d.setdefault("k2", 7).as_int(), 2);
    EXPECT_EQ(d.setdefault("new", 7).as_int(), 7);
    EXPECT_THROW(d.at("missing"), pb::NotFoundError);
    EXPECT_TRUE(d.get("missing").is_null());
    EXPECT_EQ(d.get("missing", "x").as_string(), "x");
}

TEST(Value, MemberReferencesSurviveGrowthOfTheDict) {
    Dict d{{"first", 1}};
    Value& first = d["first"];
    for (int i = 0; i < 100; ++i) d.set("m" + std::to_string(i), i);
    first = "changed";
    EXPECT_EQ(d.at("first").as_string(), "changed");
}

TEST(Value, EqualityFollowsPython) {
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(true), Value(1));
    EXPECT_NE(Value(0.5), Value(0));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_NE(Value(), Value(false));
    EXPECT_EQ(Value(Dict{{"a", 1}, {"b", 2}}), Value(Dict{{"b", 2}, {"a", 1}}));
    EXPECT_NE(Value(List{1, 2}), Value(List{2, 1}));
}

TEST(Value, StrictAccessorsRefuseOtherKinds) {
    EXPECT_THROW(Value(1).as_string(), pb::TypeError);
    EXPECT_THROW(Value("x").as_int(), pb::TypeError);
    EXPECT_THROW(Value(true).as_int(), pb::TypeError);
    EXPECT_DOUBLE_EQ(Value(3).as_double(), 3.0);
    EXPECT_EQ(Value(3).if_string(), nullptr);
}

TEST(Value, TruthinessAndTextFormFollowPython) {
    struct Case {
        Value v;
        bool truthy;
        const char* str;
        const char* repr;
    };
    const std::vector<Case> cases = {
        {Value(), false, "None", "None"},
        {false, false, "False", "False"},
        {0, false, "0", "0"},
        {0.0, false, "0.0", "0.0"},
        {"", false, "", "''"},
        {List{}, false, "[]", "[]"},
        {Dict{}, false, "{}", "{}"},
        {2.5, true, "2.5", "2.5"},
        {"it's", true, "it's", "\"it's\""},
        {"a\nb\\", true, "a\nb\\", "'a\\nb\\\\'"},
        {"中\x01\u00a0", true, "中\x01\u00a0", "'中\\x01\\xa0'"},
        {List{1, "x", Value(), true, 1e-05}, true, "[1, 'x', None, True, 1e-05]", "[1, 'x', None, True, 1e-05]"},
        {Dict{{"k", List{"v"}}}, true, "{'k': ['v']}", "{'k': ['v']}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pb::truthy(c.v), c.truthy) << c.repr;
        EXPECT_EQ(pb::to_str(c.v), c.str);
        EXPECT_EQ(pb::to_repr(c.v), c.repr);
    }
}
