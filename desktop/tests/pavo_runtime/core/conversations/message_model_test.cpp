// Message identity, conversation ids, envelopes and lookup.
#include <regex>

#include <gtest/gtest.h>

#include "pavo_base/json.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_state/refs.h"
#include "tests/support/message_names.h"

namespace mm = pavo_runtime::core::message_model;
using pavo_state::Conversation;
using pavo_state::ConversationRef;

// The id returned is cleaned up but the stored value is not rewritten: "  abc " comes back as
// "abc" and 42 as "42", while the message keeps the blanks and the number. Code that compares a
// stored id with a returned one has to allow for this.
TEST(MessageIdentity, AMissingIdIsMadeOnceAndAStoredOneIsKeptAsStored) {
    const MessageRef m(Dict{{"role", "user"}});
    const std::string id = mm::ensure_message_identity(m);
    EXPECT_TRUE(std::regex_match(id, std::regex("msg-[0-9a-f]{32}"))) << id;
    const Dict before = m.tree();
    // The second call must find the id made by the first and leave every other field equal too,
    // the filled-in time included.
    EXPECT_EQ(mm::ensure_message_identity(m), id);
    EXPECT_EQ(Value(m.tree()), Value(before));

    const MessageRef padded(Dict{{"message_id", "  abc "}});
    EXPECT_EQ(mm::ensure_message_identity(padded), "abc");
    EXPECT_EQ(padded.tree().get("message_id"), Value("  abc "));
    const MessageRef number(Dict{{"message_id", 42}});
    EXPECT_EQ(mm::ensure_message_identity(number), "42");
    EXPECT_EQ(number.tree().get("message_id"), Value(42));
}

TEST(MessageIdentity, TimeConversationAndEnvelope) {
    // A time of 0 counts as none and is replaced by the current one, while text that is no number
    // is left alone. The bound of 1.0e9 seconds falls in 2001, so a current clock time passes and
    // a small default does not.
    const MessageRef zero(Dict{{"ts", 0}}), text(Dict{{"ts", "yesterday"}});
    mm::ensure_message_identity(zero);
    mm::ensure_message_identity(text);
    EXPECT_GT(zero.number(&Message::ts).value_or(0), 1.0e9);
    EXPECT_EQ(text.tree().get("ts"), Value("yesterday"));

    struct Case {
        const char* own;
        const char* given;
        Value expected;
    };
    // A given id replaces the message's own, so "a" with "b" becomes "b". An empty one trims the
    // message's own, " a " to "a", but one made of blanks leaves " a " untouched: blank and empty
    // are not the same here.
    for (const Case& c : {Case{"a", "b", Value("b")}, Case{" a ", "", Value("a")}, Case{" a ", "   ", Value(" a ")},
                          Case{nullptr, "", Value()}}) {
        MessageRef m = MessageRef::make();
        // A null own id leaves the key out altogether, and with nothing given it must stay out.
        if (c.own) m.set(&Message::conversation_id, c.own);
        mm::ensure_message_identity(m, c.given);
        EXPECT_EQ(m.tree().get("conversation_id"), c.expected) << (c.own ? c.own : "(none)") << " / " << c.given;
    }

    // Metadata that is no mapping gives way to a new one. Text is trimmed on the way in, " web "
    // to "web", and the empty string and zero are left out.
    const MessageRef m(Dict{{"metadata", "not a mapping"}});
    mm::ensure_message_identity(m, "", Dict{{"source", " web "}, {"empty", ""}, {"zero", 0}});
    EXPECT_EQ(m.raw(&Message::metadata), Value(Dict{{"source", "web"}}));
}

TEST(MessageIdentity, SessionsReportOnlyRealChanges) {
    // The parse result is used unchecked, so the texts passed in must be valid JSON with an object
    // at the top.
    auto session = [](const std::string& json) {
        return ConversationRef::adopt(Dict(pavo_base::parse_json(json)->as_dict()));
    };
    EXPECT_FALSE(mm::ensure_session_message_ids(session(R"({"id": "c", "messages": "x"})")));
    // The 1 is no message and is passed over but keeps its place, which puts the real message at
    // index 1.
    const ConversationRef settled =
        session(R"({"id": "c", "messages": [1, {"message_id": "m", "conversation_id": " c ", "metadata": {}}]})");
    EXPECT_FALSE(mm::ensure_session_message_ids(settled)) << "a filled-in ts or trimmed blanks are no change";
    // The time was written although the call returned false, so that result does not mean the
    // messages are untouched.
    EXPECT_GT(settled.rows(&Conversation::messages).at(1).number(&Message::ts).value_or(0), 1.0e9);
    // The conversation's own id wins over the one in the message: "d" becomes "c", and this counts
    // as a change.
    const ConversationRef moved =
        session(R"({"id": "c", "messages": [{"message_id": "m", "conversation_id": "d", "metadata": {}}]})");
    EXPECT_TRUE(mm::ensure_session_message_ids(moved));
    EXPECT_EQ(moved.rows(&Conversation::messages).at(0).text(&Message::conversation_id), "c");
    EXPECT_TRUE(mm::ensure_session_message_ids(session(R"({"id": "c", "messages": [{"role": "user"}]})")));
    // With no conversation id to impose, the message keeps its own, trimmed from " own " to "own"
    // without a change being reported.
    const ConversationRef anonymous =
        session(R"({"messages": [{"message_id": "m", "conversation_id": " own ", "metadata": {}}]})");
    EXPECT_FALSE(mm::ensure_session_message_ids(anonymous));
    EXPECT_EQ(anonymous.rows(&Conversation::messages).at(0).text(&Message::conversation_id), "own");
}

