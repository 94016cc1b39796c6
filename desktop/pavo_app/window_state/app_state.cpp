#include "pavo_app/window_state/app_state.h"

#include <cxxabi.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <typeinfo>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pavo_app/look/internal.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_base/value.h"
#include "pavo_state/codec.h"
#include "pavo_runtime/core/event_stream_demo.h"
#include "pavo_runtime/core/media_demo.h"
#include "pavo_base/errors.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_state::AccountState;
using pavo_state::Conversation;
using pavo_state::Message;

namespace pavo_app::window_state {
using look::now_seconds;
namespace {

// Text form of a value, with every empty value (None, False, 0, "", []) as "".
std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

std::string uuid4() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::array<unsigned char, 16> b{};
    for (auto& c : b) c = static_cast<unsigned char>(rng());
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    std::string s;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += fmt::format("{:02x}", b[i]);
    }
    return s;
}

void write_plain_atomic(const fs::path& target, std::string_view text, bool sync) {
    pavo_base::atomic_write_file(target, text, {.sync = sync});
}

// Whether a document read as records is one this program can use: a JSON
// object whose "sessions" is a list that is not empty.
bool usable(const std::optional<AccountState>& doc) {
    return doc && doc->sessions && !doc->sessions->empty();
}

// A handle on a copy of a record of the document being loaded: it reads a
// field as the window will (a value of another kind kept under the field's
// key shown in its text form, taken by its truth). A copy, since no handle
// may reach a record its owner has not handed out.
template <class R>
pavo_state::Ref<R> in_place(const R& record) {
    return pavo_state::Ref<R>::own(record);
}

} // namespace

std::string account_key(const Value& auth_in, const Value& me) {
    Dict auth = auth_in.is_dict() ? auth_in.as_dict() : Dict();
    if (pavo_base::strip(pavo_base::text_form(auth.get("access_token"))).empty()) return {};
    std::vector<Dict> identities;
    for (const Value& payload : {me, auth.get("user"), Value(auth)}) {
        if (!payload.is_dict()) continue;
        Value user = payload.get("user");
        if (user.is_dict() && !user.as_dict().empty()) identities.push_back(user.as_dict());
        identities.push_back(payload.as_dict());
    }
    for (const Dict& identity : identities) {
        for (std::string_view field : {"id", "user_id", "phone", "username", "email"}) {
            std::string value = pavo_base::casefold(pavo_base::strip(pavo_base::text_form(identity.get(field))));
            if (value.empty()) continue;
            return sha256_hex(std::string(field) + ":" + value).substr(0, 32);
        }
    }
    return {};
}

std::optional<fs::path> account_state_file(const StatePaths& paths, std::string_view key) {
    std::string k(pavo_base::strip(key));
    if (k.empty()) return std::nullopt;
    return paths.data / "accounts" / k / "pavo_shell_state.json";
}

bool legacy_state_belongs_to(const StatePaths& paths, std::string_view key_in) {
    std::string key(pavo_base::strip(key_in));
    if (key.empty()) return false;
    if (auto bytes = pavo_base::read_file_bytes(paths.legacy_owner_file())) {
        auto parsed = pavo_base::parse_json(*bytes);
        if (parsed && parsed->is_dict()) {
            Value owner = parsed->get("account_key");
            return (owner.is_null() ? std::string() : pavo_base::text_form(owner)) == key;
        }
    }
    try {
        write_plain_atomic(paths.legacy_owner_file(), serialize_state(Dict{{"account_key", key}}), true);
        return true;
    } catch (const std::exception&) {
        pavo_base::drop_error(std::current_exception(),
                              "an owner that cannot be written is no owner: the default state is used");
        return false;
    }
}

Conversation new_session_record(std::string_view title) {
    const double now = now_seconds();
    Conversation session;
    session.id = uuid4();
    session.title = std::string(title);
    session.created_at = now;
    session.updated_at = now;
    session.messages.emplace();
    return session;
}

pavo_state::ConversationRef new_session(std::string_view title) {
    return pavo_state::ConversationRef::own(new_session_record(title));
}

