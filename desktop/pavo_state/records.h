// The records of the application state document: the account's state file
// (`AccountState`), its conversations (`Conversation`), their messages (`Message`)
// and what a message carries (attachments, media items, activity rows, token
// counts). A field carries the key it is stored under; a field that is
// `std::nullopt` is a key the document does not have, and stays missing when
// the record is written back.
//
// The document belongs to its user and to other editions of this program, so
// a record never drops what it does not understand: every record read from a
// document keeps, in `kept`, the members it has no field for (and the known
// keys whose stored value is of another kind than the field's, as read) and
// the order of all its keys. Writing it back puts each key at the place it was
// read from; a field set afresh goes after them, in declaration order.
//
// A list of records (`Rows`), a keyed collection (`Keyed`) and a record in a
// field (`Nested`) hold their records by shared pointer and are never copied,
// so a record that holds one (a message, a conversation, the state) moves and
// is copied only apart (`copy_apart`, codec.h): nothing of these reached
// through a record held const, copied or not, changes the record it was read
// from. The open values below are `pavo_base`'s values: a copy of one never
// sees a later change of the record's, nor the record a change of the copy.
//
// `pavo_base::Dict` and `pavo_base::Value` stand only where the content is
// open: a message's metadata envelope, an agent's payloads, the maps inside
// an agent's session record (keyed by its own model and session ids), the
// parameters a reasoning policy forwards, the parsed content of a document.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_state {

// A number as stored: an integer stays an integer and a float a float, so a
// "ts" of 1 is written back as 1 and one of 1.0 as 1.0.
struct Number {
    std::variant<std::int64_t, double> value;

    Number(std::int64_t i = 0) : value(i) {}
    Number(int i) : value(static_cast<std::int64_t>(i)) {}
    Number(double d) : value(d) {}
    bool is_integer() const { return std::holds_alternative<std::int64_t>(value); }
    double as_double() const {
        return is_integer() ? static_cast<double>(std::get<std::int64_t>(value)) : std::get<double>(value);
    }
    friend bool operator==(const Number&, const Number&) = default;
};

// The text a record was last written as (a message's, in a state file): a
// part of a shared text, valid while the record's stamp is not newer.
struct SavedText {
    std::shared_ptr<const std::string> buffer;
    std::size_t offset = 0, length = 0;
    std::uint64_t stamp = 0;
    std::string_view text() const { return std::string_view(*buffer).substr(offset, length); }
};

namespace codec_detail {
struct SavedTexts;
}

// What a record read from a document holds beside its fields.
struct Kept {
    struct Member {
        std::string key;
        pavo_base::Value value;
        int field = -1;      // the field of that name whose kind the value did not have; -1: an unknown key
        bool erased = false; // removed since it was read: not written back
    };
    // The keys in the order read, each a field number (below kMember) or
    // kMember + the index of a member. Empty when the keys were read in
    // declaration order and nothing was kept: then `read` has a bit for each
    // field read. A field that was not read goes after those read.
    static constexpr std::uint16_t kMember = 0x8000;
    std::vector<std::uint16_t> order;
    std::bitset<128> read;
    std::vector<Member> members;
    // An element of a list of records that is not a map, written back as it
    // is (the record's fields empty).
    std::optional<pavo_base::Value> not_a_record;
    // Not part of the document: when the record was last changed through a
    // handle (a stamp of `next_stamp()`; 0: not since it was read).
    std::uint64_t changed = 0;

    // The kept value under `key`, or nullptr.
    const pavo_base::Value* find(std::string_view key) const {
        for (const Member& m : members)
            if (!m.erased && m.key == key) return &m.value;
        return nullptr;
    }
    pavo_base::Value* find(std::string_view key) {
        for (Member& m : members)
            if (!m.erased && m.key == key) return &m.value;
        return nullptr;
    }
    void erase(std::string_view key) {
        for (Member& m : members)
            if (m.key == key) m.erased = true;
    }
    bool empty() const { return order.empty() && read.none() && members.empty() && !not_a_record; }

