// The replies of the official quota services as the quota command reads them
// (ChatGPT's and Anthropic's usage, Gemini's loadCodeAssist and
// retrieveUserQuota; the first byte picks the reply, the next two its HTTP
// status): any reply gives a quota that either succeeded with its tiers or
// failed with a message, whose JSON (what `--json` prints) writes back to text
// that reads, and whose figures print.
#include "fuzz.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/subscription/format.h"
#include "services/subscription/official.h"

namespace sub = brindle::services::subscription;

namespace {

void check(const sub::SubscriptionQuota& q) {
    FUZZ_CHECK(q.success != q.error.has_value(), "a quota is either a success or an error");
    // A tier is named as the reply names it (an empty key stays empty).
    for (const auto& t : q.tiers) (void)sub::format_quota_number(t.utilization);
    if (q.extra_usage)
        for (const auto& v : {q.extra_usage->monthly_limit, q.extra_usage->used_credits, q.extra_usage->utilization})
            if (v) (void)sub::format_quota_number(*v);
    const std::string text = brindle::json::to_string(sub::to_json(q));
    FUZZ_CHECK(brindle::json::parse(text).has_value(), text);
}

} // namespace

FUZZ_TARGET(quota_replies) {
    if (data.size() < 3) return;
    const auto pick = static_cast<unsigned char>(data[0]) % 4;
    const std::uint16_t status = static_cast<std::uint16_t>(
        (static_cast<unsigned char>(data[1]) | static_cast<unsigned char>(data[2]) << 8) % 600);
    // Most replies the services give are 200: the status bytes 0 stand for it.
    const std::uint16_t shown = status == 0 ? 200 : status;
    const std::string body(data.substr(3));
    switch (pick) {
        case 0: check(sub::read_chatgpt_usage_reply(shown, body, "codex", "Authentication failed")); break;
        case 1: check(sub::read_claude_usage_reply(shown, body)); break;
        case 2:
            if (auto loaded = sub::read_gemini_load_reply(shown, body); !loaded) check(loaded.error());
            break;
        default: {
            const auto q = sub::read_gemini_quota_reply(shown, body);
            check(q);
            for (const auto& t : q.tiers)
                FUZZ_CHECK(t.utilization >= 0 && t.utilization <= 100, std::to_string(t.utilization));
        }
    }
}
