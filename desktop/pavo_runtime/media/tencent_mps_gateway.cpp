/*
 * Sends gateway requests over the shared HTTP exchange and finds the audio in whatever shape an
 * answer takes. A request yields a GatewayAnswer with either raw audio bytes or a parsed payload;
 * extract_audio_result then searches that payload for a link or inline Base64, collecting ids,
 * durations and costs on the way. The remaining functions serve the later steps: reading a task's
 * status, streaming a linked file to disk, choosing its suffix and masking secrets in a payload.
 * The functions share no mutable state; the patterns and the alias table are built on first use
 * and stay constant.
 */
#include "pavo_runtime/media/tencent_mps_gateway.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <unordered_set>

#include "billing_client/url.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/music_http.h"
#include "pavo_security/pattern.h"
#include "pavo_security/redaction.h"

namespace pavo_runtime::media::music {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
namespace fs = std::filesystem;

namespace tencent_mps {

namespace {

// Either the declared type or the leading bytes are enough, so audio sent under a wrong content
// type is still recognised.
bool looks_like_audio(const std::string& content_type, const std::string& body) {
    if (content_type.starts_with("audio/") || content_type.starts_with("application/octet-stream")) return true;
    for (std::string_view signature : {"ID3", "RIFF", "OggS", "fLaC"})
        if (body.starts_with(signature)) return true;
    // An MPEG audio frame starts with eleven set bits: a full 0xFF, then the top three bits of the
    // next byte. For FF FB, FB & E0 gives E0, so it matches; the size check keeps body[1] in
    // range.
    return body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xFF &&
           (static_cast<unsigned char>(body[1]) & 0xE0) == 0xE0;
}

// ---- Text patterns ------------------------------------------------------------

const pavo_security::detail::Pattern& url_pattern() {
    // Only whitespace, brackets, angle brackets and quotes end a match, so punctuation that
    // follows a link in prose is matched too; strip_trailing_punctuation removes it afterwards.
    static const pavo_security::detail::Pattern p(R"((?i)https?://[^\s\[\]<>'"]+)");
    return p;
}
const pavo_security::detail::Pattern& task_id_pattern() {
    // Group 1 is the id itself. It needs at least eight characters, which keeps short words after
    // "task id:" from being taken as one; the full-width colon is accepted as well.
    static const pavo_security::detail::Pattern p(R"((?i)(?:task[_\s-]?id|TaskId)\s*[:=：]\s*["']?([\w.-]{8,}))");
    return p;
}

// Repeats until a whole pass removes nothing, because marks can be stacked in any order. "a.mp3。）"
// loses "）" in the first pass and "。" in the second, and the third pass ends the loop. The
// full-width marks take several bytes, hence the comparison by suffix instead of by character.
std::string strip_trailing_punctuation(std::string text) {
    static constexpr std::string_view marks[] = {".",  ",",  ";",  ":",  "!",  "?",  ")",
                                                 "，", "。", "；", "：", "！", "？", "）"};
    for (bool again = true; again;) {
        again = false;
        for (std::string_view m : marks) {
            if (text.size() >= m.size() && std::string_view(text).ends_with(m)) {
                text.resize(text.size() - m.size());
                again = true;
            }
        }
    }
    return text;
}

// Works on code points so that whitespace outside ASCII is dropped too. decode_utf8 moves pos past
// the character it read, which is what advances the loop.
std::string without_space(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = pavo_base::decode_utf8(text, pos);
        if (!pavo_base::is_space(cp)) out.append(text.substr(start, pos - start));
    }
    return out;
}

// Accepts the standard and the URL-safe alphabet. It checks characters only: padding, position of
// "=" and length are not examined, so a true result does not promise that the text decodes.
bool is_base64_text(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=' || c == '_' || c == '-'))
            return false;
    return true;
}

// Callers rely on the ";base64," marker being present once this is true: they skip to its position
// plus 8, the marker's length, without checking again.
bool is_audio_data_url(std::string_view text) {
    return text.starts_with("data:audio/") && text.find(";base64,") != std::string_view::npos;
}

// Order is priority: within one object the first key holding an http link wins, so the specific
// audio names come before the plain "url".
constexpr std::string_view link_keys[] = {
    "audio_url", "audioUrl",       "download_url", "downloadUrl", "AudioUrl", "DownloadUrl", "output_url", "outputUrl",
    "OutputUrl", "OutputAudioUrl", "file_url",     "fileUrl",     "FileUrl",  "CosFileUrl",  "url",        "Url"};
// "data" is also a common name for ordinary content, so a match here counts only after the length
// and alphabet checks in extract_audio_result.
constexpr std::string_view base64_keys[] = {"b64_json",    "audio_base64", "audioBase64", "base64",
                                            "data_base64", "dataBase64",   "data"};

// One metadata field: the key it is stored under and the spellings it may arrive in, tried in
// order.
struct AliasRow {
    std::string_view key;
    std::vector<std::string_view> aliases;
};
// Row order matters: extract_audio_result asks for the first three rows when it wants only the
// ids, so request_id, task_id and id must stay in front.
const std::vector<AliasRow>& metadata_aliases() {
    static const std::vector<AliasRow> rows = {
        {"request_id", {"request_id", "requestId", "RequestId"}},
        {"task_id", {"task_id", "taskId", "TaskId"}},
        {"id", {"id"}},
        {"duration", {"duration", "Duration"}},
        {"duration_ms", {"duration_ms", "durationMs", "DurationMs"}},
        {"cost", {"cost", "Cost"}},
        {"total_cost", {"total_cost", "totalCost", "TotalCost"}},
    };
    return rows;
}

// Fills only keys that are still missing, so the first object to supply a value wins and visiting
// order decides between conflicting ones. `rows` must not exceed the size of the alias table.
void fill_metadata(const Dict& object, Dict& metadata, std::size_t rows) {
    for (std::size_t i = 0; i < rows; ++i) {
        const AliasRow& row = metadata_aliases()[i];
        if (metadata.contains(row.key)) continue;
        for (std::string_view alias : row.aliases) {
            if (const Value* v = object.find(alias)) {
                metadata.set(row.key, *v);
                break;
            }
        }
    }
}

// Pre-order: an object comes before the objects nested in it, and siblings keep their order.
// Strings are not opened, so JSON embedded in text is not seen here.
void walk_into(const Value& value, std::vector<Dict>& out) {
    if (const Dict* d = value.if_dict()) {
        out.push_back(*d);
        for (auto [key, member] : *d) walk_into(member, out);
    } else if (const List* l = value.if_list()) {
        for (const auto& item : *l) walk_into(item, out);
    }
}

// The identity of a container node: the address of its first boxed member
// (empty containers hold nothing to find and need none).
const void* node_identity(const Value& value) {
    if (const Dict* d = value.if_dict()) return d->empty() ? nullptr : &(*d->begin()).second;
    if (const List* l = value.if_list()) return l->empty() ? nullptr : &(*l)[0];
    return nullptr;
}

// Lists the places to search first. The payload itself leads, followed by the chat-style choices
// and then the usual top-level containers, so these are examined before the deeper members that
// the search appends to its queue.
std::vector<Value> content_candidates(const Value& payload) {
    std::vector<Value> out{payload};
    if (const Dict* d = payload.if_dict()) {
        // Kept in a named local because the list pointer taken from it on the next line must stay
        // valid throughout the loop.
        const Value choices_value = d->get("choices");
        if (const List* choices = choices_value.if_list()) {
            for (const auto& choice : *choices) {
                const Dict* c = choice.if_dict();
                if (!c) continue;
                const Value message_value = c->get("message");
                if (const Dict* message = message_value.if_dict()) {
                    out.push_back(message->get("content"));
                    out.push_back(message->get("audio"));
                }
                out.push_back(c->get("text"));
            }
        }
        for (std::string_view key : {"data", "output", "result", "audio", "content"}) out.push_back(d->get(key));
    }
    // Drops the entries for absent keys and empty strings, so the search starts from real content
    // only.
    std::erase_if(out, [](const Value& v) { return v.is_null() || (v.is_string() && v.as_string().empty()); });
    return out;
}

// An exchange whose body is kept whole in `received`.
MusicExchange collecting_into(std::string& received) {
    MusicExchange exchange;
    // The sink holds a reference, so `received` must outlive the exchange. Returning true keeps
    // the transfer going.
    exchange.sink = [&received](const char* data, std::size_t n) {
        received.append(data, n);
        return true;
    };
    return exchange;
}

} // namespace

// Leaves exactly one slash at the seam, however many either side has: "base/" and "/audio/speech"
// give "base/audio/speech".
std::string join(std::string_view base_url, std::string_view path) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(base_url) + "/" + std::string(path);
}

