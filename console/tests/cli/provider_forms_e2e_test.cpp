// The interactive provider commands of the real brindle, answered on a
// pseudo-terminal in a temporary HOME, then list, switch and delete checked
// against each tool's live files.
#include <gtest/gtest.h>

#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "json/writer.h"
#include "form_session.h"

namespace fs = std::filesystem;
using namespace cli_test::keys;

namespace {

// A home of its own for each test, or for each case of a table. run(), from the base, gives a
// command plain standard input and returns its output and exit code; start() gives it a terminal,
// which the forms need in order to ask anything.
struct Box : cli_test::Sandbox {
    Box() {
        // The directories exist before the first command runs. Tests of Hermes, OpenClaw or
        // OpenCode add what they need themselves.
        for (auto d : {".claude", ".codex", ".gemini"}) fs::create_directories(home() / d);
    }
    std::unique_ptr<cli_test::PtyProcess> start(std::vector<std::string> args) const {
        // The caller owns the running process. Several tests put a session in a block of its own
        // so that its process object is gone before the next command starts.
        return cli_test::start_on_terminal(*this, std::move(args));
    }
    // Reads the file anew at each call, so a string taken before a command keeps the old content
    // and must be fetched again afterwards.
    std::string file(const char* rel) const { return testing_support::read_file(home() / rel); }
};

// Creates a provider through the whole form. No ID is typed: callers later use the one made from
// the name, so "Alpha Relay" is addressed as alpha-relay. It returns void because the ASSERT
// macros of GoogleTest return from the function they stand in without a value.
void add_claude(const Box& box, const std::string& name, const std::string& key, const std::string& url) {
    auto p = box.start({"provider", "add"});
    // The answers follow the order in which the form asks. A question added to the form, removed
    // or moved needs the same change here and in each test that walks through the form by itself.
    ANSWER(p, "Select provider type:", kEnter);
    ANSWER(p, "Provider Name:", name + kEnter);
    ANSWER(p, "Website URL (opt.):", kEnter);
    ANSWER(p, "Auth Field:", kEnter);
    ANSWER(p, "API Key:", key + kEnter);
    ANSWER(p, "Base URL:", url + kEnter);
    // Enter takes the default, which is to skip: the next question is already about attribution,
    // with none about model names in between.
    ANSWER(p, "Configure model names?", kEnter);
    ANSWER(p, "Hide AI Attribution", kEnter);
    ANSWER(p, "Configure optional fields", kEnter);
    ANSWER(p, "API Format", kEnter);
    // The "y" is needed, since the default is No. Enter alone cancels here, as
    // CancelledRunsChangeNothing checks.
    ANSWER(p, "Confirm create this provider?", std::string("y") + kEnter);
    ASSERT_TRUE(p->expect("✓ Successfully added provider")) << p->screen();
    EXPECT_EQ(p->wait(), 0);
    // Looked for after the process has ended, so the echo while typing, the summary and the
    // closing messages are covered together.
    EXPECT_EQ(p->screen().find(key), std::string::npos) << "the key was shown in clear";
}

// Answers `provider edit` of a Claude provider up to the save: a new name and
// base URL, every other answer kept.
void edit_claude(cli_test::PtyProcess& p, const std::string& name, const std::string& url) {
    // The line already holds the current value when an edit asks, so Ctrl-U empties it first.
    // Without that the new name would be joined to the old one.
    ANSWER(&p, "Provider Name:", std::string(kCtrlU) + name + kEnter);
    ANSWER(&p, "Website URL (opt.):", kEnter);
    ANSWER(&p, "Modify provider configuration", std::string("y") + kEnter);
    ANSWER(&p, "Auth Field:", kEnter);
    ANSWER(&p, "API Key:", kEnter);
    ANSWER(&p, "Base URL:", std::string(kCtrlU) + url + kEnter);
    ANSWER(&p, "Configure model names?", kEnter);
    ANSWER(&p, "Hide AI Attribution", kEnter);
    ANSWER(&p, "Modify optional fields", kEnter);
    ANSWER(&p, "API Format", kEnter);
    // Stops here without awaiting a result, because the callers expect different ones: a conflict
    // question to be cancelled, or a run of them to be answered. A failed ASSERT leaves just this
    // helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ANSWER(&p, "Confirm update this provider?", std::string("y") + kEnter);
}

// The stored settingsConfig of a provider, as compact JSON with Infinity and
// NaN as stored ("" when absent).
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so the loop ends even when the new text
    // contains the old one: "a" to "aa" turns "aba" into "aabaa". The text to replace must not be
    // empty, as an empty string is found at every position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Reads the record straight from the database, past the command line. The app is the database's
// name for the tool, such as "openclaw", not the "open-claw" of the --app option. A database that
// does not open gives "" as well, so a search for an expected part then fails and shows an empty
// text.
std::string stored_settings(const Box& box, const char* app, const char* id) {
    auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
    if (!db) return "";
    // Two separate checks: the first is for a query that failed, the second for one that worked
    // but found no such provider.
    auto p = brindle::database::dao::providers::get_provider_by_id(**db, id, app);
    if (!p || !*p) return "";
    return brindle::json::to_record_string((*p)->settings_config);
}

// Puts a provider into the database without the form, for values that have to be there before the
// form first sees them, such as a size kept as text or an Infinity.
void store_provider(const Box& box, const char* app, const char* id, const std::string& settings) {
    // One run of the real program comes first, so its start-up work on the new home is done before
    // the row is written. Both callers write the live file after this helper, so this run does not
    // find it.
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
    auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
    ASSERT_TRUE(db.has_value());
    brindle::core::Provider p;
    p.id = id;
    p.name = "Sized";
    // The result is used without a check, so the settings passed in must be valid record text.
    // That form takes Infinity and -Infinity, which standard JSON does not.
    p.settings_config = *brindle::json::parse_record(settings);
    p.meta = brindle::core::ProviderMeta{};
    // Marks the provider as one whose entry in the tool's file brindle looks after. The meta
    // object has to be set on the line before, as there is nothing to write the flag into until
    // then.
    p.meta->live_config_managed = true;
    ASSERT_TRUE(brindle::database::dao::providers::save_provider(**db, app, p).has_value());
}

} // namespace