    // The text the record was last saved as (a message's), for the next save
    // to reuse; nullptr when there is none.
    const SavedText* saved_text() const { return saved_.get(); }
    // The record is no longer the text it was read as (a loader's repair).
    void forget_saved() { saved_.reset(); }

private:
    // A save reads the records const and keeps each message's text for the
    // next one: only the codec sets it so (codec_internal.h), so that nothing
    // holding a record const makes a save write another text for it.
    friend struct codec_detail::SavedTexts;
    mutable std::shared_ptr<const SavedText> saved_;
};

// A new stamp, later than every one given before (any thread).
std::uint64_t next_stamp();
// The newest stamp given so far.
std::uint64_t last_stamp();

// A list of records held by shared pointer: a handle on one element stays
// valid while the list grows. A Rows is never copied: a copy would share the
// list, so that a copy taken through a const record (a handle's `record()`,
// the state read whole) could still add to it or change its records. It
// moves; `share()`, on a changeable Rows only, gives another on the same list
// (the handles and the codec, which hold the record changeable); the record a
// list belongs to is copied apart with `copy_apart` (codec.h). Iterating gives
// the records themselves: changeable through a changeable Rows, const through
// a const one, so a record reached through a const record changes nothing
// and takes no new element. The handles (refs.h) reach the shared list
// itself, under their owner check.
template <class S>
class RefList;

template <class S>
class Rows {
public:
    using Items = std::vector<std::shared_ptr<S>>;
    struct Body {
        Items items;
        std::uint64_t changed = 0; // the stamp of the last change of the list itself
    };

    template <class It, class T>
    class basic_iterator {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = std::remove_const_t<T>;
        basic_iterator() = default;
        explicit basic_iterator(It it) : it_(it) {}
        T& operator*() const { return **it_; }
        T* operator->() const { return it_->get(); }
        basic_iterator& operator++() {
            ++it_;
            return *this;
        }
        basic_iterator operator++(int) {
            basic_iterator before = *this;
            ++it_;
            return before;
        }
        bool operator==(const basic_iterator& other) const { return it_ == other.it_; }

    private:
        It it_{};
    };
    using iterator = basic_iterator<typename Items::const_iterator, S>;
    using const_iterator = basic_iterator<typename Items::const_iterator, const S>;

    Rows() : body_(std::make_shared<Body>()) {}
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    Rows(Rows&&) noexcept = default;
    Rows& operator=(Rows&&) noexcept = default;
    ~Rows() = default;
    // Another Rows on this same list: a change through either is the other's.
    Rows share() { return Rows(body_); }

    iterator begin() { return iterator(body_->items.begin()); }
    iterator end() { return iterator(body_->items.end()); }
    const_iterator begin() const { return const_iterator(body_->items.begin()); }
    const_iterator end() const { return const_iterator(body_->items.end()); }
    std::size_t size() const { return body_->items.size(); }
    bool empty() const { return body_->items.empty(); }
    S& operator[](std::size_t i) { return *body_->items[i]; }
    const S& operator[](std::size_t i) const { return *body_->items[i]; }
    S& at(std::size_t i) { return *body_->items.at(i); }
    const S& at(std::size_t i) const { return *body_->items.at(i); }
    S& front() { return *body_->items.front(); }
    const S& front() const { return *body_->items.front(); }
    S& back() { return *body_->items.back(); }
    const S& back() const { return *body_->items.back(); }
    void reserve(std::size_t n) { body_->items.reserve(n); }
    S& emplace_back() { return *body_->items.emplace_back(std::make_shared<S>()); }
    void push_back(S&& record) { body_->items.push_back(std::make_shared<S>(std::move(record))); }
    void push_back(const S& record) { body_->items.push_back(std::make_shared<S>(record)); }
    // The shared records themselves, for the handles and the codec.
    Items& items() { return body_->items; }
    // Whether two lists are one, and when the list itself last changed.
    const void* identity() const { return body_.get(); }
    std::uint64_t changed() const { return body_->changed; }
    template <class P>
    friend std::size_t erase_if(Rows& rows, P drop) {
        return std::erase_if(rows.body_->items, [&](const std::shared_ptr<S>& r) { return drop(*r); });
    }

private:
    friend class RefList<S>;
    explicit Rows(std::shared_ptr<Body> body) : body_(std::move(body)) {}
    // The handles share and change the list through their own (const) handle.
    Rows shared() const { return Rows(body_); }
    Items& shared_items() const { return body_->items; }
    void stamp(std::uint64_t at) const { body_->changed = at; }
    std::shared_ptr<Body> body_;
};