// The exchange gets a pointer to `text`, which therefore has to live until the call returns.
GatewayAnswer json_request(const std::string& url, const Dict& body, const Headers& headers, double timeout) {
    const std::string text = pavo_base::to_json(body);
    std::string received;
    MusicExchange exchange = collecting_into(received);
    perform_music_exchange(exchange, url, headers, MusicRequest{"POST", &text}, timeout);
    GatewayAnswer answer;
    answer.status = exchange.status;
    answer.headers = exchange.headers;
    const std::string content_type = content_type_of(exchange.headers);
    // Only a 2xx answer can count as audio. An error body goes to the parser even under an audio
    // content type, so its message is not mistaken for a result.
    if (answer.status >= 200 && answer.status < 300 && !received.empty() && looks_like_audio(content_type, received)) {
        answer.payload = Dict();
        answer.audio_bytes = std::move(received);
        answer.audio_content_type = content_type;
        return answer;
    }
    answer.payload = parse_music_body(received);
    return answer;
}

// Unlike json_request, this parses every body and never fills audio_bytes.
GatewayAnswer json_get(const std::string& url, const Headers& headers, double timeout) {
    std::string received;
    MusicExchange exchange = collecting_into(received);
    perform_music_exchange(exchange, url, headers, MusicRequest{}, timeout);
    GatewayAnswer answer;
    answer.status = exchange.status;
    answer.headers = exchange.headers;
    answer.payload = parse_music_body(received);
    return answer;
}

