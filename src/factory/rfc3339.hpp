// The RFC 3339 UTC time stamp of a manifest's `generated_at`.
#pragma once

#include <chrono>
#include <string>

namespace vaxel::factory {

// "YYYY-MM-DDTHH:MM:SS", a fraction only when the sub-second part is not
// zero (3, 6 or 9 digits, the fewest that hold it exactly), then "+00:00".
std::string rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> time);

}  // namespace vaxel::factory