AccountState default_account_state(const StatePaths& paths) {
    Conversation session = new_session_record();
    Message welcome;
    welcome.role = "assistant";
    welcome.content = "这里是 Pavo 功能壳：左侧是任务与工作区，右侧是对话与输入区。"
                      "新建任务、搜索、技能、文件、模型和 Agent 下拉都已经是可接功能的真实控件。";
    welcome.ts = now_seconds();
    session.messages->push_back(std::move(welcome));
    AccountState state;
    state.workspace_name = "Pavo";
    state.workspace_path = paths.default_workspace.string();
    state.active_session_id = session.id;
    state.active_model = "DeepSeek";
    state.active_agent = "Codex";
    state.selected_skills.emplace();
    // No placeholder attachments: "files" lists what the next turn really takes.
    state.files.emplace();
    state.sessions.emplace();
    state.sessions->push_back(std::move(session));
    return state;
}

AccountState logged_out_account_state(const StatePaths& paths) {
    AccountState state = default_account_state(paths);
    state.files.emplace();
    Conversation& session = state.sessions->front();
    session.title = std::string(kNewTaskTitle);
    session.messages.emplace();
    return state;
}

pavo_state::StateRef default_state(const StatePaths& paths) {
    return pavo_state::StateRef::own(default_account_state(paths));
}

pavo_state::StateRef logged_out_state(const StatePaths& paths) {
    return pavo_state::StateRef::own(logged_out_account_state(paths));
}

namespace {
int finalize_interrupted_messages(Conversation& session) {
    if (session.kept.not_a_record || !session.messages) return 0;
    if (in_place(session).text(&Conversation::id) == kEventStreamDemoId) return 0;
    int changed = 0;
    erase_if(*session.messages, [&](Message& message) {
        if (message.kept.not_a_record) return false;
        if (!in_place(message).flag(&Message::_running)) return false;
        ++changed;
        message.kept.forget_saved(); // its text as read is no longer its own
        if (pavo_base::strip(in_place(message).text(&Message::content)).empty()) return true;
        message._running.reset();
        message.kept.erase(pavo_state::key_of(&Message::_running));
        message.agent_event_open = false;
        message.event_collapsed = true;
        return false;
    });
    return changed;
}
} // namespace

int finalize_interrupted_messages(AccountState& state) {
    int changed = 0;
    if (!state.sessions) return 0;
    for (Conversation& session : *state.sessions) changed += finalize_interrupted_messages(session);
    return changed;
}

