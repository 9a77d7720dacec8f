#pragma once
// Dates of the "when:" filter: calendar periods at local midnight and durations back from now.
// All functions are pure given their arguments (the zone data is read-only once loaded) and are
// thread-safe; none fails: an unreadable value gives none. Instants are Unix seconds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace tamsel::query {

// A time zone: UTC, a zone of the tz database (which lives for the whole process), or the C
// library's local time zone, for a TZ value that names no zone of the database (a POSIX rule
// such as "CET-1CEST,M3.5.0,M10.5.0/3", or a zone file outside a zoneinfo folder). The last is
// the zone that localtime_r prints in, so dates are read and shown in one zone; it follows TZ as
// it was at the last `system_zone` call. A cheap value; thread-safe to use.
class Zone {
 public:
  Zone() = default;  // UTC
  Zone(std::nullptr_t) {}
  Zone(const date::time_zone* tz) : tz_(tz) {}
  // The C library's local time zone; `name` says what TZ held.
  static Zone c_library(std::string name);

  // The zone of the tz database, or nullptr (UTC or the C library's zone).
  const date::time_zone* tz() const { return tz_; }
  bool is_utc() const { return tz_ == nullptr && !c_library_; }
  // The database name, "UTC", or the TZ text of the C library's zone.
  std::string name() const;
  // Seconds east of UTC in force at `instant` (Unix seconds).
  int64_t offset_at(int64_t instant) const;

  friend bool operator==(const Zone&, const Zone&) = default;

 private:
  const date::time_zone* tz_ = nullptr;
  bool c_library_ = false;
  std::string name_;
};

// The machine's zone: the zone named by the TZ environment variable when it is set (a leading
// ":" and a path up to "zoneinfo/" are ignored; an empty TZ is UTC; a POSIX rule or a path to a
// zone file gives the C library's zone for it), else the zone the system is configured with. A
// zone that cannot be determined or found gives UTC. Calls tzset when TZ needs the C library.
Zone system_zone();

// The zone with this tz database name (e.g. "Europe/Berlin"), or none.
std::optional<Zone> find_zone(std::string_view name);

// A civil date as written: a year, optionally a month, and with a month optionally a day.
struct IsoDate {
  int year = 0;
  std::optional<int> month;
  std::optional<int> day;

  bool operator==(const IsoDate&) const = default;
};

// The bounds of a "when:" value; `end` is the last second that still belongs to the range.
struct When {
  std::optional<int64_t> start;
  std::optional<int64_t> end;

  bool operator==(const When&) const = default;
};

// Reads "2024", "2024-06" or "2024-06-15" with "-", "/" or "." in any mix as separators. The
// year must lie in 1970..2200; month and day are only bounded by 255 here (checked later).
std::optional<IsoDate> parse_iso_date(std::string_view text);

// The instant of the civil date (which must exist) at `seconds_of_day` after its 00:00 in
// `zone`. A local time that falls into a daylight-saving gap is read with the offset before the
// gap (so it moves forward by the gap); one that occurs twice gives the earlier instant.
int64_t local_to_instant(int year, unsigned month, unsigned day, int64_t seconds_of_day, Zone zone);

// 00:00 of the date in `zone`, resolved as in `local_to_instant`; none when the month is outside
// 1..12 or the day outside the month.
std::optional<int64_t> local_midnight(int year, int month, int day, Zone zone);

// The first second of the period written in `text` (a year, a month or a day), or none.
std::optional<int64_t> period_start(std::string_view text, Zone zone);

// The last second of the period written in `text`, or none (also for an invalid date).
std::optional<int64_t> period_end(std::string_view text, Zone zone);

// Reads a "when:" value: "2024", "2024-06", "2024-01..2024-03", "<2w", ">1y6m", "<2024-06",
// ">2024-06-15". Durations count back from `now` to the second (d = 1 day, w = 7 days,
// m = 30 days, y = 365 days, lower case only); instants that would leave the engine's
// nanosecond range are clamped to its first second. Wherever a date may stand, so may a date
// word, in any case, read against the day `now` falls on in `zone`: "today", "yesterday",
// "this-week" and "last-week" (weeks run Monday to Sunday), "this-month", "last-month", a month
// name in English or German ("march", "mar", "märz"; the latest such month that has begun) or
// with a year ("march-2024"), and a weekday name in English or German ("friday", "fri",
// "freitag"; the latest such day, today included). None when the value is unreadable.
std::optional<When> parse_when(std::string_view value, int64_t now, Zone zone);

// The earliest instant whose nanosecond count fits a signed 64-bit integer.
inline constexpr int64_t kEarliestInstant = -9'223'372'036;

}  // namespace tamsel::query
