#include "tm/index/when.h"

#include <date/tz.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

#include "query_text.h"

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

}  // namespace

Zone system_zone() {
  try {
    if (const char* tz = std::getenv("TZ")) {
      std::string_view name = tz;
      if (!name.empty() && name.front() == ':') name.remove_prefix(1);
      // An empty TZ means UTC to the C library, and so it does here.
      if (name.empty()) return nullptr;
      if (auto at = name.rfind("zoneinfo/"); at != std::string_view::npos) {
        name.remove_prefix(at + 9);
      }
      return find_zone(name).value_or(nullptr);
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
  if (zone == nullptr) return local.time_since_epoch().count();
  // `first` is the offset in force before a gap, and the earlier of the two in a fold, which is
  // the "compatible" reading in both cases; for an unambiguous time it is the only offset.
  auto info = zone->get_info(local);
  return (local.time_since_epoch() - info.first.offset).count();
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
    auto start = period_start(value.substr(0, dots), zone);
    auto end = period_end(value.substr(dots + 2), zone);
    if (!start || !end) return std::nullopt;
    return When{start, end};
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
    auto from = period_start(rest, zone);
    if (!from) return std::nullopt;
    if (newer) return When{std::nullopt, *from - 1};
    return When{from, std::nullopt};
  }
  auto start = period_start(value, zone);
  auto end = period_end(value, zone);
  if (!start || !end) return std::nullopt;
  return When{start, end};
}

}  // namespace tamsel::query