namespace {
// The messages' saved texts kept from the file read are checked a few
// thousand at a time, on the pool's threads beside the loader's own: the
// check writes every message once.
void check_saved_texts(const AccountState& state) {
    constexpr std::size_t kChunk = 4096;
    struct Chunk {
        const pavo_state::Rows<Message>* messages;
        std::size_t from;
    };
    std::vector<Chunk> chunks;
    if (state.sessions)
        for (const Conversation& session : *state.sessions)
            if (session.messages)
                for (std::size_t from = 0; from < session.messages->size(); from += kChunk)
                    chunks.push_back({&*session.messages, from});
    struct Shared {
        std::vector<Chunk> chunks;
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable done;
        std::size_t finished = 0;
        void work() {
            for (std::size_t i; (i = next.fetch_add(1)) < chunks.size();) {
                pavo_state::check_saved_texts(*chunks[i].messages, chunks[i].from, chunks[i].from + kChunk);
                std::lock_guard lock(mutex);
                if (++finished == chunks.size()) done.notify_all();
            }
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->chunks = std::move(chunks);
    const std::size_t helpers = std::min(shared->chunks.size() / 2, pavo_jobs::Executor::default_pool_size() > 1
                                                                        ? pavo_jobs::Executor::default_pool_size() - 1
                                                                        : std::size_t{0});
    for (std::size_t i = 0; i < helpers; ++i) pavo_jobs::run([shared] { shared->work(); });
    // This thread takes chunks too: when the pool is busy it checks them all.
    shared->work();
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&] { return shared->finished == shared->chunks.size(); });
}

// The document of a usable file, as the window takes it: saved texts checked,
// interrupted replies settled, retired skills dropped.
pavo_state::StateRef settled(AccountState&& doc) {
    check_saved_texts(doc);
    pavo_app::window_state::finalize_interrupted_messages(doc);
    clean_selected_skills(doc);
    return pavo_state::StateRef::own(doc);
}

// Reads a candidate: the document when it is usable. `bytes` keeps what was
// read (nothing when the file could not be read), for keeping it aside.
std::optional<AccountState> read_candidate(const fs::path& candidate, bool own,
                                           std::shared_ptr<const std::string>& bytes) {
    std::error_code ec;
    // Only a regular file is opened: a folder, a pipe or a device in its place
    // is not read (a pipe would block the start).
    if (!fs::is_regular_file(fs::status(candidate, ec))) return std::nullopt;
    auto read = pavo_base::read_file_bytes(candidate);
    if (!read) return std::nullopt;
    // The text read stays as each message's saved text: the first save writes
    // only what changed since. The account's own file has its interrupted
    // replies settled as each conversation is read.
    bytes = std::make_shared<const std::string>(std::move(*read));
    auto doc =
        own ? pavo_state::read_saved_text(bytes, [](Conversation& session) { finalize_interrupted_messages(session); })
            : pavo_state::read_saved_text(bytes, nullptr);
    if (!usable(doc)) return std::nullopt;
    return doc;
}

// The parts of a save's text, in their order.
std::vector<std::string_view> parts_of(const pavo_state::StateText& text) {
    std::vector<std::string_view> parts;
    parts.reserve(text.pieces.size());
    for (const auto& piece : text.pieces)
        parts.push_back(std::string_view(*piece.buffer).substr(piece.offset, piece.length));
    return parts;
}

// A folder of this user's alone at `folder`, made 0700 when missing: not a
// link, owned by this user, group and others shut out.
bool own_private_folder(const fs::path& folder) {
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

// The conversations a close kept aside for `target` when they are newer
// than the file: where they were and the document. One the file's own
// later saves have overtaken is removed.
std::optional<std::pair<fs::path, AccountState>> take_back_unsaved(const fs::path& target) {
    std::error_code ec;
    const fs::file_time_type saved_at = fs::last_write_time(target, ec);
    const bool saved = !ec;
    for (const fs::path& place : unsaved_places(target)) {
        // Only a plain file of this user's own is taken (never through a link).
        struct stat st {};
        if (::lstat(place.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const fs::file_time_type kept_at = fs::last_write_time(place, ec);
        if (ec) continue;
        if (saved && kept_at <= saved_at) {
            fs::remove(place, ec);
            continue;
        }
        std::shared_ptr<const std::string> bytes;
        try {
            if (auto doc = read_candidate(place, true, bytes)) return std::make_pair(place, std::move(*doc));
        } catch (const std::exception&) {
            pavo_base::drop_error(std::current_exception(), "a kept copy that cannot be read stays where it is");
        }
    }
    return std::nullopt;
}

pavo_state::StateRef load_state_file(const StatePaths& paths, const std::optional<fs::path>& target,
                                     std::string_view key, UnusedStateFile* unused) {
    if (!target) return logged_out_state(paths);
    std::error_code ec;
    // The account's file is there when anything is at its place (a link
    // that leads nowhere too); one whose place cannot even be looked at
    // counts as there, so that nothing is written over it unseen.
    const fs::file_status own_status = fs::symlink_status(*target, ec);
    if (fs::exists(own_status) || (ec && own_status.type() != fs::file_type::not_found)) {
        std::shared_ptr<const std::string> bytes;
        try {
            if (auto doc = read_candidate(*target, true, bytes)) return settled(std::move(*doc));
        } catch (const std::exception&) {
            // What was read, if anything, is kept aside below.
            pavo_base::drop_error(std::current_exception(),
                                  "a state file that cannot be read is kept aside and the default state used");
        }
        const auto aside = pavo_base::set_aside(*target, bytes.get());
        if (unused) {
            if (aside) unused->kept_aside = *aside;
            else unused->held = *target;
        }
        return default_state(paths);
    }
    if (!legacy_state_belongs_to(paths, key)) return default_state(paths);
    // An adopted file is written to the account as read first; the source
    // stays as it is, used or not.
    for (const fs::path& candidate : {paths.state_file(), paths.legacy_state_file()}) {
        try {
            std::shared_ptr<const std::string> bytes;
            auto doc = read_candidate(candidate, false, bytes);
            if (!doc) continue;
            write_plain_atomic(*target, pavo_state::write_text(*doc), true);
            return settled(std::move(*doc));
        } catch (const std::exception&) {
            pavo_base::drop_error(std::current_exception(),
                                  "a candidate that cannot be read or adopted is passed over");
            continue;
        }
    }
    return default_state(paths);
}

} // namespace

pavo_state::StateRef load_state(const StatePaths& paths, const std::optional<fs::path>& target, std::string_view key,
                                UnusedStateFile* unused) {
    pavo_state::StateRef doc = load_state_file(paths, target, key, unused);
    if (!target) return doc;
    auto back = take_back_unsaved(*target);
    if (!back) return doc;
    if (unused) unused->taken_back = back->first;
    return settled(std::move(back->second));
}

std::vector<fs::path> unsaved_places(const fs::path& state_file) {
    std::vector<fs::path> places{state_file.parent_path() / (state_file.filename().string() + ".unsaved")};
    // Elsewhere the folder may serve several data folders: the name carries the file's own.
    const std::string own =
        "unsaved-" + sha256_hex(fs::absolute(state_file).lexically_normal().string()).substr(0, 32) + ".json";
    const std::string folder = "pavo-unsaved-" + std::to_string(::geteuid());
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        places.push_back(fs::path(runtime) / folder / own);
    std::error_code ec;
    if (const fs::path temp = fs::temp_directory_path(ec); !ec) places.push_back(temp / folder / own);
    return places;
}

std::expected<fs::path, std::string> keep_unsaved_aside(const fs::path& state_file, const pavo_state::StateText& text) {
    const std::vector<fs::path> places = unsaved_places(state_file);
    std::string error = "no place to keep it";
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (i > 0 && !own_private_folder(places[i].parent_path())) {
            error = places[i].parent_path().string() + " is not a folder of this user's alone";
            continue;
        }
        try {
            pavo_base::atomic_write_file(places[i], parts_of(text), {.sync = true, .secret = true});
        } catch (const std::exception& e) {
            error = e.what();
            continue;
        }
        // One copy only: an older one elsewhere would be taken for this one.
        std::error_code ec;
        for (std::size_t j = 0; j < places.size(); ++j)
            if (j != i) fs::remove(places[j], ec);
        return places[i];
    }
    return std::unexpected(error);
}

namespace {

// The error as the start-up line prints it: its kind, then its message as a
// quoted text ("RuntimeError('the demo's assets are missing')").
std::string printable_error(const std::exception& e) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
    std::string kind = readable ? readable.get() : typeid(e).name();
    if (const std::size_t at = kind.rfind("::"); at != std::string::npos) kind.erase(0, at + 2);
    return kind + "(" + pavo_base::to_repr(pavo_base::Value(std::string(e.what()))) + ")";
}

} // namespace

bool ensure_demo_sessions(pavo_state::StateRef state_ref, const fs::path& program_folder,
                          const std::function<void(const std::string&)>& log) {
    bool changed = false;
    try {
        changed = pavo_runtime::core::media_demo::ensure_media_demo_session(
            state_ref, pavo_runtime::core::media_demo::MediaDemoFolders::in_program(program_folder));
        changed = pavo_runtime::core::event_stream_demo::ensure_event_stream_demo_session(state_ref) || changed;
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) {
            if (log) log("[pavo-media-demo] setup failed: " + printable_error(error));
        });
    }
    return changed;
}