// Each answer a form refuses is said in red and asked again with the answer
// on the line to mend; the answers before it stay, and the provider is saved
// with the mended one.
TEST(ProviderFormsE2E, ARefusedAnswerIsAskedAgainAndTheProviderIsSaved) {
    // One question and its answer. A step with a refusal is followed in the tables by another step
    // with the same prompt, which gives the mended answer or the next wrong one.
    struct Step {
        std::string prompt;
        std::string keys;
        std::string refusal; // said before the same question comes again; empty: taken
    };
    // Starts most of the mended answers, because the refused text is still on the line. After
    // three spaces were refused as a name, "Claw Relay" alone would be typed behind them. A
    // question refused on empty input may need no clearing.
    const std::string clear = kCtrlU;
    // app is the command line's name for the tool and id the provider ID that the success message
    // must show. The parts in stored are searched for as plain text, so they must match the
    // compact form of the record exactly, without spaces.
    const struct {
        const char* app;
        std::vector<Step> steps;
        const char* id;
        std::vector<std::string> stored; // parts of the saved settingsConfig
    } cases[] = {
        {"open-claw",
         {{"Select provider type:", kEnter, ""},
          {"Provider Name:", std::string("   ") + kEnter, "Provider name cannot be empty"},
          {"Provider Name:", clear + "Claw Relay" + kEnter, ""},
          {"Website URL (opt.):", kEnter, ""},
          {"ID", clear + "Bad_Key" + kEnter, "Provider key can only contain"},
          {"ID", clear + "claw" + kEnter, ""},
          {"API Protocol:", kEnter, ""},
          {"API Key:", std::string("sk-claw-0123456789") + kEnter, ""},
          {"Base URL:", std::string("https://claw.example/v1") + kEnter, ""},
          {"Send the default User-Agent?", kEnter, ""},
          {"Models JSON:", kEnter, "OpenClaw models must be a non-empty JSON array"},
          {"Models JSON:", std::string(R"([{"id":"m4")") + kEnter, "Invalid JSON: "},
          {"Models JSON:", clear + R"([{"id":"m4","name":"M4","contextWindow":"lots"}])" + kEnter,
           "OpenClaw models schema is invalid: "},
          {"Models JSON:", clear + R"([{"id":"m4","name":"M4","contextWindow":"128k"}])" + kEnter, ""},
          {"Configure optional fields", std::string("y") + kEnter, ""},
          {"Notes:", kEnter, ""},
          {"Sort Index:", std::string("abc") + kEnter, "Sort index must be a number"},
          {"Sort Index:", clear + "3" + kEnter, ""}},
         "claw",
         {R"("apiKey":"sk-claw-0123456789")", R"("models":[{"id":"m4","name":"M4","contextWindow":128000}])"}},
        {"open-code",
         {{"Select provider type:", kEnter, ""},
          {"Provider Name:", std::string("Code Relay") + kEnter, ""},
          {"Website URL (opt.):", kEnter, ""},
          {"Provider / npm", kEnter, ""},
          {"API Key:", std::string("sk-code-0123456789") + kEnter, ""},
          {"Base URL:", std::string("https://code.example/v1") + kEnter, ""},
          {"Main Model ID", std::string("m5") + kEnter, ""},
          {"Main Model Name", kEnter, ""},
          // A size typed with a slip is asked again, never cut to its first digits.
          {"Context Limit", std::string("12x") + kEnter, "Not a size: 12x"},
          {"Context Limit", clear + "200 tokens" + kEnter, "Not a size: 200 tokens"},
          {"Context Limit", clear + "8k8" + kEnter, "Not a size: 8k8"},
          {"Context Limit", clear + "128k" + kEnter, ""},
          {"Output Limit", std::string("1e5") + kEnter, "Not a size: 1e5"},
          {"Output Limit", clear + "8192" + kEnter, ""},
          {"Configure optional fields", kEnter, ""}},
         "code-relay",
         {R"("limit":{"context":128000,"output":8192})"}},
        {"hermes",
         {{"Select provider type:", kEnter, ""},
          {"Provider Name:", std::string("Herm") + kEnter, ""},
          {"Website URL (opt.):", kEnter, ""},
          {"Provider Key", clear + "Bad_Key" + kEnter, "Provider key can only contain"},
          {"Provider Key", clear + "herm" + kEnter, ""},
          {"API Mode", kEnter, ""},
          {"API Endpoint", std::string("https://hermes.example/v1") + kEnter, ""},
          {"API Key:", std::string("sk-hermes-secret-0006") + kEnter, ""},
          {"Models", std::string(R"({"a":1})") + kEnter, "Hermes models must be a JSON array"},
          {"Models", clear + R"([{"id":"m1")" + kEnter, "Invalid JSON: "},
          {"Models", clear + R"([{"id":"m1"}])" + kEnter, ""},
          {"Rate limit delay (seconds)", kEnter, ""},
          {"Configure optional fields", kEnter, ""}},
         "herm",
         {R"("base_url":"https://hermes.example/v1")", R"("models":[{"id":"m1"}])"}},
        {"codex",
         {{"Select provider type:", kEnter, ""},
          {"Provider Name:", std::string("!!!") + kEnter, "Cannot make a provider ID from the name '!!!'"},
          {"Provider Name:", clear + "Relay" + kEnter, ""},
          {"Website URL (opt.):", kEnter, ""},
          {"OpenAI API Key:", std::string("sk-codex-0123456789") + kEnter, ""},
          {"Base URL:", kEnter, "API URL cannot be empty"},
          {"Base URL:", std::string("https://codex.example/v1") + kEnter, ""},
          {"Model:", kEnter, ""},
          {"Configure optional fields", kEnter, ""},
          {"API Format", kEnter, ""}},
         "relay",
         {"https://codex.example/v1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        // A fresh home for each case, so no provider or file of an earlier case can take an ID or
        // change what the form proposes.
        Box box;
        for (auto d : {".hermes", ".openclaw", ".config/opencode"}) fs::create_directories(box.home() / d);
        auto p = box.start({"--app", c.app, "provider", "add"});
        for (const auto& step : c.steps) {
            // The refusal is part of the trace because a prompt can come several times: "Context
            // Limit" is asked four times in the OpenCode case, and the prompt alone would not tell
            // which answer failed.
            SCOPED_TRACE(step.prompt + " " + step.refusal);
            ANSWER(p, step.prompt, step.keys);
            if (!step.refusal.empty()) {
                // The mark is awaited before the text, so the words have to come as a refusal.
                // Several expected texts stop where the variable part begins, such as "Invalid
                // JSON: ", so the parser's own wording is free to change.
                ASSERT_TRUE(p->expect("✗ ")) << p->screen();
                ASSERT_TRUE(p->expect(step.refusal)) << p->screen();
            }
        }
        ANSWER(p, "Confirm create this provider?", std::string("y") + kEnter);
        // The closing quote belongs to the check: with it, 'claw' does not match a longer ID such
        // as 'claw-2'. Some IDs were typed in the steps; code-relay and relay come from the names.
        ASSERT_TRUE(p->expect(std::string("✓ Successfully added provider '") + c.id + "'")) << p->screen();
        EXPECT_EQ(p->wait(), 0);
        // The command line and the database spell two of the tools differently: open-claw is
        // stored as openclaw and open-code as opencode. Hermes and Codex have the same name in
        // both.
        const std::string app_id = std::string(c.app) == "open-claw"   ? "openclaw"
                                   : std::string(c.app) == "open-code" ? "opencode"
                                                                       : c.app;
        const std::string stored = stored_settings(box, app_id.c_str(), c.id);
        // Checks the value and its type as stored: the typed 128k must be there as the number
        // 128000, so k counts 1000 and not 1024, while 8192 stays as it was typed.
        for (const auto& part : c.stored) EXPECT_NE(stored.find(part), std::string::npos) << part << "\n" << stored;
    }
}

// A context size stored as text ("128k") stands in the command-line form as
// that text, as the terminal UI shows it; an unchanged save stores the size
// it reads as, in the record and in the tool's file alike.
TEST(ProviderFormsE2E, AStoredTextSizeIsShownAndSavedAsItsValue) {
    // Each case has the provider twice, as a database record and as an entry in the tool's own
    // file. The OpenCode file holds the text "128k" like its record; the OpenClaw file already has
    // the number 128000, so there the save must bring the record into line and leave the file's
    // value alone.
    const struct {
        const char* app;      // the database's name
        const char* argument; // the command line's
        const char* settings;
        const char* live_file;
        const char* live;
        std::vector<std::pair<std::string, std::string>> steps; // after "Modify provider configuration"
        const char* shown;                                      // what the size's question shows
        const char* stored_after;                               // the size's part of the record after the save
        const char* live_after;                                 // ... and of the live file
    } cases[] = {
        {"opencode",
         "open-code",
         R"({"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"https://oc.example/v1"},)"
         R"("models":{"m1":{"name":"m1","limit":{"context":"128k","output":4096}}}})",
         ".config/opencode/opencode.json",
         R"({"provider":{"sized":{"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"https://oc.example/v1"},)"
         R"("models":{"m1":{"name":"m1","limit":{"context":"128k","output":4096}}}}}})",
         {{"Provider / npm", kEnter},
          {"API Key:", kEnter},
          {"Base URL:", kEnter},
          {"Main Model ID", kEnter},
          {"Main Model Name", kEnter}},
         "? Context Limit 128k",
         R"("limit":{"context":128000,"output":4096})",
         // The live file keeps the one-line form its user gave it.
         "\"context\":128000"},
        {"openclaw",
         "open-claw",
         R"({"baseUrl":"https://claw.example/v1","api":"openai-completions","models":[{"id":"m1","contextWindow":"128k"}]})",
         ".openclaw/openclaw.json",
         "{\n  models: { mode: 'merge', providers: { sized: { baseUrl: 'https://claw.example/v1', api: "
         "'openai-completions', models: [{ id: 'm1', contextWindow: 128000 }] } } },\n}\n",
         {{"API Protocol:", kEnter},
          {"API Key:", kEnter},
          {"Base URL:", kEnter},
          {"Send the default User-Agent?", kEnter}},
         R"(? Models JSON: [{"id":"m1","contextWindow":"128k"}])",
         R"("models":[{"id":"m1","contextWindow":128000}])",
         "contextWindow: 128000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        Box box;
        // The ID "sized" is also the key of the entry in the live text. The two have to agree, as
        // that is how the edit reaches the entry already in the file.
        store_provider(box, c.app, "sized", c.settings);
        testing_support::write_file(box.home() / c.live_file, c.live);
        auto p = box.start({"--app", c.argument, "provider", "edit", "sized"});
        ANSWER(p, "Provider Name:", kEnter);
        ANSWER(p, "Website URL (opt.):", kEnter);
        ANSWER(p, "Modify provider configuration", std::string("y") + kEnter);
        // Enter at each question up to the one about the size, so whatever differs after the save
        // comes from the size alone.
        for (const auto& [prompt, keys] : c.steps) ANSWER(p, prompt, keys);
        // Awaits the question together with the value standing on its line, since that value is
        // what is being tested; the Enter then goes out separately and accepts it untouched.
        ASSERT_TRUE(p->expect(c.shown)) << p->screen();
        p->send(kEnter);
        // OpenCode asks for the two limits one after the other. OpenClaw has a single question for
        // the whole model list, so there is no second one to answer.
        if (std::string(c.app) == "opencode") ANSWER(p, "Output Limit", kEnter);
        ANSWER(p, "Modify optional fields", kEnter);
        ANSWER(p, "Confirm update this provider?", std::string("y") + kEnter);
        ASSERT_TRUE(p->expect("✓ Successfully updated provider 'sized'")) << p->screen();
        EXPECT_EQ(p->wait(), 0);
        const std::string stored = stored_settings(box, c.app, "sized");
        EXPECT_NE(stored.find(c.stored_after), std::string::npos) << stored;
        const std::string live = box.file(c.live_file);
        // The expected text also fixes the style of the file: the OpenClaw key must still stand
        // without quotes, so an edit that wrote the file out again as strict JSON would fail here
        // even with the right number.
        EXPECT_NE(live.find(c.live_after), std::string::npos) << live;
        EXPECT_EQ(live.find("128k"), std::string::npos) << live;
    }
}

// A number the tool's file holds that JSON has no text for is shown in the
// form as it is stored and saved unchanged at Enter, never as null.
TEST(ProviderFormsE2E, AStoredInfinityIsShownAndSavedAsItIs) {
    Box box;
    // One infinite value sits directly in the model and a negative one inside its nested cost
    // object, so both signs and both depths pass through the form.
    store_provider(box, "openclaw", "inf",
                   R"({"baseUrl":"https://claw.example/v1","api":"openai-completions",)"
                   R"("models":[{"id":"m1","maxTokens":Infinity,"cost":{"input":1.0,"output":-Infinity}}]})");
    // The live file starts as an empty object: it has no entry for this provider, and the values
    // shown in the form can come from the record alone.
    testing_support::write_file(box.home() / ".openclaw/openclaw.json", "{\n}\n");
    auto p = box.start({"--app", "open-claw", "provider", "edit", "inf"});
    ANSWER(p, "Provider Name:", kEnter);
    ANSWER(p, "Website URL (opt.):", kEnter);
    ANSWER(p, "Modify provider configuration", std::string("y") + kEnter);
    for (const char* prompt : {"API Protocol:", "API Key:", "Base URL:", "Send the default User-Agent?"})
        ANSWER(p, prompt, kEnter);
    // The model list is shown as text on the answer line and read back from it at Enter. The value
    // must survive both ways, so it is checked here on the screen and below in the record.
    ASSERT_TRUE(p->expect(R"("maxTokens":Infinity)")) << p->screen();
    p->send(kEnter);
    ANSWER(p, "Modify optional fields", kEnter);
    ANSWER(p, "Confirm update this provider?", std::string("y") + kEnter);
    ASSERT_TRUE(p->expect("✓ Successfully updated provider 'inf'")) << p->screen();
    EXPECT_EQ(p->wait(), 0);
    const std::string stored = stored_settings(box, "openclaw", "inf");
    EXPECT_NE(stored.find(R"("maxTokens":Infinity)"), std::string::npos) << stored;
    EXPECT_NE(stored.find(R"("output":-Infinity)"), std::string::npos) << stored;
    // A plain JSON writer commonly puts null for a number it cannot express. The settings stored
    // above hold no null, so one found here would be a lost value.
    EXPECT_EQ(stored.find("null"), std::string::npos) << stored;
}

TEST(ProviderFormsE2E, ClaudeProvidersAddedThroughTheFormSwitchIntoTheLiveFileAndDelete) {
    Box box;
    add_claude(box, "Alpha Relay", "sk-alpha-secret-0001", "https://alpha.example/api");
    add_claude(box, "Beta Relay", "sk-beta-secret-0002", "https://beta.example/api");

    auto list = box.run({"provider", "list"});
    ASSERT_EQ(list.status.code, 0) << list.err;
    EXPECT_NE(list.out.find("alpha-relay"), std::string::npos);
    EXPECT_NE(list.out.find("https://beta.example/api"), std::string::npos);

    // The first provider added is the current one, so this is a real change from Alpha to Beta.
    // The file must then hold the new key and the new address together.
    auto sw = box.run({"provider", "switch", "beta-relay"});
    ASSERT_EQ(sw.status.code, 0) << sw.err;
    std::string live = box.file(".claude/settings.json");
    EXPECT_NE(live.find("sk-beta-secret-0002"), std::string::npos) << live;
    EXPECT_NE(live.find("https://beta.example/api"), std::string::npos);

    // Going back shows that a switch also takes out what the outgoing provider had written: Beta's
    // key must no longer be in the file.
    sw = box.run({"provider", "switch", "alpha-relay"});
    ASSERT_EQ(sw.status.code, 0) << sw.err;
    live = box.file(".claude/settings.json");
    EXPECT_NE(live.find("https://alpha.example/api"), std::string::npos) << live;
    EXPECT_EQ(live.find("sk-beta-secret-0002"), std::string::npos);

    // Alpha is current again, so the provider deleted here is not the one in use. The confirmation
    // is read from plain standard input, which delete accepts; provider add refuses to run that
    // way.
    auto del = box.run({"provider", "delete", "beta-relay"}, "y\n");
    ASSERT_EQ(del.status.code, 0) << del.err;
    list = box.run({"provider", "list"});
    EXPECT_EQ(list.out.find("beta-relay"), std::string::npos);
    EXPECT_NE(list.out.find("alpha-relay"), std::string::npos);
}

TEST(ProviderFormsE2E, CodexAndGeminiProvidersFromTheFormsReachTheirLiveFiles) {
    Box box;
    {
        auto p = box.start({"--app", "codex", "provider", "add"});
        ANSWER(p, "Select provider type:", kEnter);
        ANSWER(p, "Provider Name:", std::string("Codex Relay") + kEnter);
        ANSWER(p, "Website URL (opt.):", kEnter);
        ANSWER(p, "OpenAI API Key:", std::string("sk-codex-secret-0003") + kEnter);
        // Typed with a slash at the end on purpose. After the switch, the check on config.toml
        // wants the closing quote directly after "v1", so the slash has to be gone by then.
        ANSWER(p, "Base URL:", std::string("https://codex.example/v1/") + kEnter);
        // Enter takes the model the form proposes; the check for gpt-5.4 in config.toml relies on
        // that default and changes with it.
        ANSWER(p, "Model:", kEnter);
        ANSWER(p, "Configure optional fields", kEnter);
        ANSWER(p, "API Format", kEnter);
        ASSERT_TRUE(p->expect("Config (TOML):")) << p->screen();
        ANSWER(p, "Confirm create this provider?", std::string("y") + kEnter);
        ASSERT_TRUE(p->expect("✓ Successfully added provider 'codex-relay'")) << p->screen();
        EXPECT_EQ(p->wait(), 0);
    }
    {
        auto p = box.start({"--app", "gemini", "provider", "add"});
        ANSWER(p, "Select provider type:", kEnter);
        ANSWER(p, "Provider Name:", std::string("Gemini Relay") + kEnter);
        ANSWER(p, "Website URL (opt.):", kEnter);
        // One step down chooses the second way to sign in, the one that goes on to ask for an API
        // key and a base URL.
        ANSWER(p, "Auth Type:", std::string(kDown) + kEnter);
        ANSWER(p, "Gemini API Key:", std::string("AIza-gemini-secret-0004") + kEnter);
        ANSWER(p, "Base URL:", std::string("https://gemini.example") + kEnter);
        ANSWER(p, "Model:", std::string("gemini-2.5-pro") + kEnter);
        ANSWER(p, "Configure optional fields", kEnter);
        ANSWER(p, "Confirm create this provider?", std::string("y") + kEnter);
        ASSERT_TRUE(p->expect("✓ Successfully added provider 'gemini-relay'")) << p->screen();
        EXPECT_EQ(p->wait(), 0);
    }

    // Adding is not what this part relies on: the live files are read after an explicit switch.
    // Codex needs two of them, as the address and the model go into config.toml and the key into
    // auth.json.
    auto sw = box.run({"--app", "codex", "provider", "switch", "codex-relay"});
    ASSERT_EQ(sw.status.code, 0) << sw.err;
    std::string config = box.file(".codex/config.toml");
    EXPECT_NE(config.find("https://codex.example/v1\""), std::string::npos) << config;
    EXPECT_NE(config.find("gpt-5.4"), std::string::npos);
    EXPECT_NE(box.file(".codex/auth.json").find("sk-codex-secret-0003"), std::string::npos);

    sw = box.run({"--app", "gemini", "provider", "switch", "gemini-relay"});
    ASSERT_EQ(sw.status.code, 0) << sw.err;
    // Gemini's settings are lines of the form NAME=value, so each check covers the variable's name
    // together with its value.
    std::string env = box.file(".gemini/.env");
    EXPECT_NE(env.find("GEMINI_API_KEY=AIza-gemini-secret-0004"), std::string::npos) << env;
    EXPECT_NE(env.find("GOOGLE_GEMINI_BASE_URL=https://gemini.example"), std::string::npos);
    EXPECT_NE(env.find("GEMINI_MODEL=gemini-2.5-pro"), std::string::npos);
}

TEST(ProviderFormsE2E, CancelledRunsChangeNothing) {
    Box box;
    // The complete output serves as the reference. Taking it first also gets the start-up work of
    // the first command out of the way, so a later difference can come from the cancelled sessions
    // alone.
    const std::string before = box.run({"provider", "list"}).out;
    {
        // Escape in the template list is a normal cancel.
        auto p = box.start({"provider", "add"});
        ASSERT_TRUE(p->expect("? Select provider type:"));
        p->key(kEscape);
        ASSERT_TRUE(p->expect("Cancelled.")) << p->screen();
        EXPECT_EQ(p->wait(), 0);
    }
    {
        // Escape in the name prompt fails the command.
        auto p = box.start({"provider", "add"});
        ANSWER(p, "Select provider type:", kEnter);
        ASSERT_TRUE(p->expect("? Provider Name:"));
        p->key(kEscape);
        ASSERT_TRUE(p->expect("Input failed: ")) << p->screen();
        EXPECT_EQ(p->wait(), 1);
    }
    {
        // Enter at the final confirmation saves nothing.
        auto p = box.start({"provider", "add", "--template", "claude-official"});
        // With a template named on the command line the form skips the list and the name, and the
        // ID is settled before the first question, which is the one about optional fields.
        ASSERT_TRUE(p->expect("Generated ID: claude-official")) << p->screen();
        ANSWER(p, "Configure optional fields", kEnter);
        ANSWER(p, "Confirm create this provider?", kEnter);
        ASSERT_TRUE(p->expect("Cancelled.")) << p->screen();
        EXPECT_EQ(p->wait(), 0);
    }
    // One comparison for the three sessions above: the output must be the same character for
    // character, so a new row, a changed name or a moved current mark would show.
    EXPECT_EQ(box.run({"provider", "list"}).out, before);

    // There is no terminal here either, yet the error is about the template. The name is therefore
    // checked before the form tries to ask anything.
    auto unsupported = box.run({"--app", "gemini", "provider", "add", "--template", "dds"});
    EXPECT_EQ(unsupported.status.code, 1);
    EXPECT_NE(unsupported.err.find("Provider template 'dds' is not supported for gemini"), std::string::npos)
        << unsupported.err;

    auto no_tty = box.run({"provider", "add"}, "");
    EXPECT_EQ(no_tty.status.code, 1);
    EXPECT_NE(no_tty.err.find("not a terminal"), std::string::npos) << no_tty.err;
}

TEST(ProviderFormsE2E, EditShowsCurrentValuesAndWarnsWhenTheProviderIsActive) {
    Box box;
    add_claude(box, "Alpha Relay", "sk-alpha-secret-0001", "https://alpha.example/api");
    // Makes the provider active, which the test needs twice: for the warning after the save, and
    // so that the edit reaches the live file without another switch.
    ASSERT_EQ(box.run({"provider", "switch", "alpha-relay"}).status.code, 0);

    auto p = box.start({"provider", "edit", "alpha-relay"});
    ASSERT_TRUE(p->expect("Current Configuration:"));
    // The summary shows the first four and the last four characters of the key with dots between,
    // enough to recognise it by. The full key must not be on the screen at the end of the session.
    ASSERT_TRUE(p->expect("sk-a...0001")) << p->screen();
    ANSWER(p, "Provider Name:", std::string(kCtrlU) + "Alpha Renamed" + kEnter);
    ANSWER(p, "Website URL (opt.):", kEnter);
    ANSWER(p, "Modify provider configuration", std::string("y") + kEnter);
    ANSWER(p, "Auth Field:", kEnter);
    ANSWER(p, "API Key:", kEnter); // keeps the stored key
    ANSWER(p, "Base URL:", std::string(kCtrlU) + "https://alpha2.example/api" + kEnter);
    ANSWER(p, "Configure model names?", kEnter);
    ANSWER(p, "Hide AI Attribution", kEnter);
    ANSWER(p, "Modify optional fields", kEnter);
    ANSWER(p, "API Format", kEnter);
    ASSERT_TRUE(p->expect("Updated Configuration:"));
    ANSWER(p, "Confirm update this provider?", std::string("y") + kEnter);
    // The live file holds the base URL as brindle wrote it: the new one goes
    // in without a question.
    ASSERT_TRUE(p->expect("✓ Successfully updated provider 'alpha-relay'")) << p->screen();
    // A conflict question would have stood before the success message, so by now it would be on
    // the screen.
    EXPECT_EQ(p->screen().find("Choose value:"), std::string::npos) << p->screen();
    ASSERT_TRUE(p->expect("⚠ This provider is currently active")) << p->screen();
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(p->screen().find("sk-alpha-secret-0001"), std::string::npos);

    std::string live = box.file(".claude/settings.json");
    EXPECT_NE(live.find("https://alpha2.example/api"), std::string::npos) << live;
    // Enter at the key question must keep the stored key, not save an empty or a shortened one.
    // The screen showed the masked form, so the file is where this can be seen.
    EXPECT_NE(live.find("sk-alpha-secret-0001"), std::string::npos);
    EXPECT_NE(box.run({"provider", "list"}).out.find("Alpha Renamed"), std::string::npos);

    // The user changes the URL in the file by hand: a new one from brindle is
    // now a conflict, asked about.
    testing_support::write_file(box.home() / ".claude" / "settings.json",
                                replaced(live, "https://alpha2.example/api", "https://by-hand.example/api"));
    // Escape at a conflict question ends the save; nothing changes.
    auto q = box.start({"provider", "edit", "alpha-relay"});
    ASSERT_NO_FATAL_FAILURE(edit_claude(*q, "Never Saved", "https://alpha3.example/api"));
    // The question comes after the final "y", during the save itself. Cancelling at this point
    // therefore has to leave both places as they were, which the next checks look at: the file for
    // the address, the list for the name.
    ASSERT_TRUE(q->expect("Keep local value")) << q->screen();
    q->key(kEscape);
    ASSERT_TRUE(q->expect("Selection cancelled")) << q->screen();
    EXPECT_EQ(q->wait(), 1);
    EXPECT_NE(box.file(".claude/settings.json").find("https://by-hand.example/api"), std::string::npos);
    auto after = box.run({"provider", "list"}).out;
    EXPECT_EQ(after.find("Never Saved"), std::string::npos) << after;

    // Enter at each conflict keeps the value in the live file; the provider is saved.
    auto k = box.start({"provider", "edit", "alpha-relay"});
    ASSERT_NO_FATAL_FAILURE(edit_claude(*k, "Alpha Kept", "https://alpha4.example/api"));
    // The number of conflicts is left open. expect_any returns the index of the text that came: 0
    // is another question, answered with Enter, 1 is the success message that ends the loop, and a
    // negative value means that neither appeared.
    for (;;) {
        int seen = k->expect_any({"? Choose value:", "✓ Successfully updated provider 'alpha-relay'"});
        ASSERT_GE(seen, 0) << k->screen();
        if (seen == 1) break;
        k->send(kEnter);
    }
    EXPECT_EQ(k->wait(), 0);
    // The two sides are settled separately: the file keeps the address written by hand, while the
    // record takes the new name. Keeping a local value does not cancel the edit.
    std::string kept = box.file(".claude/settings.json");
    EXPECT_NE(kept.find("https://by-hand.example/api"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("https://alpha4.example/api"), std::string::npos) << kept;
    EXPECT_NE(box.run({"provider", "list"}).out.find("Alpha Kept"), std::string::npos);
}

TEST(ProviderFormsE2E, ImportLiveTakesTheToolsCurrentSettings) {
    Box box;
    // Has to be in place before the first command of this test, because it is that command's
    // start-up which takes the settings in.
    testing_support::write_file(
        box.home() / ".claude" / "settings.json",
        R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-live-token-0005","ANTHROPIC_BASE_URL":"https://live.example"}})");
    // Every command's start-up already takes the live settings in as the
    // default provider; import-live then finds nothing new.
    auto r = box.run({"provider", "import-live"});
    ASSERT_EQ(r.status.code, 0) << r.err;
    EXPECT_NE(r.out.find("No providers imported from claude live config."), std::string::npos) << r.out;
    auto list = box.run({"provider", "list"});
    EXPECT_NE(list.out.find("https://live.example"), std::string::npos) << list.out;
    auto again = box.run({"provider", "import-live"});
    EXPECT_NE(again.out.find("No providers imported from claude live config."), std::string::npos) << again.out;

    // OpenCode keeps several providers in its own file: one per new entry.
    testing_support::write_file(
        box.home() / ".config" / "opencode" / "opencode.json",
        R"({"provider":{"relay-one":{"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"https://one.example/v1"},"models":{"m":{"name":"M"}}}}})");
    // The key of the entry in the file, relay-one, is what the list is searched for afterwards.
    // The text printed by the import is not checked, but it is shown if the list lacks the entry.
    auto additive = box.run({"--app", "open-code", "provider", "import-live"});
    ASSERT_EQ(additive.status.code, 0) << additive.err;
    auto listed = box.run({"--app", "open-code", "provider", "list"}).out;
    EXPECT_NE(listed.find("relay-one"), std::string::npos) << additive.out << listed;
    // OpenCode has no current provider: no row is marked, the last line ends after its label.
    EXPECT_EQ(listed.find("│ ✓ ┆"), std::string::npos) << listed;
    EXPECT_TRUE(listed.ends_with("\n→ Current: \n")) << listed;
}

