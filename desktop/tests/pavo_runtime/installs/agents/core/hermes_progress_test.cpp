// The progress lines of the Hermes download gateway and installer stages, and
// the dialog text made of them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pavo_runtime/installs/agents/hermes/hermes_gateway.h"

namespace dm = pavo_runtime::installs::agents;

namespace {

TEST(HermesDownloadProgress, ParsesBothLineForms) {
    using S = dm::hermes::DownloadSample;
    const std::vector<std::pair<std::string, std::optional<S>>> cases{
        {"PAVO_PROGRESS 100 200 50", S{100, 200, 50, -1}},
        {"PAVO_PROGRESS 100 200", std::nullopt},
        {"PAVO_PROGRESS 100 200 50 7", std::nullopt},
        {"PAVO_PROGRESS", std::nullopt},
        {"PAVO_PROGRESS -1 200 50", std::nullopt},
        {"PAVO_PROGRESS 1 200 -5", std::nullopt},
        {"PAVO_PROGRESS 1.5 200 5", std::nullopt},
        {"PAVO_HERMES_DOWNLOAD_PROGRESS|10|-1|5|-1", S{10, -1, 5, -1}},
        {"PAVO_HERMES_DOWNLOAD_PROGRESS|10| +20 |5|3", S{10, 20, 5, 3}},
        {"PAVO_HERMES_DOWNLOAD_PROGRESS|10|20|5", std::nullopt},
        {"PAVO_HERMES_DOWNLOAD_PROGRESS|10|20|5|1|2", std::nullopt},
        {"PAVO_HERMES_DOWNLOAD_PROGRESS|10||5|1", std::nullopt},
        {"PAVO_HERMES_DOWNLOAD_PROGRESS|10|2.0|5|1", std::nullopt},
        {"PAVO_HERMES_DOWNLOAD_PROGRESS|10|+-20|5|1", std::nullopt},
        {"Downloading 10%", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(dm::hermes::parse_hermes_download_progress(line), expected);
    }
}

TEST(HermesDownloadProgress, FormatsTwoLines) {
    const long long mb = 1048576;
    const std::vector<std::pair<dm::hermes::DownloadSample, std::string>> cases{
        {{5 * mb, 10 * mb, mb, -1}, "5.0 MB / 10.0 MB · 50%\n1.0 MB/s · 预计剩余 5 秒"},
        {{5 * mb, 0, mb, -1}, "已下载 5.0 MB\n1.0 MB/s"},
        {{12 * mb, 10 * mb, mb, -1}, "12.0 MB / 10.0 MB · 100%\n1.0 MB/s"},
        {{1, 8, 0, 0}, "0.0 MB / 0.0 MB · 12%\n0.0 MB/s · 预计剩余 0 秒"},
        {{27, 200, 0, -1}, "0.0 MB / 0.0 MB · 14%\n0.0 MB/s"},
    };
    for (const auto& [sample, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(dm::hermes::format_hermes_download_progress(sample), text);
    }
}

} // namespace