// One activity row of a turn (the event stream's thread item).
struct ActivityRow {
    std::optional<std::string> id, type, status, text, summary, message, output, tool, name, query, title, method;
    // A command line, or its words as the agent gave them.
    std::optional<pavo_base::Value> command;
    std::optional<Number> startedAt, updatedAt;
    // The common agent event a row was last made from (a stream of one event grows one row).
    std::optional<std::string> _sourceEvent;
    // When a row still running was closed with its turn.
    std::optional<Number> end;
    Kept kept;
};

// A generated or registered media file shown with a reply ("media", "artifacts").
struct MediaItem {
    std::optional<std::string> id, type, kind, name, title, local_path, poster_path, url, path, mime_type, status,
        source, task_id, artifact_id, model, prompt;
    std::optional<Number> duration_seconds, width, height, size_bytes;
    // Other names an item's address, title, still and length come under.
    std::optional<std::string> uri, video_url, image_url, filename, thumbnail_path, cover_path;
    std::optional<Number> duration_ms, duration;
    // What the media tools' records add: the task store's ids, the result's
    // address, whether the file has sound, and that an existing file was shown again.
    std::optional<std::string> media_id, media_type, result_url, source_task_id, provider_task_id, conversation_id,
        turn_id;
    std::optional<bool> has_audio, reused;
    Kept kept;
};

// A file attached to a conversation: a reference image or video, a document
// being parsed, or the document service's record of a parsed one.
struct Attachment {
    std::optional<std::string> file_id, file_name, file_type, media_kind, source_path, stored_path, parser, status,
        summary;
    std::optional<Number> size_bytes;
    std::optional<std::vector<std::string>> warnings;
    // The parsed content and the document service's own fields travel as the
    // service wrote them.
    std::optional<pavo_base::Value> pages_or_slides, sections, paragraphs, tables, styles, metadata, scanned_pages,
        needs_ocr, chunk_count, created_at, updated_at, schema_version;
    Kept kept;
};

// A text field that a writer may store as null (a level the policy left
// unset): the field missing, null (`std::nullopt` inside) or a text.
using TextOrNull = std::optional<std::string>;

// One record held in a field of another by shared pointer: a handle on it
// (`Ref::record`) stays valid while its holder changes. Like a Rows it is
// never copied (a copy would share the record, changeable past a const
// holder) and moves; `share()`, on a changeable Nested only, gives another on
// the same record; `copy_apart` copies the holder apart. A const Nested gives
// its record const.
template <class R>
class Ref;

template <class R>
class Nested {
public:
    using record_type = R;
    Nested() : record_(std::make_shared<R>()) {}
    explicit Nested(R record) : record_(std::make_shared<R>(std::move(record))) {}
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
    Nested(Nested&&) noexcept = default;
    Nested& operator=(Nested&&) noexcept = default;
    ~Nested() = default;
    // Another Nested on this same record: a change through either is the other's.
    Nested share() { return Nested(record_); }
    R& operator*() { return *record_; }
    const R& operator*() const { return *record_; }
    R* operator->() { return record_.get(); }
    const R* operator->() const { return record_.get(); }

private:
    // The handles hold the record itself and put a handle's record in a field.
    template <class>
    friend class Ref;
    explicit Nested(std::shared_ptr<R> record) : record_(std::move(record)) {}
    const std::shared_ptr<R>& shared() { return record_; }
    std::shared_ptr<R> record_;
};

