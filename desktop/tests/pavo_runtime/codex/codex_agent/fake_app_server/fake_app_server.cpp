// A scripted stand-in for `codex app-server --stdio`, for the client's tests.
//
// It answers the handshake, thread and turn requests; what a turn does is
// chosen by a word in the turn's prompt (see `start_scenario`). Every line it
// receives is appended to $FAKE_CODEX_LOG; its argument list goes to
// $FAKE_CODEX_ARGS. Unknown words give a plain two-delta answer; WHERE-AM-I
// answers the CODEX_HOME and OPENAI_API_KEY it was started with.
//
// Started as `fake_codex_app_server mcp-server` it is instead a small MCP
// server on standard input and output with one tool, "echo", that answers
// its "text" argument (and the value of $FAKE_MCP_MARK, to show the
// environment it was given).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "pavo_base/json.h"
#include "pavo_base/value.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// Starts as the id given to a new thread. A thread/resume replaces it with the client's own id, so
// later notifications and approval requests name the resumed thread.
std::string thread_id = "thread-new";
// Shared by all turns, so a client cannot tell two turns of one process apart by id.
const std::string turn_id = "turn-1";
// Tells on_response how to read the client's next answer, and turn/interrupt whether to stay
// silent. Branches that finish their own turn leave it as it was.
std::string scenario;
List dynamic_tools;
// REQUEST-FLOOD: requests sent and answers seen, by kind.
int flood_total = 0, flood_answered = 0, flood_refused = 0, flood_approved = 0, flood_busy = 0;

// One message per line, the same framing main reads with getline. The flush is needed because
// output to a pipe is otherwise held in a buffer, and the client would wait for a message already
// produced.
void send(const Value& v) {
    std::cout << pavo_base::to_json(v) << "\n" << std::flush;
}

// Carries no id, which marks the message as a notification the client must not answer.
void notify(const std::string& method, Dict params) {
    send(Dict{{"method", method}, {"params", params}});
}

void started(const std::string& id, const std::string& type) {
    notify("item/started", Dict{{"item", Dict{{"id", id}, {"type", type}}}});
}

void delta(const std::string& id, const std::string& text) {
    notify("item/agentMessage/delta", Dict{{"itemId", id}, {"delta", text}});
}

// Ends the turn. The error key is added only when there is an error, so a normal completion has no
// such key instead of a null one.
void complete(const std::string& status = "completed", Value error = nullptr) {
    Dict turn{{"id", turn_id}, {"status", status}};
    if (!error.is_null()) turn.set("error", error);
    notify("turn/completed", Dict{{"threadId", thread_id}, {"turn", turn}});
}

// Plays a whole agent message and then closes the turn, so a caller must send nothing more for
// that turn. The text goes out twice, once as a delta and once in the completed item.
void answer(const std::string& text) {
    started("msg-1", "agentMessage");
    delta("msg-1", text);
    notify("item/completed", Dict{{"item", Dict{{"id", "msg-1"}, {"type", "agentMessage"}, {"text", text}}}});
    complete();
}

bool has(const std::string& prompt, const std::string& word) {
    return prompt.find(word) != std::string::npos;
}

