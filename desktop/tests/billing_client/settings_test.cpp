#include "billing_fixture.h"

#include "billing_client/url.h"

using namespace billing_client;
using namespace billing_test;
using testing_support::read_file;
using testing_support::write_file;

namespace {

class Settings : public BillingTest {
protected:
    void SetUp() override {
        BillingTest::SetUp();
        std::filesystem::remove(billing_file());
    }
    std::string file() { return read_file(billing_file()); }
};

} // namespace

TEST_F(Settings, NoFileAnywhereWritesTheThreeDefaultsInOrder) {
    auto s = load_billing_settings();
    EXPECT_EQ(s.keys(), (std::vector<std::string>{"billing_api_url", "payment_api_url", "model_api_url"}));
    EXPECT_EQ(file(), "{\r\n  \"billing_api_url\": \"https://account.pavo-desktop.example\",\r\n"
                      "  \"payment_api_url\": \"https://pay.pavo-desktop.example/api/v1\",\r\n"
                      "  \"model_api_url\": \"https://api.pavo-desktop.example/v1\"\r\n}");
    EXPECT_FALSE(std::filesystem::exists(billing_file().string() + ".tmp"));
}

TEST_F(Settings, RepairsStaleAndLoopbackAddressesKeepingOtherKeysInPlace) {
    write_file(
        billing_file(),
        R"({"billing_api_url": "https://pay.pavo-desktop.example/account/", "自定义": "值", "model_api_url": "HTTP://LOCALHOST:8080/v1/"})");
    auto s = load_billing_settings();
    EXPECT_EQ(
        pavo_base::to_json(Value(s)),
        R"({"billing_api_url": "https://account.pavo-desktop.example", "自定义": "值", "model_api_url": "https://api.pavo-desktop.example/v1", "payment_api_url": "https://pay.pavo-desktop.example/api/v1"})");
    EXPECT_EQ(file(),
              "{\r\n  \"billing_api_url\": \"https://account.pavo-desktop.example\",\r\n  \"自定义\": \"值\",\r\n"
              "  \"model_api_url\": \"https://api.pavo-desktop.example/v1\",\r\n"
              "  \"payment_api_url\": \"https://pay.pavo-desktop.example/api/v1\"\r\n}");
}

TEST_F(Settings, ComparesStaleAddressesAsExactTextAndKeepsValidOnesUntrimmed) {
    struct Case {
        const char* billing;
        const char* want;
    } cases[] = {
        {"https://pay.pavo-desktop.example", "https://account.pavo-desktop.example"},
        {" https://pay.pavo-desktop.example/ ", "https://account.pavo-desktop.example"},
        {"https://PAY.pavo-desktop.example", "https://PAY.pavo-desktop.example"},
        {"https://pay.pavo-desktop.example//", "https://pay.pavo-desktop.example//"},
        {"  https://mine.example.com  ", "  https://mine.example.com  "},
        {"", "https://account.pavo-desktop.example"},
    };
    for (const auto& c : cases) {
        write_file(billing_file(), pavo_base::to_json(Value(Dict{{"billing_api_url", c.billing},
                                                                 {"payment_api_url", "p"},
                                                                 {"model_api_url", "https://m.example.com/v1"}})));
        EXPECT_EQ(load_billing_settings().get("billing_api_url").as_string(), c.want) << c.billing;
    }
}

TEST_F(Settings, ReplacesEveryLoopbackModelAddress) {
    for (const char* model : {"http://[::1]:9000/v1", "http://127.0.0.2/v1", "http://localhost./v1", ""}) {
        write_file(billing_file(), pavo_base::to_json(Value(
                                       Dict{{"billing_api_url", "https://b.example.com"}, {"model_api_url", model}})));
        EXPECT_EQ(load_billing_settings().get("model_api_url").as_string(), DEFAULT_MODEL_API_URL) << model;
    }
    // Written without "//": no host, returned as it is.
    write_file(billing_file(), R"({"billing_api_url": "https://b.example.com", "model_api_url": "localhost:8080/v1"})");
    EXPECT_EQ(load_billing_settings().get("model_api_url").as_string(), "localhost:8080/v1");
}

TEST_F(Settings, AddingOnlyThePaymentDefaultWritesNothing) {
    const std::string stored =
        R"({"billing_api_url": "https://b.example.com", "model_api_url": "https://m.example.com/v1"})";
    write_file(billing_file(), stored);
    EXPECT_EQ(load_billing_settings().get("payment_api_url").as_string(), DEFAULT_PAYMENT_API_URL);
    EXPECT_EQ(file(), stored);
}

TEST_F(Settings, BadContentIsReplacedByTheDefaults) {
    for (const char* content : {"not json", "[1, 2]", "\xEF\xBB\xBF{}"}) {
        write_file(billing_file(), content);
        load_billing_settings();
        EXPECT_NE(file().find("account.pavo-desktop.example"), std::string::npos) << content;
    }
}

TEST_F(Settings, ReadsTheLegacyFileWithoutCopyingItWhenItNeedsNoRepair) {
    const std::string legacy =
        R"({"billing_api_url": "https://old.example.com", "payment_api_url": "x", "model_api_url": "https://m.example.com/v1"})";
    write_file(legacy_billing_file(), legacy);
    EXPECT_EQ(load_billing_settings().get("billing_api_url").as_string(), "https://old.example.com");
    EXPECT_FALSE(std::filesystem::exists(billing_file()));
    EXPECT_EQ(read_file(legacy_billing_file()), legacy);
}

TEST_F(Settings, AFailedRepairWriteStillReturnsTheRepairedAddresses) {
    std::filesystem::create_directories(billing_file().string() + ".tmp"); // the temporary cannot be written
    auto s = load_billing_settings();
    EXPECT_EQ(s.get("billing_api_url").as_string(), DEFAULT_BILLING_API_URL);
    EXPECT_FALSE(std::filesystem::exists(billing_file()));
    EXPECT_THROW(save_billing_settings(s), std::filesystem::filesystem_error);
}
