// Mail in scripts written without spaces (Japanese, Chinese, Korean, Thai) and text in
// compatibility forms: what the words people type find, and what they mark.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "index_fixture.h"
#include "tm/index/highlight.h"
#include "tm/index/search.h"

namespace tamsel::testing {
namespace {

using outlook::Mail;

Mail mail(int64_t id, std::string subject, const std::string& body) {
  Mail m = mail_from_anna(std::move(subject), paragraph(body), 1700000000 + id * 1000);
  m.id = id;
  return m;
}

class Unspaced : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    auto c = base_catalogue();
    c.mails = {
        mail(1, "会議のお知らせ", "来週の会議は東京オフィスで行います。"),
        mail(2, "京都出張", "京都の取引先を訪問します"),
        // A Chinese sentence of 20 characters: one run of 60 bytes.
        mail(3, "季度报告", "我们下周三在上海办公室举行季度会议"),
        mail(4, "회의 안내", "다음 주 회의는 서울 사무소에서 열립니다"),
        mail(5, "ประชุม", "ประชุมที่สำนักงานกรุงเทพ"),
        // The same characters as mail 2's 京都, but across a punctuation mark.
        mail(6, "Party", "東京、都内のparty"),
        // Compatibility forms as PDFs and old Japanese mail give them.
        mail(7, "ﻣﺮﺣﺒﺎ", "ｵﾌｨｽ ｅｍａｉｌ ﬁnance"),
    };
    write_profile(c);
    sync();
  }

  std::set<uint64_t> ids(const std::string& line, query::QueryFlags flags) {
    auto found = index_->run(query::parse(line), flags, 200, false);
    EXPECT_TRUE(found.ok()) << found.error().chain();
    std::set<uint64_t> out;
    if (found)
      for (const auto& f : *found) out.insert(f.id);
    return out;
  }

  std::vector<text::Range> marks(const std::string& line, Part part, const std::string& text,
                                 query::QueryFlags flags) {
    auto h = index_->highlighter(query::parse(line), flags);
    EXPECT_TRUE(h.ok());
    return h ? h->ranges(part, text) : std::vector<text::Range>{};
  }
};

// Every word of the table finds its mail, typed or searched, dictionary word or not, and no word
// finds characters that stand apart in the mail.
TEST_F(Unspaced, WordsFindTheirMailsAndNothingAcrossWordBoundaries) {
  struct Case {
    const char* line;
    std::set<uint64_t> ids;
  } cases[] = {
      {"東京", {1, 6}},
      {"オフィス", {1, 7}},
      {"東京オフィス", {1}},
      {"フィスで行", {1}},  // no dictionary word
      {"京都", {2}},        // not mail 6's 東京、都内
      {"東京都", {}},
      {"会議", {1}},  // not mail 3's simplified 会议
      {"東京 OR party", {1, 6}},
      {"上海办公室", {3}},
      {"季度会议", {3}},
      {"办公室举行季度", {3}},
      {"사무소", {4}},  // with its particle attached: 사무소에서
      {"회의", {4}},
      {"서울 사무소", {4}},
      {"สำนักงาน", {5}},
      {"กรุงเทพ", {5}},
      {"مرحبا", {7}},
      {"email", {7}},
      {"finance", {7}},
      {"\"来週の会議\"", {1}},
      {"\"会議の来週\"", {}},
      {"京都 -東京", {2}},
  };
  for (const query::QueryFlags& flags : {query::QueryFlags{}, query::QueryFlags{.typing = true}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.line) + (flags.typing ? " (typing)" : ""));
      EXPECT_EQ(ids(c.line, flags), c.ids);
    }
  }
}

// A lone character matches as the beginning of the pairs it starts; the last character of a
// run starts none, so mail 6's 東京、 is not found by 京.
TEST_F(Unspaced, OneCharacterFindsThePairsItBegins) {
  EXPECT_EQ(ids("京", {}), (std::set<uint64_t>{1, 2}));
  EXPECT_EQ(ids("사", {.typing = true}), (std::set<uint64_t>{4}));
  EXPECT_EQ(ids("東京オ", {.typing = true}), (std::set<uint64_t>{1}));
}

TEST_F(Unspaced, FoundWithoutTheNearMatchRetry) {
  SearchOptions o{.limit = 200, .flags = {.typing = true}, .by_date = false, .near_fallback = true};
  auto found = index_->search(query::parse("東京"), o);
  ASSERT_TRUE(found.ok()) << found.error().chain();
  EXPECT_FALSE(found->near);
  EXPECT_EQ(found->found.size(), 2u);
}

TEST_F(Unspaced, MarksTheMatchedCharactersInsideARun) {
  using R = std::vector<text::Range>;
  const std::string body = "来週の会議は東京オフィスで行います。";
  const query::QueryFlags typing{.typing = true}, plain{};
  struct Case {
    const char* line;
    query::QueryFlags flags;
    R ranges;
  } cases[] = {
      {"東京", plain, {{18, 24}}},
      {"オフィス", typing, {{24, 36}}},
      {"会議 オフィス", plain, {{9, 15}, {24, 36}}},
      {"東", typing, {{18, 24}}},  // the pair it begins
      {"京都", plain, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(marks(c.line, Part::Body, body, c.flags), c.ranges);
  }
  // Marks in compatibility forms cover the characters as the mail has them.
  EXPECT_EQ(marks("オフィス", Part::Body, "ｵﾌｨｽ ｅｍａｉｌ", plain), (R{{0, 12}}));
  EXPECT_EQ(marks("email", Part::Body, "ｵﾌｨｽ ｅｍａｉｌ", plain), (R{{13, 28}}));
  EXPECT_EQ(marks("مرحبا", Part::Subject, "ﻣﺮﺣﺒﺎ", plain), (R{{0, 15}}));
}

TEST_F(Unspaced, SnippetStartsAtTheMatchInsideARun) {
  auto h = index_->highlighter(query::parse("办公室"), {});
  ASSERT_TRUE(h.ok());
  const std::string body = "我们下周三在上海办公室举行季度会议";
  // The whole run fits in 40 columns; in 12 it is cut around the mark.
  for (size_t width : {40, 12}) {
    SCOPED_TRACE(width);
    const text::Snippet s = h->body_snippet(body, width);
    ASSERT_EQ(s.ranges.size(), 1u) << s.text;
    EXPECT_EQ(s.text.substr(s.ranges[0].start, s.ranges[0].end - s.ranges[0].start), "办公室")
        << s.text;
    EXPECT_LE(text::width(s.text), width);
  }
}

}  // namespace
}  // namespace tamsel::testing