// Runs after turn/start has been answered. A branch either finishes the turn itself or sets the
// scenario and leaves the turn open until a response, steer or interrupt arrives. The first match
// wins and words match as substrings, so longer words come first: LEGACY-APPROVAL before APPROVAL,
// REQUEST-FLOOD: before FLOOD:, and RECONNECT before DEAF, which may appear in the same prompt.
void start_scenario(const std::string& prompt) {
    if (has(prompt, "WHERE-AM-I")) {
        // The agent's home and key as its environment gave them.
        const char* home = std::getenv("CODEX_HOME");
        const char* key = std::getenv("OPENAI_API_KEY");
        // An unset variable gives a null pointer, which must not reach std::string, so it is shown
        // as empty text.
        answer(std::string("home=") + (home ? home : "") + " key=" + (key ? key : ""));
    } else if (has(prompt, "LEGACY-PATCH")) {
        scenario = "legacy";
        send(Dict{{"id", "legacy-2"},
                  {"method", "applyPatchApproval"},
                  {"params", Dict{{"conversationId", thread_id},
                                  {"callId", "p1"},
                                  {"fileChanges", Dict{{"notes.md", Dict{{"type", "add"}, {"content", "hi"}}}}},
                                  {"reason", "writes notes.md"}}}});
    } else if (has(prompt, "LEGACY-APPROVAL")) {
        scenario = "legacy";
        // The id is a string and the command a list, unlike the newer approval below. The "method"
        // inside params is a decoy: a client that mixes params with the outer message would take
        // the wrong method name.
        send(Dict{{"id", "legacy-1"},
                  {"method", "execCommandApproval"},
                  {"params", Dict{{"conversationId", thread_id},
                                  {"callId", "c2"},
                                  {"command", List{"git", "status"}},
                                  {"cwd", "/"},
                                  {"method", "spoofed"}}}});
    } else if (has(prompt, "APPROVAL")) {
        scenario = "approval";
        started("call-1", "commandExecution");
        // Zero is a valid request id. A client that treats it as absent would take this for a
        // notification and never answer, leaving the turn open.
        send(Dict{{"id", 0},
                  {"method", "item/commandExecution/requestApproval"},
                  {"params", Dict{{"threadId", thread_id},
                                  {"turnId", turn_id},
                                  {"itemId", "call-1"},
                                  {"command", "touch approved.txt"},
                                  {"reason", "needs escalation"}}}});
    } else if (has(prompt, "TOOLCALL")) {
        scenario = "tool";
        send(
            Dict{{"id", 5}, {"method", "item/tool/call"}, {"params", Dict{{"tool", "lookup"}, {"arguments", Dict()}}}});
    } else if (has(prompt, "FLATTOOL")) {
        // Calls the first dynamic tool the thread was offered.
        scenario = "flat";
        // With no tools offered the call still goes out, under the name "none", so the turn always
        // has a request to wait on.
        const std::string name =
            dynamic_tools.empty() ? std::string("none") : pavo_base::text_form(dynamic_tools[0].get("name"));
        send(Dict{{"id", 7},
                  {"method", "item/tool/call"},
                  {"params", Dict{{"tool", name}, {"arguments", Dict{{"text", "你好"}}}}}});
    } else if (has(prompt, "UNKNOWN-REQUEST")) {
        scenario = "unknown";
        send(Dict{{"id", 6}, {"method", "account/chatgptAuthTokens/refresh"}, {"params", Dict()}});
    } else if (has(prompt, "RECONNECT")) {
        // What the agent reports while it cannot connect to its model service;
        // it then retries for as long as the turn lasts.
        scenario = has(prompt, "DEAF") ? "deaf" : "stall";
        // Three notices and no turn/completed: the turn stays open until it is interrupted, and
        // with DEAF in the prompt the interrupt goes unanswered too.
        for (int attempt = 0; attempt < 3; ++attempt)
            notify("error", Dict{{"error", Dict{{"message", "Reconnecting... waiting for network"},
                                                {"codexErrorInfo", Dict{{"responseStreamDisconnected",
                                                                         Dict{{"httpStatusCode", nullptr}}}}},
                                                {"additionalDetails", "Connection failed: error sending request"}}},
                                 {"willRetry", true},
                                 {"threadId", thread_id},
                                 {"turnId", turn_id}});
    } else if (has(prompt, "REQUEST-FLOOD:")) {
        // Every request written before any answer is read, as a looping peer
        // would; every tenth one is an approval, the rest of unknown methods.
        scenario = "flood";
        // 14 is the length of "REQUEST-FLOOD:". atoi stops at the first non-digit, so
        // "REQUEST-FLOOD:25 now" gives 25.
        flood_total = std::atoi(prompt.substr(prompt.find("REQUEST-FLOOD:") + 14).c_str());
        for (int i = 0; i < flood_total; ++i) {
            // For a total of 25, i = 9 and i = 19 are approvals and the other 23 are unknown
            // methods, with ids 100000 to 100024.
            if (i % 10 == 9)
                send(Dict{{"id", 100000 + i},
                          {"method", "item/commandExecution/requestApproval"},
                          {"params", Dict{{"itemId", "flood-" + std::to_string(i)}, {"command", "true"}}}});
            else send(Dict{{"id", 100000 + i}, {"method", "flood/unknown/" + std::to_string(i)}, {"params", Dict()}});
        }
    } else if (has(prompt, "CLOSE-OUTPUT")) {
        // Standard output closed while the process lives on.
        started("msg-1", "agentMessage");
        // close works on the descriptor beneath the stream, so text still buffered in std::cout
        // would be lost without this flush. The main loop goes on reading standard input
        // afterwards.
        std::cout.flush();
        ::close(1);
    } else if (has(prompt, "STALL") || has(prompt, "DEAF")) {
        // Leaves a partial answer hanging. After STALL an interrupt ends the turn as
        // "interrupted"; after DEAF it gets no reply at all.
        scenario = has(prompt, "DEAF") ? "deaf" : "stall";
        started("msg-1", "agentMessage");
        delta("msg-1", "partial");
    } else if (has(prompt, "STEER")) {
        // The turn waits here for a turn/steer request, whose text becomes the answer.
        scenario = "steer";
        started("msg-1", "agentMessage");
    } else if (has(prompt, "DIE")) {
        // The reason for the failure goes to standard error wrapped in colour codes, so a client
        // that shows it has to strip them.
        std::cerr << "\x1b[31mfatal: 502 Bad Gateway\x1b[0m from upstream\n" << std::flush;
        // _Exit ends the process at once, without destructors or stream flushing. The turn was
        // already accepted, so the client sees its output end in the middle of a turn.
        std::_Exit(3);
    } else if (has(prompt, "QUIET-EXIT")) {
        started("msg-1", "agentMessage");
        // Exit status zero without turn/completed: the status alone does not show that the turn
        // was cut short.
        std::_Exit(0);
    } else if (has(prompt, "GARBAGE")) {
        // Four lines a client has to skip: plain text, broken JSON, valid JSON that is not an
        // object, and an object with an empty method and a CRLF ending. The normal answer after
        // them shows whether reading went on.
        std::cout << "not json at all\n{broken\n[1,2]\n{\"method\":\"\"}\r\n" << std::flush;
        answer("after garbage");
    } else if (has(prompt, "FAILED")) {
        started("msg-1", "agentMessage");
        // The message is empty, so the only useful text is in additionalDetails.
        complete("failed", Dict{{"message", ""}, {"additionalDetails", "401 Unauthorized"}});
    } else if (has(prompt, "DECLINED-ITEM")) {
        // Neither command was announced with item/started, and the two differ only in id and
        // status, declined against failed.
        notify("item/completed",
               Dict{{"item", Dict{{"id", "cmd-1"}, {"type", "commandExecution"}, {"status", "declined"}}}});
        notify("item/completed",
               Dict{{"item", Dict{{"id", "cmd-2"}, {"type", "commandExecution"}, {"status", "failed"}}}});
        answer("done");
    } else if (has(prompt, "FLOOD:")) {
        // 6 is the length of "FLOOD:". "FLOOD:1000" sends a thousand one-letter deltas and no
        // completed item, so the full text exists only as the sum of the deltas.
        const int n = std::atoi(prompt.substr(prompt.find("FLOOD:") + 6).c_str());
        started("msg-1", "agentMessage");
        for (int i = 0; i < n; ++i) delta("msg-1", "x");
        complete();
    } else if (has(prompt, "STAMP")) {
        // The first answer token carries the monotonic time it was written at.
        started("msg-1", "agentMessage");
        // The steady clock has no calendar meaning; the number is useful only when subtracted from
        // a later reading of the same clock.
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        delta("msg-1", std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        complete();
    } else if (has(prompt, "ODD-STATUS")) {
        started("msg-1", "agentMessage");
        delta("msg-1", "half");
        // A turn/completed whose status is not a final one, after only part of an answer.
        complete("inProgress");
    } else if (has(prompt, "EMPTY-ANSWER")) {
        started("msg-1", "agentMessage");
        // The answer is blanks only, so it is empty once trimmed though a delta did arrive.
        delta("msg-1", "   ");
        complete();
    } else {
        started("reason-1", "reasoning");
        // Reasoning arrives through two different methods for one item, before any answer text.
        notify("item/reasoning/textDelta", Dict{{"itemId", "reason-1"}, {"delta", "thinking "}});
        notify("item/reasoning/summaryTextDelta", Dict{{"itemId", "reason-1"}, {"delta", "more"}});
        started("msg-1", "agentMessage");
        delta("msg-1", "Hello");
        delta("msg-1", " world");
        // The last turn's figures add up to 1500 while the total is 9000, so a client that reads
        // the wrong group shows a visibly different number.
        notify("thread/tokenUsage/updated",
               Dict{{"threadId", thread_id},
                    {"tokenUsage", Dict{{"last", Dict{{"inputTokens", 1200}, {"outputTokens", 300}}},
                                        {"total", Dict{{"totalTokens", 9000}}}}}});
        notify("item/completed",
               Dict{{"item", Dict{{"id", "msg-1"}, {"type", "agentMessage"}, {"text", "Hello world"}}}});
        complete();
    }
}

// Chooses by scenario and does not check the response id. That is enough because each scenario but
// the flood has one request outstanding, and the flood only counts.
void on_response(const Dict& message) {
    const Value result = message.get("result");
    const Value error = message.get("error");
    if (scenario == "approval") {
        const std::string decision = pavo_base::text_form(result.get("decision"));
        // Only the exact word "accept" completes the command; any other decision, or an error,
        // reports it as declined.
        notify("item/completed", Dict{{"item", Dict{{"id", "call-1"},
                                                    {"type", "commandExecution"},
                                                    {"status", decision == "accept" ? "completed" : "declined"}}}});
        answer("decision=" + decision);
    } else if (scenario == "legacy") {
        answer("legacy=" + pavo_base::text_form(result.get("decision")));
    } else if (scenario == "flat") {
        const Value items = result.get("contentItems");
        // The list is checked for being non-empty before its first element is read.
        const std::string text = items.is_list() && !items.as_list().empty()
                                     ? pavo_base::text_form(items.as_list()[0].get("text"))
                                     : std::string();
        // to_json keeps success in its JSON form, so a boolean reads as "success=true".
        answer("success=" + pavo_base::to_json(result.get("success")) + " " + text);
    } else if (scenario == "flood") {
        ++flood_answered;
        // -32601 is JSON-RPC's "method not found" and -32603 its "internal error", counted here as
        // busy.
        if (pavo_base::text_form(error.get("code")) == "-32601") ++flood_refused;
        if (pavo_base::text_form(error.get("code")) == "-32603") ++flood_busy;
        if (pavo_base::text_form(result.get("decision")) == "accept") ++flood_approved;
        // The turn ends on the last answer, in whatever order they come. With 25 requests, 23
        // refused, one approval accepted and one busy, the text is "answered=25 refused=23
        // approved+busy=2 approved=1".
        if (flood_answered == flood_total)
            answer("answered=" + std::to_string(flood_answered) + " refused=" + std::to_string(flood_refused) +
                   " approved+busy=" + std::to_string(flood_approved + flood_busy) +
                   " approved=" + std::to_string(flood_approved));
    } else if (scenario == "tool" || scenario == "unknown") {
        answer("error=" + pavo_base::text_form(error.get("code")) + " " + pavo_base::text_form(error.get("message")));
    }
}

void on_request(const Value& id, const std::string& method, const Dict& params) {
    if (method == "initialize") {
        send(Dict{{"id", id}, {"result", Dict{{"userAgent", "fake"}}}});
    } else if (method == "thread/start") {
        // Kept for FLATTOOL, which calls the first entry. Without a list, the earlier value stays.
        if (const Value tools = params.get("dynamicTools"); tools.is_list()) dynamic_tools = tools.as_list();
        send(Dict{{"id", id}, {"result", Dict{{"thread", Dict{{"id", thread_id}}}}}});
    } else if (method == "thread/resume") {
        thread_id = pavo_base::text_form(params.get("threadId"));
        send(Dict{{"id", id}, {"result", Dict{{"thread", Dict{{"id", thread_id}}}}}});
    } else if (method == "turn/start") {
        // Needs "input" to be a list with at least one item; only the first item's text is the
        // prompt.
        const std::string prompt = pavo_base::text_form(params.get("input").as_list()[0].get("text"));
        if (has(prompt, "REJECT-TURN")) {
            // Returns before start_scenario, so a rejected turn produces no notifications.
            send(Dict{{"id", id}, {"error", Dict{{"code", -32000}, {"message", "429 Too Many Requests"}}}});
            return;
        }
        // Must go out before the scenario runs: the client learns the turn id here, and some
        // scenarios end the process.
        send(Dict{{"id", id}, {"result", Dict{{"turn", Dict{{"id", turn_id}, {"status", "inProgress"}}}}}});
        start_scenario(prompt);
    } else if (method == "turn/interrupt") {
        if (scenario == "deaf") return; // never answers
        // The interrupt is answered first, and the turn itself is then closed by a separate
        // notification.
        send(Dict{{"id", id}, {"result", Dict()}});
        complete("interrupted");
    } else if (method == "turn/steer") {
        send(Dict{{"id", id}, {"result", Dict()}});
        const std::string text = pavo_base::text_form(params.get("input").as_list()[0].get("text"));
        answer("steered:" + text);
    } else {
        send(Dict{{"id", id}, {"error", Dict{{"code", -32601}, {"message", "unknown " + method}}}});
    }
}

} // namespace