template <class T>
struct is_nested : std::false_type {};
template <class R>
struct is_nested<Nested<R>> : std::true_type {};

// How a turn's reasoning level was chosen for its model and agent, as the
// reasoning policy resolved it.
struct ReasoningDiagnostic {
    std::optional<std::string> requested_reasoning_level;
    // Null when nothing is forwarded.
    std::optional<TextOrNull> effective_reasoning_level;
    std::optional<std::string> model_id, provider, agent_provider, control_type;
    // The parameters forwarded to the agent (open: each model's own).
    std::optional<pavo_base::Dict> actual_parameters;
    std::optional<bool> supported, fixed;
    std::optional<std::string> note;
    Kept kept;
};

// The Office route of a turn: whether it needs the Office skill, which
// skills, and the file it is to produce.
struct OfficeTask {
    std::optional<bool> requires_office_skill;
    std::optional<std::vector<std::string>> required_skills;
    std::optional<std::string> artifact_format, artifact_category, reason;
    Kept kept;
};

// A token count as the agent reported it: a number, the figure its log printed
// ("1,234"), or the agent's usage map.
using TokenCount = std::variant<Number, std::string, pavo_base::Dict>;

struct Message {
    std::optional<std::string> role, content;
    // The message's time: "ts" is this program's key; other writers of a
    // conversation put it under "created_at" or "timestamp".
    std::optional<Number> ts;
    std::optional<std::string> run_id, root_run_id, agent_id, agent_name, model_id;
    std::optional<bool> agent_event_open, event_collapsed;
    // The activity rows of the common agent events (older files: "events").
    std::optional<Rows<ActivityRow>> agent_events;
    // The run's log (also stored as "run_log") and its reasoning as shown
    // (also stored as "task_analysis", the analysis it starts with).
    std::optional<std::string> execution_log, raw_output, thinking, access_mode;
    std::optional<bool> change_approved;
    std::optional<Rows<ActivityRow>> codex_events;
    std::optional<Nested<OfficeTask>> office_task;
    std::optional<std::vector<std::string>> transient_skills;
    std::optional<pavo_base::Dict> media_context;
    std::optional<std::string> response_language;
    std::optional<bool> steered, steer_pending;
    std::optional<std::string> media_kind, media_status;
    std::optional<Rows<MediaItem>> media, artifacts;
    std::optional<std::string> message_id, conversation_id;
    std::optional<pavo_base::Dict> metadata;
    std::optional<std::string> requested_reasoning_level, effective_reasoning_level;
    std::optional<std::vector<pavo_base::Dict>> debug_events;
    // The turn's token count: this program writes it under "token_usage" and,
    // for older readers, "tokens_used"; older files hold it under "tokens".
    // Other writers may store different values under them, so each key is a
    // field of its own, kept as stored; a reader takes them in this order.
    std::optional<TokenCount> token_usage, tokens_used, tokens;
    std::optional<pavo_base::Dict> native_approval;
    std::optional<bool> event_stream_demo;
    std::optional<Number> event_stream_demo_version;
    // What the agent runtime records of a turn: the model it ran on, its
    // reasoning policy and the agent's own session (resumed by the next turn).
    std::optional<std::string> effective_model_id;
    std::optional<Nested<ReasoningDiagnostic>> effective_reasoning_config;
    std::optional<std::string> native_session_id, codex_session_id, codex_session_file;
    // That its live thinking is hidden once the answer starts.
    std::optional<bool> hide_live_thinking;
    // The Office file a turn is expected to produce and its format.
    std::optional<std::string> expected_artifact_path, expected_artifact_format;
    // How the reasoning level was chosen, and the skills mounted into the prompt.
    std::optional<Nested<ReasoningDiagnostic>> reasoning_diagnostic;
    std::optional<std::vector<std::string>> mounted_skill_names;
    // The messages handed to an agent whose session was started afresh.
    std::optional<Number> handoff_message_count;
    // How a steer went.
    std::optional<bool> steer_failed;
    std::optional<std::string> steer_error;
    // A finished answer: whether its run succeeded, and the reasoning it showed.
    std::optional<bool> ok;
    std::optional<std::string> reasoning;
    Kept kept;