// Streams the answer into the file as it arrives. The sink reports failure only by returning false
// and noting the reason in a local flag; the flags are turned into exceptions after the exchange,
// once the descriptor has been closed.
std::tuple<long, std::string, std::int64_t> download_audio(const std::string& url, const fs::path& destination,
                                                           double timeout) {
    // The file is opened once an answer that is no error status is there:
    // 4xx and 5xx write nothing into it; any other status outside 2xx is
    // written and then fails the download (the caller removes the file).
    int fd = -1;
    const auto open_destination = [&] {
        // Replaces any existing content; a newly created file is accessible to its owner alone,
        // and the descriptor is not inherited across exec.
        fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) throw fs::filesystem_error("open", destination, std::error_code(errno, std::generic_category()));
    };
    const auto succeeded = [](long status) { return status >= 200 && status < 300; };
    std::int64_t written = 0;
    bool too_large = false;
    int write_error = 0;
    std::exception_ptr open_failure;
    MusicExchange exchange;
    exchange.sink = [&](const char* data, std::size_t n) {
        // Relies on the exchange having set the status before it hands over the first body bytes.
        if (exchange.status >= 400) return false;
        if (fd < 0) {
            try {
                open_destination();
            } catch (...) {
                // Stored and rethrown after the exchange, so the exception does not travel through
                // the transfer code that calls the sink.
                open_failure = std::current_exception();
                return false;
            }
        }
        // Checked before writing, so the file never grows past the limit; a body of exactly
        // MAX_AUDIO_BYTES still passes.
        if (written + static_cast<std::int64_t>(n) > MAX_AUDIO_BYTES) {
            too_large = true;
            return false;
        }
        if (!write_all(fd, data, n, write_error)) return false;
        written += static_cast<std::int64_t>(n);
        return true;
    };
    try {
        perform_music_exchange(
            exchange, url,
            {{"Accept", "audio/*,application/octet-stream,*/*;q=0.8"}, {"User-Agent", "Pavo-Tencent-MPS-Music/1.0"}},
            MusicRequest{}, timeout);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        throw;
    }
    // Comes before the status check so that the real cause is reported. No descriptor needs
    // closing here, since opening is what failed.
    if (open_failure) std::rethrow_exception(open_failure);
    if (!succeeded(exchange.status)) {
        if (fd >= 0) ::close(fd);
        throw TencentMPSMusicError("音频下载失败，HTTP " + std::to_string(exchange.status) + "。");
    }
    // A successful answer without a body never reached the sink. Opening the file now gives fsync
    // a valid descriptor, and the empty result is then rejected by the check on `written`.
    if (fd < 0) open_destination();
    const int synced = ::fsync(fd);
    ::close(fd);
    if (too_large) throw TencentMPSMusicError("生成音频超过 200 MB 安全上限。");
    if (write_error)
        throw fs::filesystem_error("write", destination, std::error_code(write_error, std::generic_category()));
    if (synced != 0) throw fs::filesystem_error("fsync", destination, std::error_code(errno, std::generic_category()));
    if (written == 0) throw TencentMPSMusicError("下载的音频文件为空。");
    return {exchange.status, content_type_of(exchange.headers), written};
}

