#include "pavo_base/value.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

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

// What is copied through const access is a copy: changed, at the top or in
// a nested container, by member, iteration or as a list, it leaves the value
// it came from as it was; a handle taken from the copy is the copy.
TEST(Value, ACopyTakenThroughConstAccessIsACopy) {
    Dict live{{"title", "a"}, {"inner", Dict{{"n", 1}}}, {"items", List{Dict{{"x", 1}}}}};
    const Dict& reader = live;
    const Value whole(live);

    Dict top = reader;
    top.set("title", "b");
    top.erase("items");
    Dict inner = reader.get("inner").as_dict();
    inner.set("n", 2);
    Dict nested = reader; // a nested container changed through a copy's member
    nested["inner"].as_dict().set("n", 3);
    for (auto [key, value] : nested)
        if (value.is_list()) value.as_list().push_back(1);
    List items = whole.get("items").as_list();
    items[0].as_dict().set("x", 9);
    Dict alias = top; // one dict with the copy
    alias.set("more", true);
    Dict unchanged = reader; // handles on a copy not changed yet are that one copy
    Dict same_copy = unchanged;
    same_copy.set("added", 1);
    EXPECT_EQ(unchanged.get("added"), Value(1));
    EXPECT_TRUE(unchanged.same(same_copy));

    EXPECT_EQ(pb::to_json(Value(live)), R"({"title": "a", "inner": {"n": 1}, "items": [{"x": 1}]})");
    EXPECT_EQ(pb::to_json(Value(top)), R"({"title": "b", "inner": {"n": 1}, "more": true})");
    EXPECT_EQ(pb::to_json(Value(nested)), R"({"title": "a", "inner": {"n": 3}, "items": [{"x": 1}, 1]})");
    EXPECT_EQ(inner.get("n"), Value(2));

    // Through a handle one may change, the member is the live one.
    live.get("inner").as_dict().set("n", 5);
    live["items"].as_list().push_back(2);
    Dict shared = live;
    shared.set("title", "c");
    EXPECT_EQ(pb::to_json(Value(live)), R"({"title": "c", "inner": {"n": 5}, "items": [{"x": 1}, 2]})");
}