    // The run's live state, no part of the document: the codec reads it from
    // older files (so that a reply a crash left running is settled at load)
    // and writes none of it but "_running" while it is true (what settles it).
    // The message is the reply of a run going on, a segment of it (cut by a
    // steer or still open), and when the run started.
    std::optional<bool> _running, _transient_run_segment;
    std::optional<Number> _codex_run_started_at;
    // A segment cut by a steer: the id of the message that continues its run.
    std::optional<std::string> _continuation_message_id;
    // An ended run segment whose activity rows stay shown until collapsed,
    // and one ended by a steer.
    std::optional<bool> _preserve_run_segment, _completed_run_segment;
    // The agent's reply text as streamed so far.
    std::optional<std::string> _agent_message_stream_text;
};

// Records held by shared pointer under keys of their own (a map of a document
// whose keys are ids, not field names: the agents' session records by agent
// id), in the order the keys were stored, as a tree keeps them: a new key goes
// last, one set again keeps its place. A handle on a record in it stays valid
// while it grows. As a Rows, it is never copied and moves; `share()`, on a
// changeable Keyed only, gives another on the same collection, and
// `copy_apart` (codec.h) copies one apart. A value under a key that is
// no map is kept in the entry's record as it was read (`kept.not_a_record`).
template <class S>
class RefMap;

template <class S>
class Keyed {
public:
    using record_type = S;
    struct Entry {
        std::string key;
        std::shared_ptr<S> record;
    };
    using Items = std::vector<Entry>;
    struct Body {
        Items items;
        std::uint64_t changed = 0; // the stamp of the last change of the keys
    };
    // An entry seen through a const collection: its record is const too, so a
    // record read whole (a handle's record(), what a save reads) changes no
    // entry of its maps past the handles' owner check.
    struct ConstEntry {
        const std::string& key;
        const S* record;
    };
    class const_iterator {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = ConstEntry;
        const_iterator() = default;
        explicit const_iterator(typename Items::const_iterator it) : it_(it) {}
        ConstEntry operator*() const { return {it_->key, it_->record.get()}; }
        const_iterator& operator++() {
            ++it_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++it_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return it_ == other.it_; }

    private:
        typename Items::const_iterator it_{};
    };

    Keyed() : body_(std::make_shared<Body>()) {}
    Keyed(const Keyed&) = delete;
    Keyed& operator=(const Keyed&) = delete;
    Keyed(Keyed&&) noexcept = default;
    Keyed& operator=(Keyed&&) noexcept = default;
    ~Keyed() = default;
    // Another Keyed on this same collection: a change through either is the other's.
    Keyed share() { return Keyed(body_); }

    const_iterator begin() const { return const_iterator(body_->items.cbegin()); }
    const_iterator end() const { return const_iterator(body_->items.cend()); }
    std::size_t size() const { return body_->items.size(); }
    bool empty() const { return body_->items.empty(); }
    // The entry under `key`, or none.
    std::optional<ConstEntry> find(std::string_view key) const {
        for (const Entry& e : body_->items)
            if (e.key == key) return ConstEntry{e.key, e.record.get()};
        return std::nullopt;
    }
    Entry* find(std::string_view key) {
        for (Entry& e : body_->items)
            if (e.key == key) return &e;
        return nullptr;
    }
    // A new record under `key`, last (a reader gives each key once).
    S& emplace_back(std::string key) {
        body_->items.push_back({std::move(key), std::make_shared<S>()});
        return *body_->items.back().record;
    }
    // Takes out the entry under `key`; false when there is none.
    bool erase(std::string_view key) {
        return std::erase_if(body_->items, [&](const Entry& e) { return e.key == key; }) > 0;
    }
    Items& items() { return body_->items; }
    // Whether two collections are one.
    const void* identity() const { return body_.get(); }

private:
    friend class RefMap<S>;
    explicit Keyed(std::shared_ptr<Body> body) : body_(std::move(body)) {}
    // The handles share and change the collection through their own (const) handle.
    Keyed shared() const { return Keyed(body_); }
    Items& shared_items() const { return body_->items; }
    void stamp(std::uint64_t at) const { body_->changed = at; }
    std::shared_ptr<Body> body_;
};

