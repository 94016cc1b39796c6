#include "pavo_base/value.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"

namespace pb = pavo_base;
using pb::Dict;
using pb::List;
using pb::Value;

namespace {
Dict live_record() {
    return Dict{{"title", "a"}, {"inner", Dict{{"n", 1}, {"deeper", List{Value(1)}}}}, {"items", List{Dict{{"x", 1}}}}};
}

// A change to a dict, made in two steps: the first runs before the copy is
// taken (a reference held across it, say), the second after it.
using Change = std::function<std::function<void()>(Dict&)>;
struct NamedChange {
    const char* name;
    Change change;
};
const std::vector<NamedChange>& changes() {
    static const std::vector<NamedChange> all = {
        {"set at the top", [](Dict& d) { return [&d] { d.set("title", "b"); }; }},
        {"nested dict through operator[]", [](Dict& d) { return [&d] { d["inner"].as_dict().set("n", 2); }; }},
        {"two levels down", [](Dict& d) { return [&d] { d["inner"].as_dict()["deeper"].as_list().push_back(2); }; }},
        {"list element in place", [](Dict& d) { return [&d] { d["items"].as_list()[0].as_dict().set("x", 9); }; }},
        {"through find", [](Dict& d) { return [&d] { d.find("inner")->if_dict()->set("n", 3); }; }},
        {"through iteration",
         [](Dict& d) {
             return [&d] {
                 for (auto [key, value] : d)
                     if (value.is_list()) value.as_list().push_back(1);
             };
         }},
        {"through the list's items", [](Dict& d) { return [&d] { d["items"].as_list().items().clear(); }; }},
        {"erase, clear and update",
         [](Dict& d) {
             return [&d] {
                 d.erase("items");
                 d["inner"].as_dict().clear();
                 d.update(Dict{{"more", true}});
             };
         }},
        {"through a member reference held across the copy",
         [](Dict& d) {
             Value& inner = d["inner"];
             return [&inner] { inner.as_dict().set("n", 4); };
         }},
        {"through a top-level reference held across the copy",
         [](Dict& d) {
             Value& title = d["title"];
             return [&title] { title = "held"; };
         }},
    };
    return all;
}

Dict by_value(Dict d) {
    return d;
}
} // namespace

// Every way of taking a copy gives a value of its own: whatever way either
// is changed afterwards, the other keeps what it held.
TEST(ValueCopy, ACopyAndItsOriginalNeverSeeEachOthersChanges) {
    struct Take {
        const char* name;
        std::function<Dict(Dict&)> take;
    };
    const std::vector<Take> takes = {
        {"from a name one may change", [](Dict& live) { return Dict(live); }},
        {"through a const view",
         [](Dict& live) {
             const Dict& view = live;
             Dict copy = view;
             return copy;
         }},
        {"by assignment",
         [](Dict& live) {
             Dict copy{{"was", 1}};
             copy = live;
             return copy;
         }},
        {"as a by-value parameter", [](Dict& live) { return by_value(live); }},
        {"as a by-value parameter through a const view", [](Dict& live) { return by_value(std::as_const(live)); }},
        {"through a Value",
         [](Dict& live) {
             Value whole = live;
             return Value(whole).as_dict();
         }},
        {"a copy of a copy",
         [](Dict& live) {
             const Dict first = live; // NOLINT(performance-unnecessary-copy-initialization): the copy is tested
             return Dict(first);
         }},
    };
    for (const Take& t : takes) {
        for (const NamedChange& c : changes()) {
            SCOPED_TRACE(std::string(t.name) + " / " + c.name);
            {
                Dict live = live_record();
                const auto change = c.change(live);
                Dict copy = t.take(live);
                const std::string copy_was = pb::to_repr(copy);
                change();
                EXPECT_NE(pb::to_repr(live), copy_was) << "the change was made";
                EXPECT_EQ(pb::to_repr(copy), copy_was) << "the original's change reached the copy";
            }
            {
                Dict live = live_record();
                const std::string live_was = pb::to_repr(live);
                Dict copy = t.take(live);
                const auto change = c.change(copy);
                change();
                EXPECT_NE(pb::to_repr(copy), live_was) << "the change was made";
                EXPECT_EQ(pb::to_repr(live), live_was) << "the copy's change reached the original";
            }
        }
    }
}

