/*
 * Tests the date filter of the search. parse_iso_date reads the numbers of a date, period_start
 * and period_end turn a year, month or day into its first and last second in a zone, and
 * local_to_instant and local_midnight resolve clock times across daylight-saving gaps and folds.
 * parse_when combines these with relative durations, date words, comparison signs and ranges.
 * Expected instants come from the date library's civil calendar through utc, so they do not depend
 * on the code under test. A fixture sets TZ per test to check how system_zone reads it, including
 * POSIX rules and zone files.
 */
#include "tm/index/when.h"

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <utility>
#include <cstdlib>
#include <optional>
#include <string>

namespace tamsel::query {
namespace {

constexpr int64_t kDay = 86'400;

// The instant of a UTC civil time, computed independently of the code under test.
int64_t utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  auto days = date::sys_days{date::year{y} / date::month{m} / date::day{d}};
  // sys_days counts whole days since 1970-01-01, so utc(1970, 1, 2) is 86400.
  return days.time_since_epoch().count() * kDay + hh * 3600 + mm * 60 + ss;
}

Zone zone(const char* name) {
  // A missing zone fails the test but still returns a null Zone, which the functions under test
  // read as UTC.
  auto found = find_zone(name);
  EXPECT_TRUE(found) << name;
  return found.value_or(nullptr);
}

TEST(When, ReadsIsoDates) {
  struct Case {
    std::string text;
    std::optional<IsoDate> expected;
  };
  // Parts may be split by '-', '/' or '.', even mixed, and may carry leading zeros. The year must
  // lie in 1970..2200, while month and day are only bounded by 255 here and are checked later by
  // the period functions. Empty parts, a fourth part, signs, spaces, trailing letters and numbers
  // too long to fit are rejected.
  const Case cases[] = {
      {"2024", IsoDate{2024, std::nullopt, std::nullopt}},
      {"2024-06", IsoDate{2024, 6, std::nullopt}},
      {"2024/6/15", IsoDate{2024, 6, 15}},
      {"2024.06-15", IsoDate{2024, 6, 15}},
      {"1970", IsoDate{1970, std::nullopt, std::nullopt}},
      {"2200-255-255", IsoDate{2200, 255, 255}},
      {"02024-006", IsoDate{2024, 6, std::nullopt}},
      {"1969", std::nullopt},
      {"2201", std::nullopt},
      {"2024-256", std::nullopt},
      {"2024-", std::nullopt},
      {"2024--06", std::nullopt},
      {"-2024", std::nullopt},
      {"2024-1-2-3", std::nullopt},
      {"+2024", std::nullopt},
      {" 2024", std::nullopt},
      {"2024x", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_iso_date(c.text), c.expected);
  }
}

TEST(When, PeriodsInBerlin) {
  Zone berlin = zone("Europe/Berlin");
  struct Case {
    std::string text;
    std::optional<int64_t> start;
    std::optional<int64_t> end;
  };
  // Ends are the last second, inclusive. Berlin is UTC+1 in winter and UTC+2 in summer, so 2024
  // starts at 23:00 UTC on 31 December 2023 and June starts at 22:00 UTC on 31 May. Impossible
  // dates fail: 2100 is no leap year, while 2000 is one by the 400-year rule.
  const Case cases[] = {
      {"2024", utc(2023, 12, 31, 23), utc(2024, 12, 31, 22, 59, 59)},
      {"2024-06", utc(2024, 5, 31, 22), utc(2024, 6, 30, 21, 59, 59)},
      {"2024-12", utc(2024, 11, 30, 23), utc(2024, 12, 31, 22, 59, 59)},
      {"2024-02-29", utc(2024, 2, 28, 23), utc(2024, 2, 29, 22, 59, 59)},
      {"2024-01-31", utc(2024, 1, 30, 23), utc(2024, 1, 31, 22, 59, 59)},
      {"2024-12-31", utc(2024, 12, 30, 23), utc(2024, 12, 31, 22, 59, 59)},
      {"2000-02-29", utc(2000, 2, 28, 23), utc(2000, 2, 29, 22, 59, 59)},
      {"2023-02-29", std::nullopt, std::nullopt},
      {"2100-02-29", std::nullopt, std::nullopt},
      {"2024-02-30", std::nullopt, std::nullopt},
      {"2024-13", std::nullopt, std::nullopt},
      {"2024-00", std::nullopt, std::nullopt},
      {"2024-06-00", std::nullopt, std::nullopt},
      {"2024-04-31", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(period_start(c.text, berlin), c.start);
    EXPECT_EQ(period_end(c.text, berlin), c.end);
  }
}

TEST(When, DaylightSavingDaysHaveTheirRealLength) {
  Zone berlin = zone("Europe/Berlin");
  auto length = [&](const char* day) {
    // Adding one turns the inclusive end into a length: the spring day loses an hour and the
    // autumn day gains one.
    return *period_end(day, berlin) - *period_start(day, berlin) + 1;
  };
  EXPECT_EQ(length("2024-03-31"), 23 * 3600);
  EXPECT_EQ(length("2024-10-27"), 25 * 3600);
  EXPECT_EQ(length("2024-07-01"), 24 * 3600);
}

TEST(When, GapsMoveForwardAndFoldsTakeTheEarlierInstant) {
  Zone berlin = zone("Europe/Berlin");
  // 02:30 does not exist on 31 March 2024: read with winter time it is 03:30 summer time.
  EXPECT_EQ(local_to_instant(2024, 3, 31, 2 * 3600 + 1800, berlin), utc(2024, 3, 31, 1, 30));
  // 02:30 occurs twice on 27 October 2024: the first time is still summer time.
  EXPECT_EQ(local_to_instant(2024, 10, 27, 2 * 3600 + 1800, berlin), utc(2024, 10, 27, 0, 30));
  EXPECT_EQ(local_to_instant(2024, 7, 1, 12 * 3600, berlin), utc(2024, 7, 1, 10));
  // With a null zone no offset applies, so noon local is noon UTC.
  EXPECT_EQ(local_to_instant(2024, 7, 1, 12 * 3600, nullptr), utc(2024, 7, 1, 12));

  // Havana changes its clocks at midnight: on 10 March 2024 midnight does not exist, on
  // 3 November 2024 it occurs twice.
  Zone havana = zone("America/Havana");
  // Havana is UTC-5 in winter and UTC-4 in summer. The missing midnight of 10 March resolves to
  // 01:00 summer time, which is 05:00 UTC, and the doubled midnight of 3 November resolves to the
  // earlier, summer one at 04:00 UTC.
  EXPECT_EQ(local_midnight(2024, 3, 10, havana), utc(2024, 3, 10, 5));
  EXPECT_EQ(local_midnight(2024, 11, 3, havana), utc(2024, 11, 3, 4));
  // 9 March ends one second before the resolved midnight of 10 March.
  EXPECT_EQ(period_end("2024-03-09", havana), utc(2024, 3, 10, 5) - 1);
}

// 2024-06-15 12:00:00 UTC.
constexpr int64_t kNow = 1'718'452'800;

TEST(When, ReadsWhenValues) {
  Zone berlin = zone("Europe/Berlin");
  // A range a..b runs from the start of a to the end of b and needs both sides and exactly two
  // dots. The sides are not reordered, so 2024..2023 ends before it starts. <2024-06 ends one
  // second before June, and >2024-06 starts with June.
  struct Case {
    std::string value;
    std::optional<When> expected;
  };
  // '<' means newer than and sets only the start; '>' means older than and sets only the end, one
  // second before the cut-off. Durations count a week as 7 days, a month as 30 and a year as 365,
  // in any order, and the units add up: <1y6m is 365 + 180 = 545 days and <3d1w is 3 + 7 = 10.
  // Units are lowercase, and every number needs one. Spaces around the value are trimmed, but a
  // space between sign and number is not accepted.
  const Case cases[] = {
      {"2024", When{utc(2023, 12, 31, 23), utc(2024, 12, 31, 22, 59, 59)}},
      {"  2024 ", When{utc(2023, 12, 31, 23), utc(2024, 12, 31, 22, 59, 59)}},
      {"<2w", When{kNow - 14 * kDay, std::nullopt}},
      {">2y", When{std::nullopt, kNow - 730 * kDay - 1}},
      {"<1y6m", When{kNow - 545 * kDay, std::nullopt}},
      {"<3d1w", When{kNow - 10 * kDay, std::nullopt}},
      {"<0d", When{kNow, std::nullopt}},
      {"<2024-06", When{std::nullopt, utc(2024, 5, 31, 21, 59, 59)}},
      {">2024-06", When{utc(2024, 5, 31, 22), std::nullopt}},
      {">2024-06-15", When{utc(2024, 6, 14, 22), std::nullopt}},
      {"2024-01..2024-03", When{utc(2023, 12, 31, 23), utc(2024, 3, 31, 21, 59, 59)}},
      {"2024..2023", When{utc(2023, 12, 31, 23), utc(2023, 12, 31, 22, 59, 59)}},
      {"1969", std::nullopt},
      {"2024-13", std::nullopt},
      {"2024-06-", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-01..2023-02-29", std::nullopt},
      {"2024-01..", std::nullopt},
      {"..2024", std::nullopt},
      {"2024...2025", std::nullopt},
      {"<2W", std::nullopt},
      {"<", std::nullopt},
      {">", std::nullopt},
      {"<w", std::nullopt},
      {"<2", std::nullopt},
      {"<2w3", std::nullopt},
      {"<2x", std::nullopt},
      {"< 2w", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_when(c.value, kNow, berlin), c.expected);
  }
}

// Date words against a fixed day: kNow is Saturday, 15 June 2024, 14:00 in Berlin.
TEST(When, ReadsDateWords) {
  Zone berlin = zone("Europe/Berlin");
  auto day = [](int y, unsigned m, unsigned d) {
    // Midnight in Berlin summer time is 22:00 UTC the day before.
    return utc(y, m, d) - 2 * 3600;
  };  // CEST midnight
  struct Case {
    int64_t now;
    std::string value;
    std::optional<When> expected;
  };
  const int64_t jan = utc(2024, 1, 3, 12);  // a Wednesday
  // Words ignore case and may be English or German, full or abbreviated. Weeks run from Monday to
  // Sunday. A month name alone means its latest start not after now, so july is July 2023. A
  // weekday means the latest such day up to today, so saturday on a Saturday is today. A year may
  // follow a month after '-'. Words take the same '<', '>' and '..' as dates, and unknown or
  // spaced words fail.
  const Case cases[] = {
      {kNow, "today", When{day(2024, 6, 15), day(2024, 6, 16) - 1}},
      {kNow, "TODAY", When{day(2024, 6, 15), day(2024, 6, 16) - 1}},
      {kNow, "yesterday", When{day(2024, 6, 14), day(2024, 6, 15) - 1}},
      {kNow, "this-week", When{day(2024, 6, 10), day(2024, 6, 17) - 1}},
      {kNow, "last-week", When{day(2024, 6, 3), day(2024, 6, 10) - 1}},
      {kNow, "this-month", When{day(2024, 6, 1), day(2024, 7, 1) - 1}},
      {kNow, "june", When{day(2024, 6, 1), day(2024, 7, 1) - 1}},
      {kNow, "last-month", When{day(2024, 5, 1), day(2024, 6, 1) - 1}},
      // March 2024 begins in winter time and ends in summer time.
      {kNow, "March", When{utc(2024, 2, 29, 23), day(2024, 4, 1) - 1}},
      {kNow, "märz", When{utc(2024, 2, 29, 23), day(2024, 4, 1) - 1}},
      {kNow, "MRZ", When{utc(2024, 2, 29, 23), day(2024, 4, 1) - 1}},
      {kNow, "july", When{day(2023, 7, 1), day(2023, 8, 1) - 1}},  // still ahead this year
      {kNow, "dez-2023", When{utc(2023, 11, 30, 23), utc(2023, 12, 31, 23) - 1}},
      {kNow, "saturday", When{day(2024, 6, 15), day(2024, 6, 16) - 1}},  // today
      {kNow, "sonntag", When{day(2024, 6, 9), day(2024, 6, 10) - 1}},
      {kNow, "fri", When{day(2024, 6, 14), day(2024, 6, 15) - 1}},
      {kNow, "<today", When{std::nullopt, day(2024, 6, 15) - 1}},
      {kNow, ">yesterday", When{day(2024, 6, 14), std::nullopt}},
      {kNow, "yesterday..today", When{day(2024, 6, 14), day(2024, 6, 16) - 1}},
      {kNow, "may..2024-06-01", When{day(2024, 5, 1), day(2024, 6, 2) - 1}},
      // Around the new year, in UTC.
      {jan, "last-month", When{utc(2023, 12, 1), utc(2024, 1, 1) - 1}},
      {jan, "last-week", When{utc(2023, 12, 25), utc(2024, 1, 1) - 1}},
      {jan, "this-week", When{utc(2024, 1, 1), utc(2024, 1, 8) - 1}},
      {jan, "december", When{utc(2023, 12, 1), utc(2024, 1, 1) - 1}},
      {jan, "january", When{utc(2024, 1, 1), utc(2024, 2, 1) - 1}},
      {jan, "thursday", When{utc(2023, 12, 28), utc(2023, 12, 29) - 1}},
      {kNow, "tomorrow", std::nullopt},
      {kNow, "march-", std::nullopt},
      {kNow, "march-1969", std::nullopt},
      {kNow, "march-2024-1", std::nullopt},
      {kNow, "-march", std::nullopt},
      {kNow, "marchh", std::nullopt},
      {kNow, "this week", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Cases at kNow run in Berlin; the January cases get a default Zone and so read as UTC.
    EXPECT_EQ(parse_when(c.value, c.now, c.now == kNow ? berlin : Zone{}), c.expected);
  }
}

// "today" is the day in the given zone: 00:30 on Saturday in Berlin is still Friday in UTC.
TEST(When, DateWordsFollowTheZone) {
  // 22:30 UTC on 14 June is 00:30 on 15 June in Berlin, so Berlin's today starts at 22:00 UTC that
  // evening. UTC's today is still Friday 14 June, so saturday in UTC is the one a week earlier.
  const int64_t now = utc(2024, 6, 14, 22, 30);
  EXPECT_EQ(parse_when("today", now, zone("Europe/Berlin")),
            (When{utc(2024, 6, 14, 22), utc(2024, 6, 15, 22) - 1}));
  EXPECT_EQ(parse_when("today", now, nullptr), (When{utc(2024, 6, 14), utc(2024, 6, 15) - 1}));
  EXPECT_EQ(parse_when("saturday", now, nullptr), (When{utc(2024, 6, 8), utc(2024, 6, 9) - 1}));
}

TEST(When, FarDurationsClampOrOverflow) {
  // 500 years back leaves the engine's nanosecond range: clamp to its first second.
  EXPECT_EQ(parse_when("<500y", kNow, nullptr), (When{kEarliestInstant, std::nullopt}));
  // '>' clamps the same way: the end is kEarliestInstant itself, not one second before it.
  EXPECT_EQ(parse_when(">500y", kNow, nullptr), (When{std::nullopt, kEarliestInstant}));
  // The largest day count whose seconds still fit 64 bits, and one more, which does not.
  EXPECT_EQ(parse_when("<106751991167300d", kNow, nullptr), (When{kEarliestInstant, std::nullopt}));
  // 106751991167301 days is 9223372036854806400 seconds, above the 64-bit limit of
  // 9223372036854775807, so the value fails instead of clamping.
  EXPECT_EQ(parse_when("<106751991167301d", kNow, nullptr), std::nullopt);
  EXPECT_EQ(parse_when("<99999999999999999999d", kNow, nullptr), std::nullopt);
}

// Sets TZ for one test and puts the old value back.
class SystemZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset TZ stays an empty optional, so TearDown unsets TZ again rather than setting it to
    // an empty string.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library reread TZ, so later localtime calls see the restored setting.
    tzset();
  }

  std::optional<std::string> saved_;
};

TEST_F(SystemZone, HonoursTz) {
  struct Case {
    const char* tz;
    std::string expected;
  };
  // A leading ':' is dropped, and a path inside a zoneinfo folder is named by the part after that
  // folder. An empty or unknown name falls back to UTC, while a POSIX rule keeps its rule text as
  // its name.
  const Case cases[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {":America/Havana", "America/Havana"},
      {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
      {":/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
      {"", "UTC"},
      {"Nowhere/Else", "UTC"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "CET-1CEST,M3.5.0,M10.5.0/3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(system_zone().name(), c.expected);
  }
}

TEST_F(SystemZone, WithoutTzUsesTheSystemSetting) {
  unsetenv("TZ");
  // With TZ unset, the zone is the date library's current zone.
  EXPECT_EQ(system_zone().tz(), date::current_zone());
}

// A POSIX rule or a zone file outside a zoneinfo folder is read by the C library, which also
// prints the dates: periods start at local midnight of that zone, gaps and folds read as in the
// tz database's zone of the same rules.
TEST_F(SystemZone, PosixRulesAndZoneFilesAreTheZonesDatesArePrintedIn) {
  // The process id keeps the folder apart from other runs of the test.
  auto dir = std::filesystem::temp_directory_path() / ("tm-when-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "berlin";
  // Outside a zoneinfo folder the copy maps to no tz database name, so system_zone gives it a null
  // tz(), as checked below.
  std::filesystem::copy_file("/usr/share/zoneinfo/Europe/Berlin", file,
                             std::filesystem::copy_options::overwrite_existing);
  const Zone berlin = zone("Europe/Berlin");
  for (const std::string& tz : {std::string("CET-1CEST,M3.5.0,M10.5.0/3"), file.string()}) {
    SCOPED_TRACE(tz);
    setenv("TZ", tz.c_str(), 1);
    const Zone z = system_zone();
    EXPECT_EQ(z.tz(), nullptr);
    EXPECT_EQ(period_start("2024", z), utc(2023, 12, 31, 23));
    EXPECT_EQ(period_end("2024-07", z), utc(2024, 7, 31, 22) - 1);
    // 02:30 on 31 March 2024 falls into the gap, 02:30 on 27 October occurs twice.
    for (auto [month, day] : {std::pair{3u, 31u}, std::pair{10u, 27u}, std::pair{6u, 1u}}) {
      // 9000 seconds is 02:30 local time; 1 June is an ordinary day for comparison.
      EXPECT_EQ(local_to_instant(2024, month, day, 9000, z),
                local_to_instant(2024, month, day, 9000, berlin));
    }
    // localtime_r reads the same TZ, so it shows the start of 2024 as 00:00 on the year's first
    // day.
    const std::time_t shown = static_cast<std::time_t>(*period_start("2024", z));
    std::tm tm{};
    ASSERT_NE(localtime_r(&shown, &tm), nullptr);
    EXPECT_EQ(tm.tm_year + 1900, 2024);
    EXPECT_EQ(tm.tm_yday, 0);
    EXPECT_EQ(tm.tm_hour, 0);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tamsel::query