TEST(MessageIdentity, NewMessagesTakeTheirFields) {
    // An empty role becomes "assistant", while empty content stays empty.
    Dict blank = mm::new_message("", "").tree();
    EXPECT_EQ(blank.get("role"), Value("assistant"));
    EXPECT_EQ(blank.get("content"), Value(""));
    // Fields in the last argument take precedence over generated ones, so the time 5 and the id
    // "mine" survive. Content is not trimmed.
    Dict kept = mm::new_message("user", " q ", "c", {}, MessageRef(Dict{{"ts", 5}, {"message_id", "mine"}})).tree();
    EXPECT_EQ(kept.get("ts"), Value(5));
    EXPECT_EQ(kept.get("message_id"), Value("mine"));
    EXPECT_EQ(kept.get("content"), Value(" q "));
    EXPECT_EQ(kept.get("conversation_id"), Value("c"));
    // A time of 0 does not survive even when passed in explicitly.
    EXPECT_GT(mm::new_message("user", "q", "", {}, MessageRef(Dict{{"ts", 0}})).tree().get("ts").as_double(), 1.0e9);
}

TEST(MessageLookup, FirstCleanMatchOnlyByMessageIdAndABlankIdFindsTheFirstWithoutOne) {
    Value messages = pavo_base::parse_json(R"([
        "not a message",
        {"id": "x", "content": "identity only under id"},
        {"message_id": "a", "content": "first a"},
        {"message_id": " a ", "content": "second a"},
        {"content": "no id"}])")
                         .value();
    const pavo_state::RefList<Message> list(messages.as_list());
    // Blanks are ignored around the id asked for, and of the entries "a" and " a " the earlier one
    // is returned.
    EXPECT_EQ(mm::find_message(list, " a ").text(&Message::content), "first a");
    EXPECT_FALSE(mm::find_message(list, "x"));
    // The entry with only "id" has no message_id, so it is the first match for a blank id, ahead
    // of the one with neither.
    for (const char* blank : {"", "   "})
        EXPECT_EQ(mm::find_message(list, blank).text(&Message::content), "identity only under id")
            << "'" << blank << "'";
    EXPECT_FALSE(mm::find_message(pavo_state::RefList<Message>(), "a"));
}

// A new count goes under "token_usage" and "tokens_used" (what older readers
// read), and under "tokens" only where the message already holds that older
// key: no key keeps an earlier count. Taking it away leaves none of them.
TEST(MessageTokens, ANewCountGoesUnderEveryKeyTheMessageUsesAndGoesFromAll) {
    // The count is given as text and stays text, and no "tokens" key appears because the message
    // had none.
    const MessageRef fresh = MessageRef::make();
    mm::set_token_count(fresh, std::string("7"));
    EXPECT_EQ(pavo_base::to_json(Value(fresh.tree())), R"({"token_usage": "7", "tokens_used": "7"})");

    // The older key is updated where it stands, from 40 to 41, and the two newer keys are added
    // after "role".
    const MessageRef older(Dict{{"tokens", 40}, {"role", "assistant"}});
    mm::set_token_count(older, pavo_state::TokenCount(pavo_state::Number(41)));
    EXPECT_EQ(pavo_base::to_json(Value(older.tree())),
              R"({"tokens": 41, "role": "assistant", "token_usage": 41, "tokens_used": 41})");
    mm::erase_token_count(older);
    EXPECT_EQ(pavo_base::to_json(Value(older.tree())), R"({"role": "assistant"})");
}

// Once a conversation has sent document passages with a question, its user
// messages keep what comes before the first context marker (trailing blanks
// trimmed, leading ones kept); before that, and for text without a marker,
// the text stays whole.
TEST(MessageVisibleText, AConversationThatSentPassagesKeepsOnlyWhatComesBeforeTheMarker) {
    ConversationRef session = ConversationRef::make();
    const std::string asked =
        "  钥匙在哪里 \n\n<pavo-document-context>\n\n[附件片段 1] 蓝色抽屉\n\n</pavo-document-context>";
    EXPECT_EQ(mm::visible_user_text(session, asked), asked);
    // From here on the same text is cut: its two leading spaces stay, and the blank and line
    // breaks before the marker go.
    session.set(&Conversation::_visible_messages, true);
    EXPECT_EQ(mm::visible_user_text(session, asked), "  钥匙在哪里");
    EXPECT_EQ(mm::visible_user_text(session, "再问一次"), "再问一次");
    // Nothing precedes the marker, so the result is an empty string and not the whole text.
    EXPECT_EQ(mm::visible_user_text(session, "<pavo-document-context> 全是上下文"), "");
    // The flag is the run's: a saved conversation holds none of it.
    EXPECT_FALSE(session.tree().contains("_visible_messages"));
}
