// The answers the app-server client gives the legacy approval requests
// ("execCommandApproval", "applyPatchApproval") are ones the real Codex CLI
// takes: each decision of the approval callback, sent through the client to
// the scripted app-server, holds to the response schema that
// `codex app-server generate-json-schema` prints (a review word, or the
// refusal's own form with its reason). The callback's own words ("accept",
// …) are no answer to them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/codex/app_server/codex_app_server.h"
#include "testing/ci_skip.h"
#include "testing/temp_env.h"
#include "tests/support/peer_cli.h"
#include "tests/support/quiet_conversation_app.h"
#include "tests/support/window_road.h"
#include "tests/pavo_runtime/codex/codex_agent/fake_app_server_log.h"
#include "tests/pavo_runtime/codex/codex_test_names.h"

// Prints the CLI's schemas into a temporary folder, then runs two prompts with four decisions
// each, every pair through a client of its own. The approval callback returns the decision, the
// client turns it into an answer, and the scripted server's log is where the test reads that
// answer back. A small recursive validator then judges it against the schema for that kind of
// request. The log's path travels through the environment, so it has to be set before the client's
// options copy the environment, and the log is removed after each run.
extern char** environ;

namespace {

// Whether `value` holds to `schema` (the parts of JSON Schema the CLI's
// approval responses use: $ref, oneOf, enum, type, properties, required,
// additionalProperties false), definitions read from `root`.
bool holds(const Value& value, const Value& schema, const Value& root) {
    // A reference is followed by its last path part: "#/definitions/Word" looks up "Word" in the
    // root's definitions. `root` is passed on unchanged through every recursion, because a nested
    // schema does not carry the definitions itself. Keywords beside a `$ref` are not looked at.
    if (const std::string ref = pavo_base::text_form(schema.get("$ref")); !ref.empty())
        return holds(value, root.get("definitions").get(ref.substr(ref.rfind('/') + 1)), root);
    // Exactly one choice has to match. A value that fits two of them is refused just like one that
    // fits none, so the matches are counted instead of stopping at the first.
    if (const Value choices = schema.get("oneOf"); choices.is_list()) {
        int matched = 0;
        for (const Value& choice : choices.as_list()) matched += holds(value, choice, root) ? 1 : 0;
        return matched == 1;
    }
    // An enum decides alone: it returns before `type` is read, so a "type" written beside it has
    // no effect.
    if (const Value allowed = schema.get("enum"); allowed.is_list()) {
        for (const Value& word : allowed.as_list())
            if (word == value) return true;
        return false;
    }
    const std::string type = pavo_base::text_form(schema.get("type"));
    if (type == "string") return value.is_string();
    if (type == "array") {
        if (!value.is_list()) return false;
        for (const Value& item : value.as_list())
            if (!holds(item, schema.get("items"), root)) return false;
        return true;
    }
    if (type == "object") {
        if (!value.is_dict()) return false;
        const Value properties = schema.get("properties");
        // Required keys need a pass of their own, since the loop below visits just the members
        // that are present and would not notice an absent one.
        if (const Value required = schema.get("required"); required.is_list())
            for (const Value& key : required.as_list())
                if (!value.as_dict().contains(pavo_base::text_form(key))) return false;
        for (const auto& [key, member] : value.as_dict()) {
            // A member the schema does not declare passes unless `additionalProperties` is
            // literally false. When that keyword is absent the object stays open, and the member's
            // value is not checked.
            const Value declared = properties.is_dict() ? properties.get(key) : Value();
            if (declared.is_null()) {
                if (schema.get("additionalProperties") == Value(false)) return false;
                continue;
            }
            if (!holds(member, declared, root)) return false;
        }
        return true;
    }
    // A schema without a type, such as {}, accepts any value. A type not handled above, such as
    // "integer", refuses every value, so a schema that goes beyond this validator fails the test
    // instead of passing unchecked.
    return !type.empty() ? false : true;
}

// The "decision" of every answer the scripted app-server was sent.
std::vector<Value> answered_decisions(const fs::path& log) {
    std::vector<Value> out;
    for (const Dict& line : fake_app_server::received(log))
        if (line.contains("result") && line.get("result").is_dict()) {
            // Lines without a result object were already skipped; a result with no "decision"
            // answers something else and is left out too. The order of the log is kept, so the
            // last element is the latest answer.
            const Value decision = line.get("result").get("decision");
            if (!decision.is_null()) out.push_back(decision);
        }
    return out;
}

} // namespace

