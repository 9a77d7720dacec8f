#include "tm/index/when.h"

#include <date/tz.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <exception>
#include <regex>
#include <string>
#include <utility>

#include "query_text.h"
#include "tm/engine/analysis.h"

namespace tamsel::query {
namespace {

constexpr int kMinYear = 1970;
constexpr int kMaxYear = 2200;
constexpr int kMaxPart = 255;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of ASCII digits as a number no larger than `max`; leading zeros are allowed.
std::optional<int> small_number(std::string_view digits, int max) {
  if (digits.empty()) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

unsigned days_in_month(int year, unsigned month) {
  return static_cast<unsigned>((date::year{year} / date::month{month} / date::last).day());
}

bool valid_date(int year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 &&
         static_cast<unsigned>(day) <= days_in_month(year, static_cast<unsigned>(month));
}

// Sums pairs of a number and a unit letter ("2w", "1y6m"); none when the text is anything else
// or the sum overflows.
std::optional<int64_t> duration_seconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t total = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t digits = i;
    while (digits < text.size() && is_digit(text[digits])) ++digits;
    if (digits == i || digits == text.size()) return std::nullopt;
    int64_t unit = 0;
    switch (text[digits]) {
      case 'd':
        unit = 86'400;
        break;
      case 'w':
        unit = 604'800;
        break;
      case 'm':
        unit = 2'592'000;
        break;
      case 'y':
        unit = 31'536'000;
        break;
      default:
        return std::nullopt;
    }
    int64_t number = 0;
    for (size_t k = i; k < digits; ++k) {
      if (__builtin_mul_overflow(number, int64_t{10}, &number) ||
          __builtin_add_overflow(number, int64_t{text[k] - '0'}, &number)) {
        return std::nullopt;
      }
    }
    int64_t seconds = 0;
    if (__builtin_mul_overflow(number, unit, &seconds) ||
        __builtin_add_overflow(total, seconds, &total)) {
      return std::nullopt;
    }
    i = digits + 1;
  }
  return total;
}

int64_t clamp_to_engine(int64_t instant) {
  return instant < kEarliestInstant ? kEarliestInstant : instant;
}

// Whether the C library can make a zone of a TZ value that is no name of the tz database: a
// zone file at that absolute path, or a POSIX rule. Anything else is UTC to the C library, as here.
bool c_library_reads(std::string_view tz) {
  struct stat st {};
  // The C library reads a relative name below its zoneinfo folder only, as find_zone does.
  if (tz.starts_with('/') && ::stat(std::string(tz).c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return true;
  // POSIX: std offset [dst [offset] [,start[/time],end[/time]]], names of three or more letters
  // or <quoted>, dates as Jn, n or Mm.w.d.
  static const std::regex rule(
      R"((<[A-Za-z0-9+-]{3,}>|[A-Za-z]{3,})[+-]?\d{1,2}(:\d{1,2}){0,2})"
      R"(((<[A-Za-z0-9+-]{3,}>|[A-Za-z]{3,})([+-]?\d{1,2}(:\d{1,2}){0,2})?)"
      R"(((,(J\d{1,3}|\d{1,3}|M\d{1,2}\.\d\.\d)(/[+-]?\d{1,3}(:\d{1,2}){0,2})?){2})?)?)");
  return std::regex_match(tz.begin(), tz.end(), rule);
}

// A run of civil days in the zone, both included.
struct Days {
  date::sys_days first;
  date::sys_days last;
};

// The civil date in `zone` at `instant`.
date::sys_days local_today(int64_t instant, Zone zone) {
  int64_t local = instant;
  if (__builtin_add_overflow(instant, zone.offset_at(instant), &local)) local = instant;
  int64_t day = local / 86'400;
  if (local % 86'400 < 0) --day;
  return date::sys_days{date::days{day}};
}

// Days since Monday: weeks begin on Monday, as ISO 8601 and German calendars have them.
unsigned since_monday(date::sys_days day) { return (date::weekday{day}.c_encoding() + 6) % 7; }

Days month_days(date::year_month ym) {
  return Days{date::sys_days{ym / 1}, date::sys_days{ym / date::last}};
}

// Month names in English and German, with their usual abbreviations; lower case.
std::optional<unsigned> month_named(std::string_view word) {
  struct Name {
    std::string_view text;
    unsigned month;
  };
  static constexpr Name kMonths[] = {
      {"january", 1},   {"jan", 1},       {"januar", 1},    {"jänner", 1},   {"february", 2},
      {"feb", 2},       {"februar", 2},   {"march", 3},     {"mar", 3},      {"märz", 3},
      {"maerz", 3},     {"mär", 3},       {"mrz", 3},       {"april", 4},    {"apr", 4},
      {"may", 5},       {"mai", 5},       {"june", 6},      {"jun", 6},      {"juni", 6},
      {"july", 7},      {"jul", 7},       {"juli", 7},      {"august", 8},   {"aug", 8},
      {"september", 9}, {"sep", 9},       {"sept", 9},      {"october", 10}, {"oct", 10},
      {"oktober", 10},  {"okt", 10},      {"november", 11}, {"nov", 11},     {"december", 12},
      {"dec", 12},      {"dezember", 12}, {"dez", 12},
  };
  for (const Name& n : kMonths) {
    if (n.text == word) return n.month;
  }
  return std::nullopt;
}

// Weekday names in English and German, Monday = 0; lower case.
std::optional<unsigned> weekday_named(std::string_view word) {
  struct Name {
    std::string_view text;
    unsigned since_monday;
  };
  static constexpr Name kWeekdays[] = {
      {"monday", 0},    {"mon", 0},      {"montag", 0},    {"tuesday", 1},    {"tue", 1},
      {"tues", 1},      {"dienstag", 1}, {"wednesday", 2}, {"wed", 2},        {"mittwoch", 2},
      {"thursday", 3},  {"thu", 3},      {"thurs", 3},     {"donnerstag", 3}, {"friday", 4},
      {"fri", 4},       {"freitag", 4},  {"saturday", 5},  {"sat", 5},        {"samstag", 5},
      {"sonnabend", 5}, {"sunday", 6},   {"sun", 6},       {"sonntag", 6},
  };
  for (const Name& n : kWeekdays) {
    if (n.text == word) return n.since_monday;
  }
  return std::nullopt;
}

// The days a date word stands for on the day `today`: "today", "yesterday", "this-week",
// "last-week", "this-month", "last-month", a month name (the latest such month that has begun)
// or a month name and a year ("march-2024"), a weekday name (the latest such day, today
// included, so within the last seven days). `word` is in lower case.
std::optional<Days> date_word(std::string_view word, date::sys_days today) {
  const date::year_month_day ymd{today};
  const date::year_month this_month = ymd.year() / ymd.month();
  if (word == "today") return Days{today, today};
  if (word == "yesterday") return Days{today - date::days{1}, today - date::days{1}};
  const date::sys_days monday = today - date::days{since_monday(today)};
  if (word == "this-week") return Days{monday, monday + date::days{6}};
  if (word == "last-week") return Days{monday - date::days{7}, monday - date::days{1}};
  if (word == "this-month") return month_days(this_month);
  if (word == "last-month") return month_days(this_month - date::months{1});
  if (auto wd = weekday_named(word)) {
    const unsigned back = (since_monday(today) + 7 - *wd) % 7;
    return Days{today - date::days{back}, today - date::days{back}};
  }
  std::string_view name = word;
  std::optional<int> year;
  if (auto dash = word.rfind('-'); dash != std::string_view::npos) {
    name = word.substr(0, dash);
    year = small_number(word.substr(dash + 1), kMaxYear);
    if (!year || *year < kMinYear) return std::nullopt;
  }
  auto month = month_named(name);
  if (!month) return std::nullopt;
  if (year) return month_days(date::year{*year} / date::month{*month});
  // The latest such month that has begun: this year's, or last year's when it is still ahead.
  date::year y = ymd.year();
  if (date::month{*month} > ymd.month()) y -= date::years{1};
  return month_days(y / date::month{*month});
}

// The first and last second of a period written as a date ("2024-06") or a date word.
std::optional<std::pair<int64_t, int64_t>> period(std::string_view text, int64_t now, Zone zone) {
  if (parse_iso_date(text)) {
    auto start = period_start(text, zone);
    auto end = period_end(text, zone);
    if (!start || !end) return std::nullopt;
    return std::pair{*start, *end};
  }
  // A word of letters, "-" and digits: anything else (a 1 MB paste) is no word and costs nothing.
  if (text.empty() || text.size() > 32) return std::nullopt;
  auto days = date_word(engine::to_lower(text), local_today(now, zone));
  if (!days) return std::nullopt;
  const date::year_month_day first{days->first};
  const date::year_month_day after{days->last + date::days{1}};
  if (!first.ok() || !after.ok() || int{first.year()} < kMinYear ||
      int{after.year()} > kMaxYear + 1) {
    return std::nullopt;
  }
  const int64_t start =
      local_to_instant(int{first.year()}, unsigned{first.month()}, unsigned{first.day()}, 0, zone);
  const int64_t next =
      local_to_instant(int{after.year()}, unsigned{after.month()}, unsigned{after.day()}, 0, zone);
  return std::pair{start, next - 1};
}

}  // namespace

Zone Zone::c_library(std::string name) {
  Zone z;
  z.c_library_ = true;
  z.name_ = std::move(name);
  return z;
}

std::string Zone::name() const {
  if (tz_ != nullptr) return std::string(tz_->name());
  return c_library_ ? name_ : "UTC";
}

int64_t Zone::offset_at(int64_t instant) const {
  if (tz_ != nullptr)
    return tz_->get_info(date::sys_seconds{std::chrono::seconds{instant}}).offset.count();
  if (!c_library_) return 0;
  const std::time_t t = static_cast<std::time_t>(instant);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

Zone system_zone() {
  try {
    if (const char* tz = std::getenv("TZ")) {
      std::string_view name = tz;
      if (!name.empty() && name.front() == ':') name.remove_prefix(1);
      // An empty TZ means UTC to the C library, and so it does here.
      if (name.empty()) return nullptr;
      std::string_view zone_name = name;
      if (auto at = zone_name.rfind("zoneinfo/"); at != std::string_view::npos) {
        zone_name.remove_prefix(at + 9);
      }
      if (auto found = find_zone(zone_name)) return *found;
      if (!c_library_reads(name)) return nullptr;
      ::tzset();
      return Zone::c_library(std::string(name));
    }
    // date's own lookup reads only the system's configuration, never TZ.
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<Zone> find_zone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<IsoDate> parse_iso_date(std::string_view text) {
  std::string_view parts[3];
  size_t count = 0;
  size_t begin = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '-' && text[i] != '/' && text[i] != '.') continue;
    if (count == 3) return std::nullopt;
    parts[count++] = text.substr(begin, i - begin);
    begin = i + 1;
  }
  auto year = small_number(parts[0], kMaxYear);
  if (!year || *year < kMinYear) return std::nullopt;
  IsoDate result{*year, std::nullopt, std::nullopt};
  if (count >= 2) {
    result.month = small_number(parts[1], kMaxPart);
    if (!result.month) return std::nullopt;
  }
  if (count == 3) {
    result.day = small_number(parts[2], kMaxPart);
    if (!result.day) return std::nullopt;
  }
  return result;
}

int64_t local_to_instant(int year, unsigned month, unsigned day, int64_t seconds_of_day,
                         Zone zone) {
  auto days = date::local_days{date::year{year} / date::month{month} / date::day{day}};
  auto local = date::local_seconds{days} + std::chrono::seconds{seconds_of_day};
  const int64_t l = local.time_since_epoch().count();
  if (zone.is_utc()) return l;
  if (const date::time_zone* tz = zone.tz()) {
    // `first` is the offset in force before a gap, and the earlier of the two in a fold, which
    // is the "compatible" reading in both cases; for an unambiguous time it is the only offset.
    auto info = tz->get_info(local);
    return (local.time_since_epoch() - info.first.offset).count();
  }
  // The same reading from offsets alone: a day either side of the local time lies outside any
  // transition near it, so `before` and `after` are the offsets around one.
  const int64_t before = zone.offset_at(l - 86'400), after = zone.offset_at(l + 86'400);
  const int64_t with_before = l - before, with_after = l - after;
  const bool before_fits = zone.offset_at(with_before) == before;
  const bool after_fits = zone.offset_at(with_after) == after;
  if (before_fits && after_fits) return std::min(with_before, with_after);
  if (after_fits) return with_after;
  return with_before;  // fits alone, or a gap: read with the offset before it
}

std::optional<int64_t> local_midnight(int year, int month, int day, Zone zone) {
  if (!valid_date(year, month, day)) return std::nullopt;
  return local_to_instant(year, static_cast<unsigned>(month), static_cast<unsigned>(day), 0, zone);
}

std::optional<int64_t> period_start(std::string_view text, Zone zone) {
  auto date = parse_iso_date(text);
  if (!date) return std::nullopt;
  return local_midnight(date->year, date->month.value_or(1), date->day.value_or(1), zone);
}

std::optional<int64_t> period_end(std::string_view text, Zone zone) {
  auto date = parse_iso_date(text);
  if (!date) return std::nullopt;
  int year = date->year;
  int month = date->month.value_or(1);
  int day = date->day.value_or(1);
  // The period itself must be a real date, or "2023-02-30" would end on 1 March.
  if (!valid_date(year, month, day)) return std::nullopt;
  if (!date->month) {
    year += 1;
  } else if (!date->day || static_cast<unsigned>(day) == days_in_month(year, month)) {
    day = 1;
    if (++month == 13) {
      month = 1;
      year += 1;
    }
  } else {
    day += 1;
  }
  auto next = local_midnight(year, month, day, zone);
  if (!next) return std::nullopt;
  return *next - 1;
}

std::optional<When> parse_when(std::string_view value, int64_t now, Zone zone) {
  value = detail::trim_white_space(value);
  if (auto dots = value.find(".."); dots != std::string_view::npos) {
    auto from = period(value.substr(0, dots), now, zone);
    auto to = period(value.substr(dots + 2), now, zone);
    if (!from || !to) return std::nullopt;
    return When{from->first, to->second};
  }
  if (!value.empty() && (value.front() == '<' || value.front() == '>')) {
    bool newer = value.front() == '<';
    std::string_view rest = value.substr(1);
    if (auto span = duration_seconds(rest)) {
      int64_t back = 0;
      if (__builtin_sub_overflow(now, *span, &back)) return std::nullopt;
      if (newer) return When{clamp_to_engine(back), std::nullopt};
      if (__builtin_sub_overflow(back, int64_t{1}, &back)) return std::nullopt;
      return When{std::nullopt, clamp_to_engine(back)};
    }
    auto from = period(rest, now, zone);
    if (!from) return std::nullopt;
    if (newer) return When{std::nullopt, from->first - 1};
    return When{from->first, std::nullopt};
  }
  auto whole = period(value, now, zone);
  if (!whole) return std::nullopt;
  return When{whole->first, whole->second};
}

}  // namespace tamsel::query