TEST(ProviderFormsE2E, DuplicateWithEditProposesTheFirstFreeCopyId) {
    Box box;
    add_claude(box, "Relay", "sk-relay-secret-0007", "https://relay.example");
    // Two plain copies take relay-copy and relay-copy-2, so the next free ID is relay-copy-3. With
    // one copy fewer, the form would propose relay-copy-2.
    ASSERT_EQ(box.run({"provider", "duplicate", "relay"}).status.code, 0);
    ASSERT_EQ(box.run({"provider", "duplicate", "relay"}).status.code, 0);

    auto p = box.start({"provider", "duplicate", "relay", "--edit"});
    ASSERT_TRUE(p->expect("ID: relay-copy-3")) << p->screen();
    ANSWER(p, "Provider Name:", kEnter);
    ANSWER(p, "Website URL (opt.):", kEnter);
    // Enter declines, so no question about key or address follows and the copy keeps the settings
    // of its source. The API format is still asked, as it stands outside that part of the form.
    ANSWER(p, "Modify provider configuration", kEnter);
    ANSWER(p, "Modify optional fields", kEnter);
    ANSWER(p, "API Format", kEnter);
    ANSWER(p, "Confirm create this provider?", std::string("y") + kEnter);
    ASSERT_TRUE(p->expect("✓ Duplicated provider 'relay' as 'relay-copy-3'")) << p->screen();
    EXPECT_EQ(p->wait(), 0);
    auto list = box.run({"provider", "list"}).out;
    EXPECT_NE(list.find("Relay copy"), std::string::npos) << list;
}

