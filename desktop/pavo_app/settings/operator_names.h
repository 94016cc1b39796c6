// The names of the operator that the settings page shows. Both are settings of
// a deployment, kept here as the one place to change them: the pages that send
// the user to the WeChat official account name it (the catalog texts name the
// same account), and the about page names the registered operating company.
#pragma once

#include <string_view>

namespace pavo_app::settings {

// The operator's WeChat official account, named by every page that sends the
// user there.
inline constexpr std::string_view WECHAT_OFFICIAL_ACCOUNT = "Pavo 服务";

// The registered name of the operating company (row "运营主体" of the about page).
inline constexpr std::string_view OPERATING_COMPANY = "Pavo 软件有限公司";

} // namespace pavo_app::settings