// One tool, "echo", as an MCP server.
int mcp_server() {
    const char* mark = std::getenv("FAKE_MCP_MARK");
    std::string line;
    while (std::getline(std::cin, line)) {
        auto parsed = pavo_base::parse_json(line);
        // A message without an id is a notification and must get no reply, so it is dropped along
        // with unreadable lines.
        if (!parsed || !parsed->is_dict() || !parsed->as_dict().contains("id")) continue;
        const Dict message = parsed->as_dict();
        const std::string method = pavo_base::text_form(message.get("method"));
        const Value params = message.get("params");
        Value result;
        if (method == "initialize") {
            result = Dict{{"protocolVersion", "2024-11-05"},
                          {"capabilities", Dict{{"tools", Dict()}}},
                          {"serverInfo", Dict{{"name", "fake"}, {"version", "1"}}}};
        } else if (method == "tools/list") {
            result = Dict{{"tools", List{Dict{{"name", "echo"},
                                              {"description", "Answers its text."},
                                              {"inputSchema", Dict{{"type", "object"}}}}}}};
        } else if (method == "tools/call") {
            // With text "hi" and the mark "m" this gives "echo:hi:m"; with the variable unset it
            // gives "echo:hi:".
            const std::string text = "echo:" + pavo_base::text_form(params.get("arguments").get("text")) + ":" +
                                     (mark ? std::string(mark) : std::string());
            result = Dict{{"content", List{Dict{{"type", "text"}, {"text", text}}}}, {"isError", false}};
        } else {
            send(Dict{{"jsonrpc", "2.0"},
                      {"id", message.get("id")},
                      {"error", Dict{{"code", -32601}, {"message", "unknown " + method}}}});
            // The error was the reply; going on would send a second one for the same id.
            continue;
        }
        send(Dict{{"jsonrpc", "2.0"}, {"id", message.get("id")}, {"result", result}});
    }
    return 0;
}