TEST(ProviderFormsE2E, HermesProviderKeyIsProposedFromTheNameAndChecked) {
    Box box;
    fs::create_directories(box.home() / ".hermes");
    {
        auto p = box.start({"--app", "hermes", "provider", "add"});
        ANSWER(p, "Select provider type:", kEnter);
        ANSWER(p, "Provider Name:", std::string("My Relay!!") + kEnter);
        ANSWER(p, "Website URL (opt.):", kEnter);
        // The proposed key is awaited as part of the prompt. "My Relay!!" must become my-relay:
        // lower case, the space turned into a hyphen, and nothing left of the two exclamation
        // marks, not even a hyphen at the end.
        ANSWER(p, "Provider Key my-relay", kEnter);
        ASSERT_TRUE(p->expect("Generated ID: my-relay")) << p->screen();
        ANSWER(p, "API Mode", kEnter);
        ANSWER(p, "API Endpoint", std::string("https://hermes.example/v1/") + kEnter);
        ANSWER(p, "API Key:", std::string("sk-hermes-secret-0006") + kEnter);
        ANSWER(p, "Models", std::string(R"([{"id":"m1"}])") + kEnter);
        ANSWER(p, "Rate limit delay (seconds)", kEnter);
        ANSWER(p, "Configure optional fields", kEnter);
        ANSWER(p, "Confirm create this provider?", std::string("y") + kEnter);
        ASSERT_TRUE(p->expect("✓ Successfully added provider 'my-relay'")) << p->screen();
        EXPECT_EQ(p->wait(), 0);
        EXPECT_EQ(p->screen().find("sk-hermes-secret-0006"), std::string::npos);
    }
    {
        // A typed key that breaks the key rule is refused and asked again;
        // Esc there ends the command before any save.
        auto p = box.start({"--app", "hermes", "provider", "add"});
        ANSWER(p, "Select provider type:", kEnter);
        ANSWER(p, "Provider Name:", std::string("Other") + kEnter);
        ANSWER(p, "Website URL (opt.):", kEnter);
        // The line already holds a key proposed from the name, so it is emptied before the bad one
        // is typed.
        ANSWER(p, "Provider Key", std::string(kCtrlU) + "Bad_Key" + kEnter);
        ASSERT_TRUE(p->expect("Provider key can only contain")) << p->screen();
        ASSERT_TRUE(p->expect("? Provider Key Bad_Key")) << p->screen();
        p->key(kEscape);
        EXPECT_EQ(p->wait(), 1);
    }
    auto list = box.run({"--app", "hermes", "provider", "list"}).out;
    EXPECT_NE(list.find("my-relay"), std::string::npos) << list;
    EXPECT_EQ(list.find("other"), std::string::npos) << list;
}

