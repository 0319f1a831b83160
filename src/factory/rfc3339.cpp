/*
 * Formats a nanosecond UTC time point as RFC 3339 text. The time is split at its day boundary into
 * a calendar date and a time of day, and the whole seconds are printed first. A fraction follows,
 * trimmed to 3, 6 or 9 digits, and then a fixed "+00:00" offset.
 */
#include "factory/rfc3339.hpp"

#include <cstdio>

namespace vaxel::factory {

// Hand-written: no formatter at hand picks between 3, 6 and 9 fraction digits
// or writes "+00:00" in place of "Z".
std::string rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> time) {
  using namespace std::chrono;
  // floor rounds toward earlier days, so for times before 1970 the time of day stays non-negative.
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss<nanoseconds> clock(time - day);

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                        static_cast<int>(clock.seconds().count()));
  const long long ns = clock.subseconds().count();
  if (ns != 0) {
    // For example, 1'500'000 ns is not a whole millisecond but is a whole microsecond, so it
    // prints ".001500".
    if (ns % 1'000'000 == 0) {
      n += std::snprintf(buf + n, sizeof buf - n, ".%03lld", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      n += std::snprintf(buf + n, sizeof buf - n, ".%06lld", ns / 1'000);
    } else {
      n += std::snprintf(buf + n, sizeof buf - n, ".%09lld", ns);
    }
  }
  std::string out(buf, static_cast<std::size_t>(n));
  out += "+00:00";
  return out;
}

}  // namespace vaxel::factory