// A known extension in the path outranks the content type. It is compared in lower case and
// returned that way, so "song.MP3" gives ".mp3".
std::string suffix_from_url(std::string_view url, std::string_view content_type) {
    // The path alone: the host ends at the first "/", "?" or "#"; an address
    // that cannot be split has none, and the content type decides.
    const std::optional<billing_client::UrlParts> parts = billing_client::split_url(url);
    const std::string lowered = parts ? pavo_base::lower(parts->path) : std::string();
    for (std::string_view ext : {".mp3", ".wav", ".m4a", ".aac", ".flac", ".ogg", ".webm"})
        if (std::string_view(lowered).ends_with(ext)) return std::string(ext);
    // Parameters after ";" are cut off first: "audio/OGG;codecs=opus" becomes "audio/ogg" and
    // gives ".ogg". A type missing from the table falls back to ".mp3".
    const std::string type = pavo_base::lower(content_type.substr(0, content_type.find(';')));
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"audio/wav", ".wav"}, {"audio/x-wav", ".wav"}, {"audio/mpeg", ".mp3"}, {"audio/mp4", ".m4a"},
        {"audio/aac", ".aac"}, {"audio/flac", ".flac"}, {"audio/ogg", ".ogg"}};
    for (const auto& [name, ext] : table)
        if (name == type) return std::string(ext);
    return ".mp3";
}

// Returns a masked copy and leaves the input untouched. Strings under harmless keys still pass
// through the text redaction, since a secret can sit inside a message.
Value safe_mapping(const Value& value) {
    if (const Dict* d = value.if_dict()) {
        Dict out;
        for (auto [key, member] : *d) {
            const std::string lowered = pavo_base::lower(key);
            bool secret = false;
            // Matches anywhere in the lowered key, so "Access_Token" is masked, and so is a plain
            // counter such as "total_tokens". The whole member is replaced, nested objects
            // included.
            for (std::string_view word : {"authorization", "api_key", "token", "secret"})
                if (lowered.find(word) != std::string::npos) secret = true;
            out.set(key, secret ? Value("***REDACTED***") : safe_mapping(member));
        }
        return out;
    }
    if (const List* l = value.if_list()) {
        List out;
        for (const auto& item : *l) out.push_back(safe_mapping(item));
        return out;
    }
    if (const std::string* s = value.if_string()) return pavo_security::redact_sensitive_text(*s);
    return value;
}

std::vector<Dict> walk(const Value& value) {
    std::vector<Dict> out;
    walk_into(value, out);
    return out;
}