TEST(Value, DictKeepsInsertionOrder) {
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

TEST(Value, NumbersAreEqualAcrossKindsAndDictsWhateverTheirOrder) {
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

TEST(Value, TruthinessAndTextForm) {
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

TEST(Value, TheTextOfAValueLeavesOutNullAndTheTextFormEveryFalseValue) {
    struct Case {
        Value v;
        const char* text_form;
        const char* text_of;
        const char* trimmed_text;
    };
    const std::vector<Case> cases = {
        {Value(), "", "", ""},
        {false, "", "False", ""},
        {0, "", "0", ""},
        {0.0, "", "0.0", ""},
        {"", "", "", ""},
        {List{}, "", "[]", ""},
        {Dict{}, "", "{}", ""},
        {true, "True", "True", "True"},
        {7, "7", "7", "7"},
        {"\u3000 a b\n", "\u3000 a b\n", "\u3000 a b\n", "a b"},
        {List{"x", Value()}, "['x', None]", "['x', None]", "['x', None]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pb::text_form(c.v), c.text_form) << pb::to_repr(c.v);
        EXPECT_EQ(pb::text_of(c.v), c.text_of) << pb::to_repr(c.v);
        EXPECT_EQ(pb::trimmed_text(c.v), c.trimmed_text) << pb::to_repr(c.v);
    }
}

namespace {
Dict conversation_state(int sessions, int messages) {
    List list;
    for (int s = 0; s < sessions; ++s) {
        List msgs;
        for (int m = 0; m < messages; ++m)
            msgs.push_back(Dict{{"role", m % 2 ? "assistant" : "user"}, {"content", "text " + std::to_string(m)}});
        list.push_back(Dict{{"id", "s" + std::to_string(s)}, {"messages", msgs}});
    }
    return Dict{{"active_session_id", "s0"}, {"sessions", list}};
}
} // namespace

TEST(FrozenCopy, SharesWhatDidNotChangeAndCopiesTheChangedPath) {
    Dict state = conversation_state(3, 4);
    Dict first = state.frozen_copy();
    EXPECT_EQ(pb::to_repr(first), pb::to_repr(state));
    EXPECT_FALSE(first.same(state));
    EXPECT_TRUE(state.frozen_copy().same(first)); // nothing changed: the same copy

    Dict second_message = state["sessions"].as_list()[1].as_dict()["messages"].as_list()[2].as_dict();
    second_message.set("content", "edited");
    Dict second = state.frozen_copy();
    ASSERT_FALSE(second.same(first));
    const List before = first.at("sessions").as_list(), after = second.at("sessions").as_list();
    EXPECT_TRUE(after[0].same(before[0])); // untouched sessions are shared
    EXPECT_TRUE(after[2].same(before[2]));
    EXPECT_FALSE(after[1].same(before[1]));
    const List old_messages = before[1].get("messages").as_list(), new_messages = after[1].get("messages").as_list();
    EXPECT_TRUE(new_messages[1].same(old_messages[1]));
    EXPECT_EQ(new_messages[2].get("content"), Value("edited"));
    // The first copy still holds what was there when it was taken.
    EXPECT_EQ(old_messages[2].get("content"), Value("text 2"));
}

// Every way a member can change shows up in the next copy, and the earlier
// copy keeps what it had.
TEST(FrozenCopy, SeesEveryKindOfChange) {
    struct Case {
        const char* name;
        std::function<void(Dict&)> change;
    };
    const std::vector<Case> cases = {
        {"set a scalar", [](Dict& d) { d.set("n", 2); }},
        {"int becomes an equal double", [](Dict& d) { d.set("n", 1.0); }},
        {"zero becomes minus zero", [](Dict& d) { d.set("x", -0.0); }},
        {"string through a held pointer", [](Dict& d) { *d.find("s")->if_string() += "!"; }},
        {"member replaced by an equal new list",
         [](Dict& d) {
             d.set("items", List{Value(1), Value(2)});
         }},
        {"nested list grows", [](Dict& d) { d["items"].as_list().push_back(3); }},
        {"list element rewritten in place", [](Dict& d) { d["items"].as_list()[0] = Value("one"); }},
        {"key renamed, same size",
         [](Dict& d) {
             d.erase("s");
             d.set("t", "text");
         }},
        {"keys reordered",
         [](Dict& d) {
             Value n = d.at("n");
             d.erase("n");
             d.set("n", n);
         }},
        {"member erased", [](Dict& d) { d.erase("x"); }},
        {"null set to false", [](Dict& d) { d.set("none", false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dict live{{"n", 1}, {"x", 0.0}, {"s", "text"}, {"none", Value()}, {"items", List{Value(1), Value(2)}}};
        Dict first = live.frozen_copy();
        const std::string was = pb::to_repr(first);
        c.change(live);
        Dict next = live.frozen_copy();
        EXPECT_FALSE(next.same(first));
        EXPECT_EQ(pb::to_repr(next), pb::to_repr(live));
        EXPECT_EQ(pb::to_json(Value(next)), pb::to_json(Value(live)));
        EXPECT_EQ(pb::to_repr(first), was);
    }
}

// A reference kept across a frozen copy and written through afterwards
// bypasses the count the copy relies on; the test suites' check catches it.
TEST(FrozenCopyDeathTest, AWriteThroughAReferenceKeptAcrossACopyIsCaught) {
    ASSERT_STREQ(std::getenv("PAVO_CHECK_FROZEN_COPIES"), "1");
    const auto write_after_a_copy = [] {
        Dict live{{"n", 1}, {"items", List{}}};
        Value& held = live["items"];
        (void)live.frozen_copy();
        held = Value("gone");
        (void)live.frozen_copy();
    };
    EXPECT_DEATH(write_after_a_copy(), "reference kept across a frozen copy");
}

TEST(FrozenCopy, LargeDictsAndDeepCopiesKeepWorking) {
    Dict wide;
    for (int i = 0; i < 40; ++i) wide.set("k" + std::to_string(i), i);
    Dict frozen = wide.frozen_copy();
    ASSERT_NE(frozen.find("k33"), nullptr);
    EXPECT_EQ(*frozen.find("k33"), Value(33));
    wide.set("k33", "changed");
    EXPECT_EQ(*wide.frozen_copy().find("k33"), Value("changed"));
    // A deep copy does not carry the frozen copy along: it starts its own.
    Dict copy = wide.deep_copy();
    EXPECT_FALSE(copy.frozen_copy().same(wide.frozen_copy()));
    EXPECT_EQ(pb::to_repr(copy.frozen_copy()), pb::to_repr(wide));
}

TEST(FrozenCopy, AnEqualCopyMadeApartIsAdoptedWhereTheTwoAreEqual) {
    const std::string text = pb::to_json(Value(conversation_state(3, 4)));
    Dict live = pb::parse_json(text)->as_dict();
    const Dict copy = pb::parse_json(text)->as_dict();
    live["sessions"].as_list()[1].as_dict().set("title", "changed before the copy was adopted");
    live.adopt_frozen_copy(copy);

    const Dict frozen = live.frozen_copy();
    EXPECT_EQ(pb::to_repr(frozen), pb::to_repr(live));
    const List sessions = frozen.at("sessions").as_list(), copied = copy.at("sessions").as_list();
    EXPECT_TRUE(sessions[0].same(copied[0])); // equal: the copy itself, not copied again
    EXPECT_TRUE(sessions[2].same(copied[2]));
    EXPECT_FALSE(sessions[1].same(copied[1])); // differs: copied from the live value
    EXPECT_TRUE(sessions[1].get("messages").same(copied[1].get("messages")));

    // A value never adopts itself as its copy.
    Dict alone{{"a", List{Value(1)}}};
    alone.adopt_frozen_copy(alone);
    EXPECT_FALSE(alone.frozen_copy().same(alone));
    alone["a"].as_list().push_back(2);
    EXPECT_EQ(pb::to_repr(alone.frozen_copy()), "{'a': [1, 2]}");
}