TEST(ProviderFormsE2E, DeleteAsksOnTheTerminalAndEscapeKeepsTheProvider) {
    Box box;
    add_claude(box, "First", "sk-first-secret-0009", "https://first.example"); // becomes current
    // Comes second, so it is not the current provider, and the delete below is decided by the
    // answer alone.
    add_claude(box, "Keep Me", "sk-keep-secret-0008", "https://keep.example");
    {
        auto p = box.start({"provider", "delete", "keep-me"});
        ASSERT_TRUE(p->expect("? Are you sure you want to delete provider 'keep-me'? (y/N)")) << p->screen();
        p->key(kEscape);
        ASSERT_TRUE(p->expect("Prompt failed: Operation was canceled by the user")) << p->screen();
        // Escape ends this command with 1, unlike Escape in the template list of provider add,
        // which counts as a normal cancel and gives 0.
        EXPECT_EQ(p->wait(), 1);
    }
    EXPECT_NE(box.run({"provider", "list"}).out.find("keep-me"), std::string::npos);
    {
        auto p = box.start({"provider", "delete", "keep-me"});
        ANSWER(p, "Are you sure you want to delete provider 'keep-me'?", std::string("y") + kEnter);
        ASSERT_TRUE(p->expect("✓ Deleted provider 'keep-me'")) << p->screen();
        EXPECT_EQ(p->wait(), 0);
    }
    EXPECT_EQ(box.run({"provider", "list"}).out.find("keep-me"), std::string::npos);
}

