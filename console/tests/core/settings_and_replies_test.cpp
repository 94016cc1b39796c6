// Settings, proxy, sign-in, quota, stream-chunk, sync and update records.
#include <gtest/gtest.h>

#include "console/tests/core/record_outcome.h"
#include "core/records.h"
#include "json/reader.h"

namespace brindle::core {
namespace {

// The mode of visibleAppsSettings has two defaults, and which one applies depends on what is
// absent. With the whole key left out, as in `{}`, the mode reads as manual; with the key present
// but empty, and in AppSettings::defaults(), it is auto. Giving both cases the same default would
// break one half of this test.
TEST(AppSettingsRecord, EmptyObjectAndDeviceDefaultsDiffer) {
    auto empty = json::from_text<AppSettings>("{}");
    ASSERT_TRUE(empty);
    // The full text pins the key order as well as the values. Optional settings that were not
    // given, such as language, backupRetainCount or webdavSync, are left out of the output instead
    // of being written as null.
    EXPECT_EQ(
        json::to_text(*empty),
        R"({"showInTray":true,"minimizeToTrayOnClose":true,"enableClaudePluginIntegration":false,)"
        R"("skipClaudeOnboarding":false,"visibleApps":{"claude":true,"codex":true,"gemini":false,"opencode":true,)"
        R"("hermes":true,"openclaw":true},"visibleAppsSettings":{"mode":"manual","autoPromptDecided":true,)"
        R"("manualHiddenInstalledNotices":{},"lastDetectedInstalled":{}},"launchOnStartup":false,)"
        R"("preserveCodexOfficialAuthOnSwitch":false,"unifyCodexSessionHistory":false,"skillSyncMethod":"auto"})");
    // A record can also be read from a JSON array, by position. An absent element takes the same
    // default as an absent key, so `[]` equals `{}`, and in `[false]` further down the one element
    // lands in the first field, showInTray.
    EXPECT_EQ(*json::from_text<AppSettings>("[]"), *empty);
    EXPECT_EQ(AppSettings::defaults().visible_apps_settings.mode, VisibleAppsMode::Auto);
    auto explicit_settings = json::from_text<AppSettings>(R"({"visibleAppsSettings":{}})");
    EXPECT_EQ(explicit_settings->visible_apps_settings.mode, VisibleAppsMode::Auto);
    EXPECT_FALSE(json::from_text<AppSettings>("[false]")->show_in_tray);
}

TEST(AppSettingsRecord, FieldRulesAndMessages) {
    // The column in each message is the last character read when the error was found. In
    // `{"showInTray":null}` the null ends at column 18. A repeated key is refused at the end of
    // the second key (column 27 for language), before its value is read, and an absent required
    // field at the closing brace of its own object. 4294967296 is 2^32, one more than a u32 can
    // hold.
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {R"({"showInTray":null})", "invalid type: null, expected a boolean at line 1 column 18"},
        {R"({"backupRetainCount":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
        {R"({"skillSyncMethod":"Auto"})",
         "unknown variant `Auto`, expected one of `auto`, `symlink`, `copy` at line 1 column 25"},
        {R"({"language":"en","language":"en"})", "duplicate field `language` at line 1 column 27"},
        {R"({"customEndpointsClaude":null})", "invalid type: null, expected a map at line 1 column 29"},
        {R"({"visibleApps":null})", "invalid type: null, expected struct VisibleApps at line 1 column 19"},
        {R"({"localMigrations":{"codexProviderTemplateV1":{"completedAt":"t","migratedProviderIds":null}}})",
         "invalid type: null, expected a sequence at line 1 column 91"},
        {R"({"localMigrations":{"codexOfficialHistoryUnifyV1":{"completedAt":"t"}}})",
         "missing field `targetProviderId` at line 1 column 69"},
        {R"({"localMigrations":{"codexThirdPartyHistoryProviderBucketV1":{"completedAt":"t","targetProviderId":"p","migratedStateRows":-1}}})",
         "invalid value: integer `-1`, expected usize at line 1 column 125"},
        {R"({"webdavSync":{"status":null}})",
         "invalid type: null, expected struct WebDavSyncStatus at line 1 column 28"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<AppSettings>(c.text), c.result) << c.text;
    // Null is not treated alike by all fields: commonConfigConfirmed takes it as unset and drops
    // it on writing, while showInTray, visibleApps and others in the table above refuse it. An
    // empty localMigrations object is still written back, so present but empty stays distinct from
    // absent.
    auto with_security =
        json::from_text<AppSettings>(R"({"security":{"auth":{}},"localMigrations":{},"commonConfigConfirmed":null})");
    ASSERT_TRUE(with_security);
    std::string text = json::to_text(*with_security);
    EXPECT_NE(text.find(R"("security":{"auth":{}})"), std::string::npos);
    EXPECT_NE(text.find(R"("localMigrations":{})"), std::string::npos);
    EXPECT_EQ(text.find("commonConfigConfirmed"), std::string::npos);
}

TEST(AppSettingsRecord, WebDavSettingsDefaultsAndMarkers) {
    EXPECT_EQ(
        outcome<WebDavSyncSettings>("{}"),
        R"({"enabled":false,"baseUrl":"","remoteRoot":"brindle-sync","profile":"default","username":"","password":"","autoSync":false,"status":{}})");
    EXPECT_EQ(json::from_text<WebDavSyncSettings>(R"([true,"https://dav"])")->base_url, "https://dav");
    EXPECT_EQ(
        outcome<CodexThirdPartyHistoryProviderBucketMigration>(R"({"completedAt":"t","targetProviderId":"p"})"),
        R"({"completedAt":"t","targetProviderId":"p","migratedJsonlFiles":0,"migratedStateRows":0,"scannedHistoryFiles":false})");
    // One element was read and the second, targetProviderId, has no default, so the length
    // reported is 1. The counters in the case above do have defaults and may be left out.
    EXPECT_EQ(
        outcome<CodexOfficialHistoryUnifyMigration>(R"(["t"])"),
        "invalid length 1, expected struct CodexOfficialHistoryUnifyMigration with 5 elements at line 1 column 5");
}

TEST(ProxyRecords, StatusWritesNineteenKeysAndShortestFloat) {
    ProxyStatus status;
    status.running = true;
    status.address = "127.0.0.1";
    status.port = 15721;
    status.total_requests = 3;
    status.success_requests = 2;
    // Two of three requests give 66.66667, the shortest digits that read back as the same
    // single-precision number. Writing it with double precision would print a longer tail and
    // change the expected text.
    status.success_rate = ProxyStatus::rate(2, 3);
    std::string text = json::to_text(status);
    EXPECT_EQ(
        text,
        R"({"running":true,"address":"127.0.0.1","port":15721,"active_connections":0,"total_requests":3,)"
        R"("estimated_input_tokens_total":0,"estimated_output_tokens_total":0,"success_requests":2,"failed_requests":0,)"
        R"("success_rate":66.66667,"uptime_seconds":0,"current_provider":null,"current_provider_id":null,)"
        R"("last_request_at":null,"last_error":null,"failover_count":0,"managed_session_token":null,)"
        R"("active_targets":[],"active_workers":[]})");
    // Reading the text back must give an equal record, so every key written, the null ones
    // included, has to be one the reader accepts.
    EXPECT_EQ(*json::from_text<ProxyStatus>(text), status);
    EXPECT_EQ(outcome<ProxyStatus>("{}"), "missing field `running` at line 1 column 2");
    // The length in the message is the position where reading failed, not the number of elements
    // given. Five are given, the two estimated token totals at positions six and seven fall back
    // to defaults, and success_requests at position eight is required, so the message says 7.
    EXPECT_EQ(outcome<ProxyStatus>(R"([true,"a",1,0,0])"),
              "invalid length 7, expected struct ProxyStatus with 19 elements at line 1 column 16");
    // A whole float keeps its fraction, 100.0 and not 100, so the type of the key does not change
    // with its value.
    status.success_rate = 100;
    EXPECT_NE(json::to_text(status).find(R"("success_rate":100.0,)"), std::string::npos);
}

// from_stored takes two shapes, one bare session or a set under `workers`, and returns a set for
// both. A bare session becomes a set with one worker, whose absent kind reads as foreground. Text
// that is no JSON gives an empty set and no error, so callers cannot tell it from nothing stored.
TEST(ProxyRecords, StoredSessionsAndPreferences) {
    auto one =
        PersistedProxyRuntimeSessions::from_stored(R"({"pid":1,"address":"127.0.0.1","port":15721,"started_at":"x"})");
    ASSERT_EQ(one.workers.size(), 1u);
    EXPECT_EQ(
        json::to_text(one.workers.begin()->second),
        R"({"pid":1,"address":"127.0.0.1","port":15721,"started_at":"x","kind":"foreground","session_token":null,"app_type":null})");
    auto set = PersistedProxyRuntimeSessions::from_stored(
        R"({"workers":{"codex":{"pid":2,"address":"a","port":1,"started_at":"y","kind":"managed_external"}}})");
    EXPECT_EQ(set.workers.find("codex")->kind, ProxyRuntimeKind::ManagedExternal);
    EXPECT_TRUE(PersistedProxyRuntimeSessions::from_stored("garbage").workers.empty());
    EXPECT_EQ(outcome<PersistedProxyRuntimeSession>(
                  R"({"pid":1,"address":"a","port":1,"started_at":"x","kind":"background"})"),
              "unknown variant `background`, expected `foreground` or `managed_external` at line 1 column 68");
    // Apps are written in name order, so claude comes before gemini although it was read second,
    // and an app with no preferences keeps its empty object.
    EXPECT_EQ(outcome<ProxyPreferences>(R"({"apps":{"gemini":{},"claude":{"preferredPort":15722}}})"),
              R"({"apps":{"claude":{"preferredPort":15722},"gemini":{}}})");
    EXPECT_EQ(outcome<OptimizerConfig>("[true]"),
              R"({"enabled":true,"thinkingOptimizer":true,"cacheInjection":true,"cacheTtl":"1h"})");
    EXPECT_EQ(outcome<StreamCheckConfig>("{}"), "missing field `timeoutSecs` at line 1 column 2");
    EXPECT_EQ(outcome<PricingEditPayload>(R"(["a","b","c","d","e"])"),
              "invalid length 5, expected struct PricingEditPayload with 6 elements at line 1 column 21");
}

TEST(SignInRecords, StoresAndReplies) {
    EXPECT_EQ(json::to_pretty_text(*json::from_text<CopilotAuthStore>("{}")),
              "{\n  \"version\": 0,\n  \"accounts\": {}\n}");
    // An optional field may be absent from an object, yet its position in an array has to be
    // filled unless it has a default. That is why `{}` is accepted above while `[]` fails after
    // the first two fields, which do have defaults. CodexOAuthStore has no such position and takes
    // both forms.
    EXPECT_EQ(outcome<CopilotAuthStore>("[]"),
              "invalid length 2, expected struct CopilotAuthStore with 5 elements at line 1 column 2");
    EXPECT_EQ(outcome<CodexOAuthStore>("[]"), R"({"version":0,"accounts":{}})");
    EXPECT_EQ(outcome<GitHubUser>(R"({"login":"u","id":1})"), R"({"login":"u","id":1,"avatar_url":null})");
    EXPECT_EQ(
        outcome<GitHubAccountData>(R"({"github_token":"t","user":{"login":"u","id":1},"authenticated_at":-1})"),
        R"({"github_token":"t","user":{"login":"u","id":1,"avatar_url":null},"authenticated_at":-1,"github_domain":"github.com"})");
    EXPECT_EQ(outcome<CodexAccountData>(R"(["a"])"),
              "invalid length 2, expected struct CodexAccountData with 4 elements at line 1 column 5");
    // The interval given as the text "5" is accepted; the error comes from the next field,
    // expires_in, which must not be negative. Compare authenticated_at above, where -1 is a valid
    // value.
    EXPECT_EQ(outcome<DeviceCodeResponse>(R"({"device_auth_id":"d","user_code":"u","interval":"5","expires_in":-1})"),
              "invalid value: integer `-1`, expected u64 at line 1 column 68");
    // An empty auth object still counts as present, an organization without fields still counts as
    // one entry, and the unknown key iss is skipped.
    auto claims =
        json::from_text<IdTokenClaims>(R"({"https://api.openai.com/auth":{},"organizations":[{}],"iss":"x"})");
    ASSERT_TRUE(claims);
    EXPECT_TRUE(claims->openai_auth.has_value());
    EXPECT_EQ(claims->organizations.size(), 1u);
    EXPECT_EQ(outcome<CopilotModelsResponse>(R"({"data":[{"id":"a","name":"b","model_picker_enabled":true}]})"),
              "missing field `vendor` at line 1 column 58");
}

// Each credential field answers to several spellings, and the unknown key scope is dropped, so
// both texts give equal records. Two spellings of one field in the same object count as a
// duplicate, and the message names the field's main spelling, expiry_date, whichever ones were
// used.
TEST(QuotaRecords, AliasesAndRequiredChains) {
    auto snake = json::from_text<GeminiOAuthCredsFile>(R"({"access_token":"a","expiry_date":5,"scope":"s"})");
    auto camel = json::from_text<GeminiOAuthCredsFile>(R"({"accessToken":"a","expiresAt":5})");
    ASSERT_TRUE(snake && camel);
    EXPECT_EQ(*snake, *camel);
    EXPECT_EQ(outcome<GeminiOAuthCredsFile>(R"({"expiryDate":1,"expiresAt":2})"),
              "duplicate field `expiry_date` at line 1 column 27");
    EXPECT_EQ(
        outcome<CopilotUsageResponse>(
            R"({"copilot_plan":"p","quota_reset_date":"d","quota_snapshots":{"chat":{"entitlement":1,"remaining":1,"percent_remaining":1,"unlimited":false},"completions":{"entitlement":1,"remaining":1,"percent_remaining":1,"unlimited":false}}})"),
        "missing field `premium_interactions` at line 1 column 227");
    // An integer field refuses a number written with a fraction even when it is whole: 120.0 is
    // not taken as 120.
    EXPECT_EQ(outcome<QuotaDetail>(R"({"entitlement":300,"remaining":120.0,"percent_remaining":40,"unlimited":false})"),
              "invalid type: floating point `120.0`, expected i64 at line 1 column 36");
    EXPECT_EQ(outcome<CodexUsageResponse>("[]"),
              "invalid length 0, expected struct CodexUsageResponse with 1 element at line 1 column 2");
    EXPECT_EQ(outcome<GeminiQuotaResponse>(R"({"buckets":null})"), "{}");
}

// The chunk carries keys the record does not know, such as object and created, and a null
// finish_reason; neither stops the read. The text under reasoning_content arrives in the field
// reasoning, which is the same alias that makes the two keys together a duplicate further down.
TEST(StreamChunkRecord, ReadsChunksAsTheProxySeesThem) {
    auto chunk = json::from_text<OpenAIStreamChunk>(
        R"({"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"role":"assistant","reasoning_content":"hm"},"finish_reason":null}]})");
    ASSERT_TRUE(chunk) << chunk.error().to_string();
    EXPECT_EQ(chunk->choices[0].delta.reasoning, "hm");
    EXPECT_EQ(outcome<OpenAIStreamChunk>(R"({"id":"c","choices":[]})"), "missing field `model` at line 1 column 23");
    EXPECT_EQ(outcome<Delta>(R"({"reasoning":"a","reasoning_content":"b"})"),
              "duplicate field `reasoning` at line 1 column 36");
    EXPECT_EQ(outcome<Usage>(R"({"prompt_tokens":null})"), "invalid type: null, expected u32 at line 1 column 21");
    EXPECT_EQ(outcome<DeltaToolCall>(R"({"index":0.5})"),
              "invalid type: floating point `0.5`, expected usize at line 1 column 12");
    EXPECT_EQ(outcome<OpenAIStreamChunk>(R"(["c","m"])"),
              "invalid length 2, expected struct OpenAIStreamChunk with 4 elements at line 1 column 9");
}

// Artifacts are written in name order, db.sql before skills.zip, whatever order they were read in,
// so equal manifests give equal text.
TEST(SyncAndUpdateRecords, ManifestSortsArtifacts) {
    EXPECT_EQ(
        outcome<SyncManifest>(
            R"({"format":"brindle-webdav-sync","version":2,"deviceName":"d","createdAt":"t","artifacts":{"skills.zip":{"sha256":"b","size":2},"db.sql":{"sha256":"a","size":1}},"snapshotId":"s"})"),
        R"({"format":"brindle-webdav-sync","version":2,"deviceName":"d","createdAt":"t","artifacts":{"db.sql":{"sha256":"a","size":1},"skills.zip":{"sha256":"b","size":2}},"snapshotId":"s"})");
    EXPECT_EQ(outcome<SyncManifest>(R"(["f",2])"),
              "invalid length 3, expected struct SyncManifest with 7 elements at line 1 column 7");
    // This older layout names its artifact dbSql. A key spelled db.sql is skipped as unknown, so
    // the error is the absent field and not a wrong key.
    EXPECT_EQ(
        outcome<V1Manifest>(
            R"({"format":"f","version":1,"updatedAt":"u","updatedBy":"b","artifacts":{"db.sql":{},"skills.zip":{}}})"),
        "missing field `dbSql` at line 1 column 99");
    // Unknown keys are skipped with their whole nested value, and absent assets read as an empty
    // list. Absent is not the same as null: platforms in the next case refuses null.
    EXPECT_EQ(outcome<ReleaseInfo>(R"({"tag_name":"v1","author":{"x":[1]}})"), R"({"tag_name":"v1","assets":[]})");
    EXPECT_EQ(outcome<UpdateManifest>(R"({"version":"1","platforms":null})"),
              "invalid type: null, expected a map at line 1 column 31");
    EXPECT_EQ(outcome<UpdateManifest>(R"({"version":5})"),
              "invalid type: integer `5`, expected a string at line 1 column 12");
}

} // namespace
} // namespace brindle::core
