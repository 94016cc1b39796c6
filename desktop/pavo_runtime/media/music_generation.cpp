/*
 * Recognises prompts that ask for music and runs one generation at a time through a cached
 * provider. generate claims the flag, gets the provider for the model, settles the output format,
 * subscribes the caller's callback and forwards the request. abort takes the same provider under
 * slot_, so it can stop a call running on another thread.
 */
#include "pavo_runtime/media/music_generation.h"

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/media_preferences.h"
#include "pavo_security/redaction.h"

namespace pavo_runtime::media::music_generation {

namespace music = pavo_runtime::media::music;

namespace {

// Entries must be lower case and without spaces, since the prompt is reduced to that form first:
// "Compose Music" matches "composemusic", but "compose some music" does not.
constexpr std::string_view explicit_actions[] = {
    "生成音乐", "生成一段音乐", "生成配乐", "制作音乐",   "创作音乐", "写一首歌",     "生成歌曲",
    "制作歌曲", "生成背景音乐", "生成bgm",  "做一段配乐", "谱一首",   "composemusic", "generatemusic"};
// A noun counts only together with one of the actions below: "来一首纯音乐" has both, while "我喜欢这首歌曲"
// has only the noun.
constexpr std::string_view music_nouns[] = {"音乐", "歌曲", "配乐", "bgm", "伴奏", "纯音乐", "主题曲"};
constexpr std::string_view actions[] = {"生成", "制作", "创作", "做一", "写一", "谱一", "来一"};

template <class Words>
bool any_in(const std::string& text, const Words& list) {
    for (std::string_view word : list)
        if (text.find(word) != std::string::npos) return true;
    return false;
}

} // namespace

bool detect_music_intent(std::string_view prompt) {
    const std::string lowered = pavo_base::lower(prompt);
    std::string text;
    std::size_t pos = 0;
    while (pos < lowered.size()) {
        const std::size_t start = pos;
        // Decoding moves pos past one character, so start to pos covers exactly its bytes and
        // multi-byte characters are copied whole.
        const char32_t cp = pavo_base::decode_utf8(lowered, pos);
        if (!pavo_base::is_space(cp)) text.append(lowered, start, pos - start);
    }
    if (text.empty()) return false;
    if (any_in(text, explicit_actions)) return true;
    return any_in(text, music_nouns) && any_in(text, actions);
}

std::string user_music_format(pavo_state::StateRef app_state) {
    const media::preferences::ParameterChoice choice =
        media::preferences::selected_media_parameters(app_state, "music");
    const auto format = choice.find("output_format");
    return format != choice.end() ? format->second : std::string();
}

MusicGenerationRuntime::MusicGenerationRuntime(std::shared_ptr<music::TencentMPSMusicProvider> provider,
                                               ProviderFactory factory)
    : factory_(std::move(factory)), provider_(std::move(provider)) {
    if (!factory_)
        factory_ = [](const music::TencentMPSMusicConfig& config) {
            return std::make_shared<music::TencentMPSMusicProvider>(config);
        };
}

std::shared_ptr<music::TencentMPSMusicProvider> MusicGenerationRuntime::provider() const {
    // The copy made under the lock keeps the provider alive for the caller even if provider_for
    // replaces it right afterwards.
    std::lock_guard lock(slot_);
    return provider_;
}

std::shared_ptr<music::TencentMPSMusicProvider> MusicGenerationRuntime::provider_for(const std::string& model) {
    std::lock_guard lock(slot_);
    // Only the latest provider is kept, so switching from model A to B and back builds a new one
    // each time. A built one gets default settings apart from the model.
    if (!provider_ || provider_->config.model != model) {
        music::TencentMPSMusicConfig config;
        config.model = model;
        provider_ = factory_(config);
    }
    return provider_;
}

music::MusicGenerationResult MusicGenerationRuntime::generate(const std::string& prompt,
                                                              const music::MusicEventCallback& emit,
                                                              const MusicOptions& options) {
    // Replacing the provider of a call in flight would orphan its subscription
    // and its stop signal, so a second call is refused before anything changes.
    bool expected = false;
    // The strong form is needed, as the weak one may fail spuriously and refuse a call while
    // nothing is running.
    if (!generating_.compare_exchange_strong(expected, true)) throw pavo_base::RuntimeError("已有音乐请求正在执行。");
    // Frees the flag on every way out, exceptions included. It is declared after the claim, so a
    // refused call cannot clear the flag of the running one.
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{generating_};

    const auto provider = provider_for(options.model);
    // The call's own format wins, then the user's option, then the stored choice; " WAV " becomes
    // "wav".
    std::string format = pavo_base::lower(pavo_base::strip(options.output_format));
    if (format.empty()) format = pavo_base::lower(pavo_base::strip(options.user_output_format));
    if (format.empty()) format = user_music_format({});
    std::vector<std::string> allowed;
    if (const auto* listed = media::preferences::media_parameter_values("music", options.model, "output_format"))
        allowed.assign(listed->begin(), listed->end());
    // A model without listed formats accepts mp3 alone, so "wav" is then refused with "choose one
    // of: mp3".
    if (allowed.empty()) allowed.emplace_back("mp3");
    if (std::find(allowed.begin(), allowed.end(), format) == allowed.end()) {
        std::string joined;
        for (const auto& a : allowed) joined += (joined.empty() ? "" : ", ") + a;
        // Thrown outside the try block below, so the caller sees an ArgumentError, and before
        // subscribing, so no event is sent for it.
        throw pavo_base::ArgumentError("music output format is not supported by " + options.model +
                                       "; choose one of: " + joined);
    }
    music::Unsubscribe unsubscribe = provider->subscribe_events(emit);
    // Destroyed before `done`, so the callback is already unsubscribed when the next call can be
    // admitted.
    struct Unsubscribed {
        music::Unsubscribe& off;
        ~Unsubscribed() { off(); }
    } unsubscribed{unsubscribe};
    try {
        music::MusicGenerationRequest request;
        request.prompt = prompt;
        request.model = options.model;
        request.is_instrumental = options.is_instrumental;
        request.duration_seconds = options.duration_seconds;
        request.style = options.style;
        request.lyrics = options.lyrics;
        if (options.title.empty()) {
            // A model without a display name gives an empty label, and the generic title takes its
            // place.
            const std::string_view label = music::tencent_music_display_name(options.model);
            request.title = label.empty() ? std::string("AI 生成音乐") : std::string(label);
        } else {
            request.title = options.title;
        }
        request.output_format = format;
        return provider->generate_music(request);
    } catch (const std::exception& e) {
        // Any std::exception, a cancellation included, reaches the caller as a RuntimeError with
        // redacted text; its original type is lost.
        throw pavo_base::RuntimeError(pavo_security::redact_sensitive_text(e));
    }
}

bool MusicGenerationRuntime::abort() {
    // Works on its own reference and leaves generating_ alone; the running generate clears that
    // flag when it ends. Without a provider there is nothing to stop and the answer is false.
    const auto p = provider();
    return p ? p->cancel_request() : false;
}

} // namespace pavo_runtime::media::music_generation