TEST(ProviderFormsE2E, SwitchingOverFilesAsTheOutgoingProviderLeftThemAsksNothing) {
    Box box;
    add_claude(box, "Alpha Relay", "sk-alpha-secret-0001", "https://alpha.example/api");
    add_claude(box, "Beta Relay", "sk-beta-secret-0002", "https://beta.example/api");
    // Has brindle write Alpha's values into the live file itself. The test depends on this, since
    // a value changed there by other hands would be a conflict and bring up a question.
    ASSERT_EQ(box.run({"provider", "switch", "alpha-relay"}).status.code, 0);

    // Alpha's token and address are as brindle wrote them: nothing to ask.
    auto p = box.start({"provider", "switch", "beta-relay"});
    ASSERT_TRUE(p->expect("✓ Switched to provider 'beta-relay'")) << p->screen();
    EXPECT_EQ(p->wait(), 0);
    // The switch runs on a terminal, where a question could be asked, so its absence means
    // something. The edit test holds the opposite case, with an address changed by hand.
    EXPECT_EQ(p->screen().find("Choose value"), std::string::npos) << p->screen();
    const std::string live = box.file(".claude/settings.json");
    EXPECT_NE(live.find("sk-beta-secret-0002"), std::string::npos) << live;
    EXPECT_EQ(live.find("sk-alpha-secret-0001"), std::string::npos) << live;
}

