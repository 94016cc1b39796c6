// A fact a message keeps in one field, stored under the keys the file format
// and older files use: state files written by earlier editions and by other
// writers are read from disk, each key into its field, and written back to
// disk under the keys the readers of this and the previous edition read; a
// run's live state is read from older files and written only as "_running"
// while a reply runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_state/codec.h"
#include "pavo_state/refs.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_state::Message;
using pavo_state::MessageRef;

namespace {

// A state file whose one conversation holds `message` (a JSON object's text).
std::string state_file(const std::string& message) {
    return R"({"sessions": [{"id": "c", "messages": [)" + message + "]}]}";
}

// The one message of a state document.
MessageRef only_message(const pavo_state::StateRef& state) {
    return state.rows(&pavo_state::AccountState::sessions).at(0).rows(&pavo_state::Conversation::messages).at(0);
}

// Reads the state file at `path` as the program loads it.
pavo_state::StateRef load(const fs::path& path) {
    auto text = std::make_shared<const std::string>(testing_support::read_file(path));
    auto state = pavo_state::read_saved_text(text, {});
    if (!state) throw std::runtime_error("not a state document: " + path.string());
    return pavo_state::StateRef::own(*state);
}

// The message of the file at `path` in the compact form, to compare keys and values.
std::string stored_message(const fs::path& path) {
    const auto tree = pavo_base::parse_json(testing_support::read_file(path));
    return pavo_base::to_json(tree->get("sessions").as_list()[0].get("messages").as_list()[0]);
}

struct Case {
    const char* name;
    const char* stored; // the message as an older file holds it
    // What the one field holds once read, as shown (the count as the window shows it).
    std::function<std::string(const MessageRef&)> field;
    const char* shown;
    const char* written; // the message as this edition writes it back
};

// The token counts under each of their keys as the fields hold them, in
// JSON (a key with none is left out).
std::string count_of(const MessageRef& m) {
    std::string out;
    for (const auto& [key, field] :
         {std::pair{"token_usage", &Message::token_usage}, std::pair{"tokens_used", &Message::tokens_used},
          std::pair{"tokens", &Message::tokens}}) {
        const auto count = m.get(field);
        if (!count) continue;
        if (!out.empty()) out += ", ";
        out += std::string(key) + " ";
        if (const auto* n = std::get_if<pavo_state::Number>(&*count))
            out += pavo_base::to_json(pavo_state::value_of(*n));
        else if (const auto* s = std::get_if<std::string>(&*count)) out += pavo_base::to_json(pavo_base::Value(*s));
        else out += pavo_base::to_json(pavo_base::Value(std::get<Dict>(*count)));
    }
    return out.empty() ? "missing" : out;
}

TEST(StoredKeys, EachOlderKeyIsReadIntoItsOneFieldAndWrittenBackUnderTheKeysReadersRead) {
    auto log = [](const MessageRef& m) { return m.text(&Message::execution_log); };
    auto thinking = [](const MessageRef& m) { return m.text(&Message::thinking); };
    auto time = [](const MessageRef& m) { return m.text(&Message::ts); };
    auto running = [](const MessageRef& m) { return std::string(m.flag(&Message::_running) ? "running" : "idle"); };
    auto rows = [](const MessageRef& m) {
        std::string ids;
        for (const pavo_state::ActivityRowRef row : m.rows(&Message::agent_events))
            ids += row.text(&pavo_state::ActivityRow::id);
        return ids;
    };
    const std::vector<Case> cases = {
        {"the log under its own key", R"({"execution_log": "L"})", log, "L", R"({"execution_log": "L"})"},
        {"the log under the older key only", R"({"run_log": "L"})", log, "L", R"({"run_log": "L"})"},
        {"the log under both, its own key first even when empty", R"({"execution_log": "", "run_log": "L"})", log, "",
         R"({"execution_log": "", "run_log": ""})"},
        {"the log under both, in the other order", R"({"run_log": "old", "execution_log": "new"})", log, "new",
         R"({"run_log": "new", "execution_log": "new"})"},
        {"the reasoning under the analysis key only", R"({"task_analysis": "A"})", thinking, "A",
         R"({"task_analysis": "A"})"},
        {"the reasoning grown past its analysis", R"({"task_analysis": "A", "thinking": "A and more"})", thinking,
         "A and more", R"({"task_analysis": "A and more", "thinking": "A and more"})"},
        {"a count under the oldest key", R"({"tokens": 40})", count_of, "tokens 40", R"({"tokens": 40})"},
        {"a count under the log's key", R"({"tokens_used": "1,234"})", count_of, "tokens_used \"1,234\"",
         R"({"tokens_used": "1,234"})"},
        // Other writers put different counts under the token keys; readers
        // take them in turn, so none is written over with another's.
        {"each token key keeps its own count", R"({"token_usage": "", "tokens_used": " 9 ", "tokens": 3})", count_of,
         "token_usage \"\", tokens_used \" 9 \", tokens 3",
         R"({"token_usage": "", "tokens_used": " 9 ", "tokens": 3})"},
        {"a usage map beside a count", R"({"token_usage": {"input_tokens": "1,000"}, "tokens": 12})", count_of,
         R"(token_usage {"input_tokens": "1,000"}, tokens 12)",
         R"({"token_usage": {"input_tokens": "1,000"}, "tokens": 12})"},
        {"a usage map", R"({"token_usage": {"input_tokens": 1}})", count_of, R"(token_usage {"input_tokens": 1})",
         R"({"token_usage": {"input_tokens": 1}})"},
        {"rows under the oldest key", R"({"events": [{"id": "e"}]})", rows, "e", R"({"events": [{"id": "e"}]})"},
        {"an empty list gives way to the older one", R"({"agent_events": [], "events": [{"id": "e"}]})", rows, "e",
         R"({"agent_events": [{"id": "e"}], "events": [{"id": "e"}]})"},
        {"rows under their own key first", R"({"events": [{"id": "e"}], "agent_events": [{"id": "a"}]})", rows, "a",
         R"({"events": [{"id": "a"}], "agent_events": [{"id": "a"}]})"},
        {"another writer's time", R"({"created_at": 3.5})", time, "3.5", R"({"created_at": 3.5})"},
        {"this program's time first", R"({"timestamp": 1, "ts": 5})", time, "5", R"({"timestamp": 5, "ts": 5})"},
        {"a time of another kind stays as it is", R"({"timestamp": "yesterday"})", time, "",
         R"({"timestamp": "yesterday"})"},
        {"a run's live state of an older file",
         R"({"content": "x", "_running": true, "_transient_run_segment": true, "_codex_run_started_at": 1.5, )"
         R"("_continuation_message_id": "n", "_preserve_run_segment": true, "_agent_message_stream_text": "s", )"
         R"("_completed_run_segment": true})",
         running, "running", R"({"content": "x", "_running": true})"},
        {"a reply no longer running", R"({"content": "x", "_running": false, "_preserve_run_segment": true})", running,
         "idle", R"({"content": "x"})"},
        {"a running flag of another kind", R"({"_running": 1})", running, "running", R"({"_running": true})"},
    };
    testing_support::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path old_file = dir.path() / ("old-" + std::to_string(n) + ".json");
        const fs::path new_file = dir.path() / ("new-" + std::to_string(n++) + ".json");
        testing_support::write_file(old_file, state_file(c.stored));
        const pavo_state::StateRef read = load(old_file);
        EXPECT_EQ(c.field(only_message(read)), c.shown);
        EXPECT_EQ(c.field(MessageRef(pavo_base::parse_json(c.stored)->as_dict())), c.shown) << "read from a tree";
        testing_support::write_file(new_file, pavo_state::write_text(*read.record()));
        EXPECT_EQ(stored_message(new_file), c.written);
        // This edition reads what it wrote as it read the older file.
        EXPECT_EQ(c.field(only_message(load(new_file))), c.shown);
    }
}

