// The short names the provider service tests write their cases in.
#pragma once

#include "core/multi_app_config.h"
#include "core/provider.h"
#include "services/provider/live.h"
#include "testing/temp_env.h"

namespace sp = brindle::services::provider;
using brindle::core::AppType;
using brindle::core::MultiAppConfig;
using brindle::core::Provider;
using testing_support::read_file;
using testing_support::write_file;