TEST(ProviderFormsE2E, DuplicateCountsKeysOnlyInTheOpenCodeFileAsTaken) {
    Box box;
    const fs::path file = box.home() / ".config" / "opencode" / "opencode.json";
    // One entry used under several keys: what counts in this test is which keys are taken, not
    // what they hold.
    const std::string entry =
        R"({"npm":"@ai-sdk/openai-compatible","options":{"baseURL":"https://r.example/v1"},"models":{"m":{"name":"M"}}})";
    testing_support::write_file(file, R"({"provider":{"relay":)" + entry + R"(,"relay-copy":)" + entry + "}}");
    // Brings relay and relay-copy into the database. The file is then written again with a third
    // key, relay-copy-2, that no import has seen.
    ASSERT_EQ(box.run({"--app", "open-code", "provider", "import-live"}).status.code, 0);
    // A key the file holds but the database does not know.
    testing_support::write_file(file, R"({"provider":{"relay":)" + entry + R"(,"relay-copy":)" + entry +
                                          R"(,"relay-copy-2":)" + entry + "}}");

    auto p = box.start({"--app", "open-code", "provider", "duplicate", "relay", "--edit"});
    // The database alone would leave relay-copy-2 free, and a copy saved under it would meet the
    // entry already in the file. Counting the file's keys too moves the proposal on to 3.
    ASSERT_TRUE(p->expect("ID: relay-copy-3")) << p->screen();
    ASSERT_TRUE(p->expect("? Provider Name:")) << p->screen();
    // The proposed ID was all there was to see, so the form is left at its first question and
    // nothing is saved.
    p->key(kEscape);
    ASSERT_TRUE(p->expect("Input failed: ")) << p->screen();
    EXPECT_EQ(p->wait(), 1);
}

