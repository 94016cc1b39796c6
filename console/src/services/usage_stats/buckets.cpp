#include <cstdio>
#include <limits>

#include "services/usage_stats/usage_stats.h"

namespace brindle::services::usage_stats {

void push_empty_day_buckets(std::chrono::year_month_day first, std::int64_t first_offset, std::int64_t end_offset,
                            std::vector<DayBucket>& buckets) {
    using namespace std::chrono;
    for (std::int64_t offset = first_offset; offset < end_offset; ++offset) {
        year_month_day day = first;
        if (offset >= std::numeric_limits<std::int32_t>::min() && offset <= std::numeric_limits<std::int32_t>::max()) {
            year_month_day shifted{sys_days(first) + days(offset)};
            // Outside the calendar's range the bucket keeps the first date.
            if (shifted.ok() && shifted.year() >= year(-9999) && shifted.year() <= year(9999)) day = shifted;
        }
        char key[32], label[16];
        std::snprintf(key, sizeof key, "%04d-%02u-%02u", static_cast<int>(day.year()),
                      static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
        std::snprintf(label, sizeof label, "%02u/%02u", static_cast<unsigned>(day.month()),
                      static_cast<unsigned>(day.day()));
        DayBucket bucket;
        bucket.key = key;
        bucket.label = label;
        buckets.push_back(std::move(bucket));
    }
}

} // namespace brindle::services::usage_stats