// A message this edition makes stores each fact under its own key and under
// the key the previous edition's readers look for, beside it on the side the
// key table lists it ("run_log" after the log, "task_analysis" before the
// reasoning); a fact set on
// a message read from an older file goes under the key that file used too.
TEST(StoredKeys, AFactSetOnAMessageIsWrittenUnderEveryKeyItsReadersRead) {
    testing_support::TempDir dir;
    MessageRef fresh = MessageRef::make();
    fresh.set(&Message::role, "assistant");
    fresh.set(&Message::execution_log, "L");
    fresh.set(&Message::thinking, "T");
    fresh.set(&Message::token_usage, "7");
    fresh.set(&Message::tokens_used, "7");
    fresh.set(&Message::ts, 2);
    fresh.set(&Message::_running, true);
    fresh.set(&Message::_agent_message_stream_text, "streamed");
    fresh.set(&Message::_continuation_message_id, "next");
    EXPECT_EQ(pavo_base::to_json(fresh.tree()),
              R"({"role": "assistant", "execution_log": "L", "run_log": "L", "task_analysis": "T", )"
              R"("thinking": "T", "token_usage": "7", "tokens_used": "7", "ts": 2, "_running": true})");
    fresh.set(&Message::_running, false);
    fresh.erase(&Message::thinking);
    EXPECT_EQ(pavo_base::to_json(fresh.tree()),
              R"({"role": "assistant", "execution_log": "L", "run_log": "L", "token_usage": "7", )"
              R"("tokens_used": "7", "ts": 2})");

    const fs::path old_file = dir.path() / "old.json", new_file = dir.path() / "new.json";
    testing_support::write_file(old_file, state_file(R"({"created_at": 3, "role": "assistant"})"));
    const pavo_state::StateRef state = load(old_file);
    only_message(state).set(&Message::ts, 4);
    testing_support::write_file(new_file, pavo_state::write_text(*state.record()));
    EXPECT_EQ(stored_message(new_file), R"({"created_at": 4, "role": "assistant", "ts": 4})");

    // A copy of a message keeps its live state; the tree of it has none of it.
    const MessageRef copy = fresh.copy();
    EXPECT_EQ(copy.text(&Message::_continuation_message_id), "next");
    MessageRef updated = MessageRef::make();
    updated.update_from(fresh);
    EXPECT_EQ(updated.text(&Message::_agent_message_stream_text), "streamed");
    EXPECT_FALSE(updated.tree().contains("_agent_message_stream_text"));
}

} // namespace