TEST(ProviderFormsE2E, TheChatGptAccountListOffersTheSignedInAccounts) {
    Box box;
    // The default account is the second one in the file and also the one signed in later, so a
    // list that simply followed the file's order would fail the order check below.
    testing_support::write_file(box.config() / "codex_oauth_auth.json",
                                R"({"version":1,"default_account_id":"acc-2","accounts":{
        "acc-1":{"account_id":"acc-1","email":"alice@example.com","refresh_token":"rt-1","authenticated_at":40},
        "acc-2":{"account_id":"acc-2","email":"bob@example.com","refresh_token":"rt-2","authenticated_at":50}}})");
    auto p = box.start({"provider", "add"});
    // The typed text picks the template by its name; Enter alone would take the entry the list
    // starts on.
    ANSWER(p, "Select provider type:", std::string("Codex") + kEnter);
    ANSWER(p, "Configure optional fields", kEnter);
    // "Follow default" first, then the accounts as the sign-in service lists
    // them, the default one marked.
    ASSERT_TRUE(p->expect("? ChatGPT Account")) << p->screen();
    // Awaits the entry expected last before the screen is copied, so the copy holds the whole
    // list. It also assures that acc-1 was found, because the last comparison below would hold for
    // a missing entry too.
    ASSERT_TRUE(p->expect("alice@example.com (acc-1)")) << p->screen();
    const std::string list = p->screen();
    const auto follow = list.find("Follow default"), bob = list.find("bob@example.com (acc-2, default)"),
               alice = list.find("alice@example.com (acc-1)");
    ASSERT_NE(follow, std::string::npos) << list;
    ASSERT_NE(bob, std::string::npos) << list;
    EXPECT_LT(follow, bob);
    EXPECT_LT(bob, alice);
    // Two steps down from "Follow default" pass acc-2 and stop at acc-1. Choosing the account that
    // is not the default makes the summary tell a real choice from a fallback to the default.
    p->send(std::string(kDown) + kDown + kEnter);
    ANSWER(p, "FAST mode", kEnter);
    ASSERT_TRUE(p->expect("ChatGPT Account: acc-1")) << p->screen();
    ANSWER(p, "Confirm create this provider?", std::string("y") + kEnter);
    ASSERT_TRUE(p->expect("✓ Successfully added provider")) << p->screen();
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(p->screen().find("rt-1"), std::string::npos) << "a refresh token was shown";
}