TEST(CodexLegacyApprovals, TheClientsAnswersHoldToTheSchemaTheCodexCliPrints) {
    if (!fs::exists(peer_cli::codex())) SKIP_UNLESS_CI() << "the pinned Codex CLI is not installed (make deps)";
    testing_support::TempDir dir;
    const fs::path schema = dir.path() / "schema";
    // The paths are quoted for the shell, and both output streams go to a log that the assertion
    // below prints when the command fails.
    const std::string print = "'" + peer_cli::codex().string() + "' app-server generate-json-schema --out '" +
                              schema.string() + "' > '" + (dir.path() / "schema.log").string() + "' 2>&1";
    // `timeout` ends a hanging CLI after 120 seconds with a non-zero status, so a hang fails here
    // too.
    ASSERT_EQ(std::system(("timeout 120 " + print).c_str()), 0)
        << testing_support::read_file(dir.path() / "schema.log");
    const Value exec_schema =
        pavo_base::parse_json(testing_support::read_file(schema / "ExecCommandApprovalResponse.json")).value();
    const Value patch_schema =
        pavo_base::parse_json(testing_support::read_file(schema / "ApplyPatchApprovalResponse.json")).value();
    // The callback's own words are no answer to these requests.
    for (const char* unchanged : {"accept", "acceptForSession", "decline", "cancel"}) {
        // These refusals also prove that the validator can say no: a `holds` that accepted
        // everything would pass the checks further down but fail here. Each schema document is its
        // own root for definitions.
        EXPECT_FALSE(holds(Dict{{"decision", unchanged}}, exec_schema, exec_schema)) << unchanged;
        EXPECT_FALSE(holds(Dict{{"decision", unchanged}}, patch_schema, patch_schema)) << unchanged;
    }

    testing_support::ScopedEnv env;
    env.set("FAKE_CODEX_LOG", (dir.path() / "in.log").string());
    env.set("FAKE_CODEX_ARGS", (dir.path() / "args.log").string());
    test_support::QuietConversationApp app;
    test_support::WindowRoad window{app};
    app.state = Dict{{"sessions", List{Dict{{"id", "c"}, {"messages", List()}}}}};
    struct Case {
        const char* prompt;
        const Value* schema;
    };
    for (const Case& c : {Case{"LEGACY-APPROVAL", &exec_schema}, Case{"LEGACY-PATCH", &patch_schema}})
        for (const char* decision : {"accept", "acceptForSession", "decline", "cancel"}) {
            SCOPED_TRACE(std::string(c.prompt) + " " + decision);
            // The prompt and decision make the id distinct in each of the eight runs, for example
            // "a-LEGACY-PATCHdecline", as all the messages land in the same conversation.
            const pavo_state::MessageRef message = app.messages().append(
                pavo_state::MessageRef(Dict{{"role", "assistant"},
                                            {"message_id", std::string("a-") + c.prompt + decision},
                                            {"conversation_id", "c"}}));
            pavo_runtime::codex::app_server::CodexAppServerClient::Options o;
            o.executable = FAKE_CODEX_APP_SERVER;
            o.cwd = dir.path();
            // `environ` ends with a null pointer, which stops the loop. The copy includes the two
            // log paths set above.
            for (char** e = environ; *e; ++e) o.env.emplace_back(*e);
            o.emit = window.to(message);
            std::string asked;
            // `asked` is captured by reference and declared before the client, so it outlives the
            // client that holds this callback.
            o.approval = [&asked, decision](const Dict& request) {
                asked = pavo_base::text_form(request.get("method"));
                return std::string(decision);
            };
            pavo_runtime::codex::app_server::CodexAppServerClient client(std::move(o));
            client.initialize();
            // The prompt selects which legacy request the scripted server sends: "LEGACY-PATCH"
            // brings the patch approval, the other prompt the command approval.
            client.start_turn(
                {.prompt = c.prompt, .model = "m", .model_provider = "custom", .workspace = dir.path().string()});
            client.wait([] { return false; }, 60);
            // Message changes are handed over and applied here; the content checked below would
            // not be complete before this.
            window.settle();
            // An approval callback that was never called leaves `asked` empty, which fails here as
            // well.
            EXPECT_EQ(asked, std::string(c.prompt) == "LEGACY-PATCH" ? "applyPatchApproval" : "execCommandApproval");
            // The answer the client wrote holds to the CLI's schema.
            const std::vector<Value> decisions = answered_decisions(dir.path() / "in.log");
            ASSERT_FALSE(decisions.empty());
            // The schema describes the whole response, so the bare decision is wrapped in an
            // object again before it is checked.
            const Dict answer{{"decision", decisions.back()}};
            EXPECT_TRUE(holds(answer, *c.schema, *c.schema)) << pavo_base::to_json(answer);
            EXPECT_TRUE(message.text(&pavo_state::Message::content).starts_with("legacy="))
                << "the turn went on: " << message.text(&pavo_state::Message::content);
            // Without this, a run whose client wrote no answer could be judged by the previous
            // run's decision, since the last one in the log is taken.
            std::filesystem::remove(dir.path() / "in.log");
            client.close();
        }
}