// Accepts only text that opens an object or array, with or without a Markdown code fence. A bare
// number or word gives nullopt and so stays a plain string for the caller. A missing closing fence
// is tolerated.
std::optional<Value> try_json_string(std::string_view value) {
    std::string_view text = pavo_base::strip(value);
    if (text.empty()) return std::nullopt;
    if (text.starts_with("```")) {
        text.remove_prefix(3);
        // The language tag is optional and matched in any case: from "```JSON" and a line break
        // before "{", the fence, the tag and the break are removed in turn.
        if (text.size() >= 4 && pavo_base::lower(text.substr(0, 4)) == "json") text.remove_prefix(4);
        text = pavo_base::lstrip(text);
        if (text.ends_with("```")) {
            text.remove_suffix(3);
            text = pavo_base::rstrip(text);
        }
    }
    if (!text.starts_with('{') && !text.starts_with('[')) return std::nullopt;
    auto parsed = pavo_base::parse_json(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// The outermost object with a usable value decides, and within one object the key order does. The
// result is stripped and lower-cased so callers can compare plain words; a number such as 2 comes
// back as "2", and a payload without a status gives an empty string.
std::string audio_task_status(const Value& payload) {
    for (const Dict& object : walk(payload)) {
        for (std::string_view key : {"status", "Status", "state", "State", "task_status", "TaskStatus"}) {
            const Value* v = object.find(key);
            if (!v || v->is_null() || (v->is_string() && v->as_string().empty())) continue;
            const std::string text = v->is_string() ? v->as_string() : pavo_base::to_json(*v);
            return pavo_base::lower(pavo_base::strip(text));
        }
    }
    return {};
}

} // namespace tencent_mps

// Returns at the first link or Base64 found. With neither, the result carries metadata alone,
// where a task_id may point to an asynchronous job.
AudioResult extract_audio_result(const Value& payload) {
    using namespace tencent_mps;
    AudioResult result;
    Dict& metadata = result.metadata;
    // Collects the ids from the whole payload beforehand, because the search below may return
    // before it reaches the object that holds them.
    for (const Dict& object : walk(payload)) {
        fill_metadata(object, metadata, 3);
        if (metadata.size() == 3) break;
    }
    // Breadth first: members go to the back of the queue, so audio near the top is preferred over
    // audio deeper down.
    std::deque<Value> queue;
    for (auto& candidate : content_candidates(payload)) queue.push_back(candidate);
    std::unordered_set<const void*> visited;
    while (!queue.empty()) {
        Value node = queue.front();
        queue.pop_front();
        // The candidates repeat parts of the payload, so a container can be queued twice; one
        // already seen is skipped. Strings and other plain values have no identity and are
        // processed each time.
        if (const void* id = node_identity(node)) {
            if (!visited.insert(id).second) continue;
        }
        if (const std::string* s = node.if_string()) {
            if (is_audio_data_url(*s)) {
                // Takes the text after the marker as it stands: "data:audio/mp3;base64,SUQz" gives
                // "SUQz".
                result.base64 = s->substr(s->find(";base64,") + 8);
                return result;
            }
            if (auto parsed = try_json_string(*s)) {
                // Goes to the front so the embedded JSON is searched before the remaining
                // candidates. It must be tried before the link pattern, which would otherwise pick
                // the first address in the raw text, whatever key it belongs to.
                queue.push_front(*parsed);
                continue;
            }
            if (auto match = url_pattern().search(*s)) {
                result.url = strip_trailing_punctuation(s->substr(match->begin(), match->end() - match->begin()));
                return result;
            }
            // The text is only a fallback: an id from a proper field, or from an earlier string,
            // is kept.
            if (!metadata.contains("task_id")) {
                if (auto match = task_id_pattern().search(*s)) {
                    const auto& g = match->group(1);
                    metadata.set("task_id", s->substr(g.begin, g.end - g.begin));
                }
            }
        } else if (const List* l = node.if_list()) {
            for (const auto& item : *l) queue.push_back(item);
        } else if (const Dict* d = node.if_dict()) {
            // Uses all the rows, so durations and costs are picked up here, but only from objects
            // visited before the search ends.
            fill_metadata(*d, metadata, metadata_aliases().size());
            for (std::string_view key : link_keys) {
                const Value* v = d->find(key);
                if (!v || !v->is_string()) continue;
                const std::string& text = v->as_string();
                if (text.starts_with("http://") || text.starts_with("https://")) {
                    result.url = text;
                    return result;
                }
            }
            for (std::string_view key : base64_keys) {
                const Value* v = d->find(key);
                // Short values such as "success" consist of valid Base64 characters too, so only
                // text above 128 code points is considered. A shorter data URL is not lost: it is
                // queued as a member and caught by the string branch.
                if (!v || !v->is_string() || pavo_base::cp_length(v->as_string()) <= 128) continue;
                std::string_view text = v->as_string();
                if (is_audio_data_url(text)) text = text.substr(text.find(";base64,") + 8);
                // Line-wrapped Base64 is joined before the alphabet check, which would reject the
                // line breaks.
                std::string compact = without_space(text);
                if (is_base64_text(compact)) {
                    result.base64 = std::move(compact);
                    return result;
                }
            }
            // Reached only when no key of this object gave a result; every member is queued,
            // whatever its name, so audio under unfamiliar keys can still be found.
            for (auto [key, member] : *d) queue.push_back(member);
        }
    }
    return result;
}

} // namespace pavo_runtime::media::music