// The records under one key of a keyed collection, themselves by key: one
// conversation's agents' session records, by agent id.
template <class S>
struct KeyedGroup {
    Keyed<S> records;
    // The value under the outer key when it is no map, kept as read.
    Kept kept;
};

template <class T>
struct is_keyed : std::false_type {};
template <class S>
struct is_keyed<Keyed<S>> : std::true_type {};
template <class T>
struct is_group : std::false_type {};
template <class S>
struct is_group<KeyedGroup<S>> : std::true_type {};

struct Conversation {
    std::optional<std::string> id, title;
    std::optional<Number> created_at, updated_at;
    std::optional<Rows<Message>> messages;
    std::optional<bool> local_demo;
    std::optional<Rows<Attachment>> attachments;
    // The agent that last answered the conversation successfully.
    std::optional<std::string> context_last_successful_agent_id;
    Kept kept;

    // Live state, no part of the document (read where a file holds it, never
    // written): the conversation sent document passages with a question
    // since the state was loaded, so its user messages keep only what comes
    // before a context block until the state is loaded again.
    std::optional<bool> _visible_messages;
};

// What an agent (Codex, Hermes, OpenCode) keeps of its own session for one
// conversation, under "agent_sessions" → conversation id → agent id. The
// maps inside are open: their keys are the agent's model and session ids.
struct AgentSession {
    // The agent's native session in use, and the model it belongs to.
    std::optional<std::string> session_id, model;
    // Model id to native session id; Codex: model id to its session file.
    std::optional<pavo_base::Dict> sessions_by_model, session_files_by_model;
    // Codex: the session last cleaned of inline media and why, and the one
    // last dropped to be rebuilt and why.
    std::optional<std::string> last_sanitized_session_id, last_sanitization_reason, last_rebuilt_session_id,
        last_rebuild_reason;
    // Hermes: native session id to the list of turns sent with every run, and the last run.
    std::optional<pavo_base::Dict> native_history_by_session;
    std::optional<std::string> last_run_id;
    // OpenCode: native session id to its input token count, and the session
    // last left for a new one because it grew too long, with its count then.
    std::optional<pavo_base::Dict> input_tokens_by_session;
    std::optional<std::string> last_rolled_over_session_id;
    std::optional<Number> last_rollover_input_tokens;
    // Native session id to the id of the last message that session has seen
    // (the hand-over of the turns it missed starts after it).
    std::optional<pavo_base::Dict> shared_sync_cursors;
    Kept kept;
};

// One entry of the runtime diagnostic log.
struct RuntimeLogEntry {
    std::optional<Number> ts;
    std::optional<std::string> text;
    Kept kept;
};

// The account's state file.
struct AccountState {
    std::optional<std::string> workspace_name, workspace_path, active_session_id, active_model, active_agent;
    std::optional<std::vector<std::string>> selected_skills, files;
    std::optional<Rows<Conversation>> sessions;
    std::optional<std::string> active_mode, access_mode, requested_reasoning_level, thinking_depth;
    // Media kind to model id, and media kind to a map of parameter values.
    std::optional<pavo_base::Dict> media_models, media_parameters;
    // Conversation id to agent id to the agent's own session record, in the
    // order stored.
    std::optional<Keyed<KeyedGroup<AgentSession>>> agent_sessions;
    std::optional<Rows<RuntimeLogEntry>> runtime_logs;
    std::optional<bool> media_display_demo_v1_created;
    // Explicit reply languages, looked up in this order; this program never writes them.
    std::optional<std::string> response_language, ui_language, language, locale;
    Kept kept;
};

} // namespace pavo_state