// A member taken out (by get(), from a const or a changeable container, or
// as an element) is a copy too, and the accessors that give copies give
// const ones, so a change meant for the member cannot land on a copy.
TEST(ValueCopy, AMemberTakenOutIsACopyOfItsOwn) {
    struct Take {
        const char* name;
        std::function<Dict(Dict&)> take; // a copy of live["inner"]
    };
    const std::vector<Take> takes = {
        {"get()", [](Dict& live) { return live.get("inner").as_dict(); }},
        {"get() of a const view", [](Dict& live) { return std::as_const(live).get("inner").as_dict(); }},
        {"the member itself, copied", [](Dict& live) { return Dict(live["inner"].as_dict()); }},
        {"through if_dict()", [](Dict& live) { return Dict(*live["inner"].if_dict()); }},
        {"a Value's get()",
         [](Dict& live) {
             const Value whole = live;
             return whole.get("inner").as_dict();
         }},
        {"from iteration",
         [](Dict& live) {
             Dict out;
             for (auto [key, value] : live)
                 if (key == "inner") out = value.as_dict();
             return out;
         }},
    };
    static_assert(!std::is_invocable_v<decltype(&Dict::clear), decltype(std::declval<Dict&>().get("k").as_dict())>,
                  "get() gives a const member");
    for (const Take& t : takes) {
        SCOPED_TRACE(t.name);
        Dict live = live_record();
        Dict inner = t.take(live);
        inner.set("n", 7);
        inner["deeper"].as_list().push_back(8);
        EXPECT_EQ(pb::to_repr(live), pb::to_repr(live_record())) << "the copy's change reached the original";
        live["inner"].as_dict().set("n", 5);
        live["inner"].as_dict()["deeper"].as_list().items().clear();
        EXPECT_EQ(pb::to_repr(inner), "{'n': 7, 'deeper': [1, 8]}") << "the original's change reached the copy";
    }
    // An element copied out of a list likewise.
    Dict live = live_record();
    List items = live["items"].as_list();
    Dict first = items[0].as_dict();
    first.set("x", 2);
    items.push_back(3);
    EXPECT_EQ(pb::to_repr(live), pb::to_repr(live_record()));
}

// A dict past the size that gives it a lookup index keeps finding its members
// in every copy, changed or not.
TEST(ValueCopy, LargeDictsKeepFindingTheirMembersInEveryCopy) {
    Dict wide;
    for (int i = 0; i < 40; ++i) wide.set("k" + std::to_string(i), i);
    Dict copy = wide;
    copy.erase("k3");
    copy.set("k33", "changed");
    copy.set("new", 1);
    EXPECT_EQ(wide.at("k33"), Value(33));
    EXPECT_TRUE(wide.contains("k3"));
    EXPECT_FALSE(wide.contains("new"));
    EXPECT_EQ(copy.at("k33"), Value("changed"));
    EXPECT_FALSE(copy.contains("k3"));
    EXPECT_EQ(copy.at("k39"), Value(39));
    EXPECT_EQ(copy.keys().back(), "new");
    for (int i = 0; i < 34; ++i) copy.erase("k" + std::to_string(i));
    EXPECT_EQ(copy.at("k36"), Value(36));
    EXPECT_EQ(wide.size(), 40u);
}

// Where two owners must see one dict they hold one SharedDict: a change
// through either is the other's, and a dict copied out of it is a value.
TEST(SharedDict, TwoHoldersSeeOneDict) {
    pb::SharedDict first(live_record());
    pb::SharedDict second = first; // NOLINT(performance-unnecessary-copy-initialization): a second holder
    second->set("title", "b");
    (*second)["inner"].as_dict().set("n", 2);
    EXPECT_EQ(first->get("title"), Value("b"));
    EXPECT_EQ(first->get("inner").get("n"), Value(2));
    EXPECT_TRUE(first.same(second));

    const Dict copied = *first; // NOLINT(performance-unnecessary-copy-initialization): the copy is tested
    first->set("title", "c");
    EXPECT_EQ(copied.get("title"), Value("b"));
    EXPECT_FALSE(pb::SharedDict(copied).same(first));
}

// A copy handed to a worker thread is what the original was when it was
// taken, while the window thread goes on changing (and copying) the original
// and the worker copies its copy further, then lets it go while the window
// thread still changes what the two shared. Run under TSAN, this also holds
// that no container is written while another thread reads it.
TEST(ValueCopy, ACopyReadOnAWorkerStaysWhatItWasWhileTheOriginalChanges) {
    Dict live = live_record();
    for (int i = 0; i < 20; ++i) live.set("k" + std::to_string(i), List{Dict{{"i", i}}});
    for (int round = 0; round < 20; ++round) {
        const std::string expected = pb::to_json(Value(live));
        std::atomic<int> mismatches = 0;
        std::thread worker([copy = Dict(live), expected, &mismatches]() mutable {
            for (int i = 0; i < 100; ++i) {
                // A copy of the copy, on this thread.
                const Dict again = copy; // NOLINT(performance-unnecessary-copy-initialization)
                if (pb::to_json(Value(again)) != expected) ++mismatches;
                if (pb::to_json(again.get("inner")) != pb::to_json(copy.get("inner"))) ++mismatches;
            }
            copy = Dict();
        });
        for (int i = 0; i < 300; ++i) {
            live.set("title", "t" + std::to_string(i));
            live["inner"].as_dict().set("n", i);
            live["inner"].as_dict()["deeper"].as_list().push_back(i);
            live["k" + std::to_string(i % 20)].as_list()[0].as_dict().set("i", -i);
            if (i % 50 == 0) live["items"].as_list().items().clear();
            const Dict passing = live; // copies made and dropped on this thread meanwhile
            (void)passing.size();
        }
        worker.join();
        EXPECT_EQ(mismatches.load(), 0) << "round " << round;
    }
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