namespace {
bool retired_skill(const std::string& text) {
    static const std::array<std::string_view, 7> removed = {
        "ai-website-cloner", "clone-website",   "decodo-web-scraper", "decodo_web_scraper",
        "skill-installer",   "skill_installer", "clipcat-tiktok"};
    if (pavo_base::casefold(text).starts_with("officecli")) return true;
    const std::string folded = pavo_base::casefold(pavo_base::strip(text));
    return std::find(removed.begin(), removed.end(), folded) != removed.end();
}

// Drops the retired ids from a list as stored (an entry that is no text by its
// text form); the other entries keep their order.
void drop_retired_skills(List& selected) {
    std::erase_if(selected.items(),
                  [](const Value& v) { return retired_skill(v.is_string() ? v.as_string() : pavo_base::to_str(v)); });
}
} // namespace

void clean_selected_skills(AccountState& state) {
    if (state.selected_skills) {
        std::erase_if(*state.selected_skills, retired_skill);
        return;
    }
    // A list holding more than texts is kept as read.
    Value* selected = state.kept.find(pavo_state::key_of(&AccountState::selected_skills));
    if (selected && selected->is_list()) drop_retired_skills(selected->as_list());
}

void clean_selected_skills(pavo_state::StateRef state) {
    std::optional<std::vector<std::string>> selected = state.get(&AccountState::selected_skills);
    if (!selected) return; // no list of texts: kept as it is
    if (std::erase_if(*selected, retired_skill) > 0) state.set(&AccountState::selected_skills, *selected);
}