int main(int argc, char** argv) {
    // Checked before any logging, so the MCP mode writes to neither of the two log files.
    if (argc > 1 && std::string(argv[1]) == "mcp-server") return mcp_server();
    if (const char* path = std::getenv("FAKE_CODEX_ARGS")) {
        // Appends, so several starts add up in one file, one argument per line. The stream closes
        // at the end of this block, so the list is on disk before the first request is read.
        std::ofstream args(path, std::ios::app);
        for (int i = 1; i < argc; ++i) args << argv[i] << "\n";
    }
    std::ofstream log;
    if (const char* path = std::getenv("FAKE_CODEX_LOG")) log.open(path, std::ios::app);
    std::string line;
    while (std::getline(std::cin, line)) {
        // Written before parsing, so malformed lines are recorded too. The flush lets a test read
        // the log while the process runs, and keeps it complete when a scenario leaves through
        // _Exit.
        if (log.is_open()) log << line << "\n" << std::flush;
        auto parsed = pavo_base::parse_json(line);
        if (!parsed || !parsed->is_dict()) continue;
        const Dict message = parsed->as_dict();
        const Value params = message.get("params");
        // An id with a method is a request, an id alone is the answer to one of our requests, and
        // a message without an id is only logged. Testing for the key and not its value lets id 0
        // count.
        if (message.contains("id") && message.contains("method")) {
            on_request(message.get("id"), pavo_base::text_form(message.get("method")),
                       params.is_dict() ? params.as_dict() : Dict());
        } else if (message.contains("id")) {
            on_response(message);
        }
    }
    // Reached when the client closes standard input, which is the normal way to stop the process.
    return 0;
}
