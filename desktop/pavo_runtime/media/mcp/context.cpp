// The per-turn media context file: written by the main process before every
// agent turn, read by the media MCP server.
#include "pavo_runtime/media/mcp/turn_login.h"
#include "pavo_runtime/media/mcp/context.h"

#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "pavo_artifacts/storage.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/mcp/paths.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/mcp/values.h"
#include "pavo_runtime/media/media_preferences.h"

namespace pavo_runtime::media::mcp {
using namespace pavo_runtime::core;

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;
using pavo_state::Attachment;
using pavo_state::AttachmentRef;
using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::StateRef;

namespace {

constexpr std::string_view kRemotePrefixes[] = {"http://", "https://", "asset://", "data:"};

bool is_remote(std::string_view value) {
    const std::string lowered = pavo_base::lower(value);
    for (std::string_view p : kRemotePrefixes)
        if (lowered.starts_with(p)) return true;
    return false;
}

// Prefers the source path and falls back to the stored one when that is empty. A remote address is
// returned as it stands, without a check that it exists; a local path comes back resolved and only
// if it names a regular file. An empty result makes normalize_attachment drop the attachment.
std::string attachment_path(const AttachmentRef& item) {
    const std::string raw(pavo_base::strip(item.text(&Attachment::source_path).empty()
                                               ? item.text(&Attachment::stored_path)
                                               : item.text(&Attachment::source_path)));
    if (raw.empty()) return "";
    if (is_remote(raw)) return raw;
    std::string expanded = raw;
    // With HOME set to /home/u, "~/a.png" becomes /home/u/a.png. Without HOME the path cannot be
    // resolved and the attachment is dropped.
    if (expanded.starts_with("~")) {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return "";
        expanded = std::string(home) + expanded.substr(1);
    }
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts are missing, so the regular-file test below
    // is still needed.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(expanded, ec), ec);
    if (ec) return "";
    return fs::is_regular_file(resolved, ec) ? resolved.string() : "";
}

// "Clip.MP4" gives ".mp4". A name whose only dot comes first, such as ".png", has no suffix, and
// neither has a remote address, whose end may be a query and not a file name.
std::string suffix_of(const std::string& path) {
    if (is_remote(path)) return "";
    const std::string name = last_component(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return pavo_base::lower(name.substr(dot));
}

bool suffix_allowed(const std::string& kind, const std::string& suffix) {
    // Lets remote addresses and files without an extension through, since their type cannot be
    // told from the name.
    if (suffix.empty()) return true;
    if (kind == "image") return suffix == ".jpeg" || suffix == ".jpg" || suffix == ".png" || suffix == ".webp";
    // Reached for any kind but "image"; the caller has already narrowed the kind to image or
    // video.
    return suffix == ".mov" || suffix == ".mp4";
}

// The attachment's size: its number (a fraction cut); a value of another kind
// the document stored there is read as an integer text ("" is 0).
std::int64_t size_bytes_of(const AttachmentRef& item) {
    if (const auto size = item.get(&Attachment::size_bytes))
        return size->is_integer() ? std::get<std::int64_t>(size->value) : static_cast<std::int64_t>(size->as_double());
    const std::string text(pavo_base::strip(item.text(&Attachment::size_bytes)));
    if (text.empty()) return 0;
    std::size_t used = 0;
    const long long n = std::stoll(text, &used);
    // stoll stops at the first character that is no digit: "12kb" reads as 12 with two of four
    // characters used, and is refused. Nothing up to prepare_media_turn_context catches this, so a
    // bad size ends the whole preparation.
    if (used != text.size()) throw pavo_base::ArgumentError("invalid literal for int(): " + text);
    return n;
}

// The context's entry of an attachment (a list element that is no record is
// none), or nothing when it is no ready reference image or video.
std::optional<TurnAttachment> normalize_attachment(const AttachmentRef& item, std::size_t index) {
    if (!item || item.text(&Attachment::status) != "ready") return std::nullopt;
    const std::string kind = pavo_base::lower(pavo_base::strip(item.text(&Attachment::media_kind)));
    const std::string path = attachment_path(item);
    if (path.empty() || (kind != "image" && kind != "video")) return std::nullopt;
    if (!suffix_allowed(kind, suffix_of(path))) return std::nullopt;
    TurnAttachment out{.id = item.text(&Attachment::file_id), .kind = kind, .path = path};
    // The index is the position in the full attachment list, skipped entries included. An image
    // without an ID in third place becomes "reference-image-2", even if the first two were
    // dropped.
    if (out.id.empty()) out.id = "reference-" + kind + "-" + std::to_string(index);
    out.name = item.text(&Attachment::file_name);
    if (out.name.empty()) out.name = last_component(path);
    if (out.name.empty()) out.name = "reference-" + std::to_string(index);
    out.size_bytes = size_bytes_of(item);
    return out;
}

// Takes the attachments by value because each one is changed by its registration. The returned
// references keep the order of the input.
std::vector<MediaReference> register_current_attachments(MediaTaskStore& store, const std::string& conversation_id,
                                                         const std::string& turn_id,
                                                         std::vector<TurnAttachment> attachments) {
    std::vector<MediaReference> out;
    for (TurnAttachment& a : attachments) {
        AssetFields f;
        f.turn_id = turn_id;
        f.source_type = "user_upload";
        f.media_id = a.id;
        f.filename = a.name;
        f.metadata = a.asset_metadata();
        // The store's answer has to be put into the attachment before reference_of reads it in the
        // next line.
        a.registered_as(store.register_asset(conversation_id, a.kind, a.path, f));
        out.push_back(reference_of(a));
    }
    return out;
}

// Function-local statics are created on first use, in a thread-safe way, so the lock and its list
// do not depend on the initialisation order of other files.
std::mutex& prepared_lock() {
    static std::mutex m;
    return m;
}

// Hands out the live list, so the caller must hold prepared_lock for as long as it uses the
// reference.
std::vector<std::string>& prepared_turns() {
    static std::vector<std::string> turns;
    return turns;
}

// Keeps each ID once, in the order first seen, so preparing the same turn again changes nothing.
void note_prepared_turn(const std::string& turn_id) {
    if (turn_id.empty()) return;
    std::lock_guard lock(prepared_lock());
    auto& turns = prepared_turns();
    if (std::find(turns.begin(), turns.end(), turn_id) == turns.end()) turns.push_back(turn_id);
}

} // namespace

// The copy is made while the lock is held, so the caller can walk it freely while other turns are
// added.
std::vector<std::string> prepared_turn_ids() {
    std::lock_guard lock(prepared_lock());
    return prepared_turns();
}

// Collects what the media server needs for one turn, writes it to the file and returns the same
// context. An exception from any step goes to the caller, and the steps after it do not run.
MediaTurnContext prepare_media_turn_context(const fs::path& file, StateRef app_state, const ConversationRef& session,
                                            const TurnContextRequest& turn) {
    // On the window thread, which alone reads and writes the state: every
    // entry is a fresh copy, the live list stays as it is, and the server
    // process reads only the file written below.
    std::vector<TurnAttachment> kept;
    const pavo_state::RefList<Attachment> listed = session.rows(&Conversation::attachments);
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (auto record = normalize_attachment(listed.at(i), i)) kept.push_back(std::move(*record));
    MediaTaskStore store;
    // An empty agent ID becomes "codex". Models and parameters go through the preference
    // normalisation first, and the capabilities below are derived from these normalised values.
    MediaTurnContext context{.turn_id = turn.turn_id,
                             .conversation_id = turn.conversation_id,
                             .agent_id = turn.agent_id.empty() ? std::string("codex") : turn.agent_id,
                             .prompt = turn.prompt,
                             .response_language = turn.response_language,
                             .forced_media_intent = pavo_base::lower(pavo_base::strip(turn.forced_media_intent)),
                             .media_models = media_models_of(media::preferences::normalize_media_models(app_state)),
                             .media_parameters =
                                 media_parameters_of(media::preferences::normalize_media_parameters(app_state))};
    // Registration comes before the query for recent assets, so this turn's uploads are already in
    // the store when up to 24 of them are read.
    context.attachments = register_current_attachments(store, turn.conversation_id, turn.turn_id, std::move(kept));
    for (Dict& asset : store.list_recent_assets(turn.conversation_id, 24)) context.recent_media.push_back({asset});
    context.capabilities = selected_capabilities(context.media_models, context.media_parameters);
    context.available_model_capabilities = full_media_capability_catalog();
    context.created_at = now_seconds();
    context.process_id = static_cast<std::int64_t>(::getpid());
    // Noted before the write, so the ID is in the list even when writing the file fails.
    note_prepared_turn(turn.turn_id);
    pavo_artifacts::atomic_json_write(file, Value(to_dict(context)), {.keep_backup = false});
    // Runs only after the context file has been written, since a throw from the write skips it.
    hand_over_turn_login(file, turn.turn_id);
    return context;
}

// An empty path means the default context file. No file, or JSON that is not an object, gives
// nothing; a file that cannot be opened, parsed or converted throws RuntimeError with the cause
// nested. Callers can thus tell "no context yet" from a broken one.
std::optional<MediaTurnContext> read_media_turn_context(const fs::path& path) {
    const fs::path target = path.empty() ? context_file() : path;
    std::error_code ec;
    if (!fs::exists(target, ec)) return std::nullopt;
    try {
        std::ifstream in(target, std::ios::binary);
        // Thrown inside the try block so that an open failure gets the same outer message as a
        // parse failure.
        if (!in) throw std::runtime_error("cannot open " + target.string());
        std::ostringstream buffer;
        buffer << in.rdbuf();
        auto parsed = pavo_base::parse_json(buffer.str());
        if (!parsed) throw std::runtime_error(parsed.error().message);
        const Dict* object = parsed->if_dict();
        if (!object) return std::nullopt;
        return media_turn_context_of(*object);
    } catch (const std::exception& e) {
        std::throw_with_nested(
            pavo_base::RuntimeError(std::string("Pavo media turn context is unreadable: ") + e.what()));
    }
}

} // namespace pavo_runtime::media::mcp