std::string serialize_state(const Value& state) {
    return pavo_base::to_json(state, pavo_base::kJsonIndent2);
}

void write_state_text(const fs::path& target, std::string_view text) {
    write_plain_atomic(target, text, true);
}

void write_state_text(const fs::path& target, const pavo_state::StateText& text) {
    pavo_base::atomic_write_file(target, parts_of(text), {.sync = true});
}

// ---- StateWriter ----

StateWriter::StateWriter(std::chrono::milliseconds retry_interval)
    : retry_interval_(retry_interval), thread_(pavo_jobs::start_thread([this] { run(); })) {}

StateWriter::~StateWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void StateWriter::submit(fs::path target, pavo_state::StateText text) {
    {
        std::lock_guard lock(mutex_);
        pending_ = std::make_pair(std::move(target), std::move(text));
        retry_.reset(); // the newer snapshot replaces the one that failed
        ++submitted_;
    }
    wake_.notify_all();
}

bool StateWriter::flush() {
    std::unique_lock lock(mutex_);
    std::uint64_t goal = submitted_;
    done_.wait(lock, [&] { return written_ >= goal; });
    return last_error_.empty();
}

std::string StateWriter::last_error() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

std::optional<std::pair<fs::path, pavo_state::StateText>> StateWriter::unwritten() const {
    std::lock_guard lock(mutex_);
    if (last_error_.empty()) return std::nullopt;
    return pending_ ? pending_ : retry_;
}

std::uint64_t StateWriter::submitted() const {
    std::lock_guard lock(mutex_);
    return submitted_;
}

void StateWriter::set_error_sink(ErrorSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void StateWriter::set_status_sink(StatusSink sink) {
    std::lock_guard lock(mutex_);
    status_sink_ = std::move(sink);
}

void StateWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (retry_ && !pending_ && !stop_) {
            // A failed snapshot is tried again after a while until it is
            // written or a newer one replaces it.
            if (!wake_.wait_for(lock, retry_interval_, [&] { return stop_ || pending_.has_value(); })) {
                pending_ = std::move(retry_);
                retry_.reset();
            }
        } else {
            wake_.wait(lock, [&] { return stop_ || pending_.has_value() || retry_.has_value(); });
        }
        if (!pending_ && retry_ && stop_) {
            // One last attempt at the end: the space may have come back.
            pending_ = std::move(retry_);
            retry_.reset();
        }
        if (!pending_) {
            if (stop_) return; // stopping with nothing left
            continue;
        }
        auto job = std::move(*pending_);
        pending_.reset();
        std::uint64_t covers = submitted_;
        lock.unlock();
        std::string error;
        try {
            write_state_text(job.first, job.second);
        } catch (const std::exception& e) {
            error = e.what();
        }
        lock.lock();
        const bool changed = error.empty() != last_error_.empty();
        last_error_ = error;
        if (!error.empty()) {
            if (sink_) sink_(error);
            if (!pending_ && !stop_) retry_ = std::move(job);
        }
        if (changed && status_sink_) status_sink_(error);
        written_ = std::max(written_, covers);
        done_.notify_all();
    }
}

} // namespace pavo_app::window_state
