// Reading in the helper process: the same answer as in this process, the limits that only a
// process of its own can keep, and every way the helper can fail, shown by small fake helpers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "attachments.h"
#include "tm/extract/isolated.h"

namespace tamsel::extract {
namespace {

using testing::read_attachment;

const std::filesystem::path kHelper = TM_EXTRACT_HELPER;

Extracted isolated(const std::string& path, const Limits& limits = {}) {
  std::string name = std::filesystem::path(path).filename().string();
  auto got = extract_isolated(read_attachment(path), name, "", limits, kHelper);
  EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error().chain());
  return got.ok() ? *got : Extracted{};
}

// A helper that is a shell script, for the failures a real one shows only by accident.
class FakeHelper : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& body) {
    dir_ =
        std::filesystem::temp_directory_path() / ("tm-extract-fake-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::filesystem::path path = dir_ / "tm-extract";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

TEST(Isolated, GivesWhatThisProcessReads) {
  for (const char* path : {"docx/60329.docx", "pdf/issue9972-1.pdf", "rtf/testRTFJapanese.rtf",
                           "hostile/protected_agile.docx", "hostile/invalid.xlsx"}) {
    SCOPED_TRACE(path);
    std::string name = std::filesystem::path(path).filename().string();
    auto here = extract(read_attachment(path), name, "", {});
    ASSERT_TRUE(here.ok());
    EXPECT_EQ(isolated(path), *here);
  }
}

// The build reads attachments on several workers at once: each gets its own file's answer.
TEST(Isolated, ThreadsReadAtOnce) {
  std::vector<std::string> files = {"docx/60329.docx", "rtf/testRTFJapanese.rtf",
                                    "text/country-th.csv", "hostile/invalid.xlsx"};
  for (const auto& row : testing::manifest()) {
    if (row.path.starts_with("odf/") || row.path.starts_with("xlsx/") ||
        row.path.starts_with("pdf/"))
      files.push_back(row.path);
    if (files.size() == 16) break;
  }
  std::vector<Extracted> here, there(files.size());
  for (const std::string& f : files) {
    auto got = extract(read_attachment(f), std::filesystem::path(f).filename().string(), "", {});
    ASSERT_TRUE(got.ok());
    here.push_back(*got);
  }
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < files.size(); i += 4) {
        std::string name = std::filesystem::path(files[i]).filename().string();
        auto got = extract_isolated(read_attachment(files[i]), name, "", {}, kHelper);
        if (got.ok()) there[i] = *got;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(there[i], here[i]);
  }
}

TEST(Isolated, TheMemoryBoundTurnsADecompressionBombIntoItsPageText) {
  // Unbounded, poppler spends half a minute and gigabytes on this page's image; within the
  // address-space bound its decoder gives up on the image and the page's text remains.
  Extracted e = isolated("hostile/bomb_giant.pdf");
  EXPECT_EQ(e.kind, Kind::Pdf);
  EXPECT_EQ(e.status, Status::Ok);
  EXPECT_TRUE(testing::has_probe(e.text, "GIANT JBIG2 BOMB")) << e.text;
}

TEST(Isolated, AReaderOutOfMemoryIsUnreadable) {
  Limits limits;
  limits.max_memory_bytes = uint64_t{64} << 20;
  auto got = extract_isolated(std::string(60 << 20, 'a'), "big.txt", "", limits, kHelper);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->kind, Kind::Text);
  EXPECT_EQ(got->status, Status::Unreadable);
  EXPECT_EQ(got->reason, "not enough memory to extract text");
}

TEST(Isolated, TheTextBoundHoldsAcrossTheProcess) {
  Limits limits;
  limits.max_text_bytes = 64;
  Extracted e = isolated("docx/bug65649.docx", limits);
  EXPECT_EQ(e.status, Status::Ok);
  EXPECT_TRUE(e.cut);
  EXPECT_LE(e.text.size(), 64u);
}

TEST_F(FakeHelper, EveryFailureOfTheHelperIsUnreadableWithItsReason) {
  struct Case {
    std::string script;
    double wall_seconds;  // generous unless the case is the wall clock's
    std::string reason;
  };
  const Case cases[] = {
      {"kill -SEGV $$", 30, "the reader crashed (signal 11)"},
      {"while :; do :; done", 30, "the reader ran out of cpu time (1 s)"},
      {"exit 3", 30, "the reader exited with status 3"},
      {"printf hello", 30, "the reader's answer is malformed"},
      {"exec head -c 2000000 /dev/zero", 30, "the reader's answer is longer than 1114112 bytes"},
      {"exec sleep 30", 0.5, "the reader took longer than 0.5 s"},
      {"exec 1>&-; exec sleep 30", 0.5, "the reader took longer than 0.5 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Limits limits;
    limits.wall_seconds = c.wall_seconds;
    limits.cpu_seconds = 0.2;  // rounded up to a second
    auto got = extract_isolated("some text", "a.txt", "", limits, write(c.script));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->kind, Kind::Text);
    EXPECT_EQ(got->status, Status::Unreadable);
    EXPECT_EQ(got->reason, c.reason);
  }
}

// The answer's frame: magic, kind, status, cut, reason length (4) and bytes, text length (8)
// and bytes, little-endian.
TEST_F(FakeHelper, AnswersAreTakenOnlyWhenWellFramed) {
  struct Case {
    std::string frame;  // printf's format
    bool taken;
  };
  const Case cases[] = {
      {"TMX1\\010\\000\\000\\000\\000\\000\\000\\002\\000\\000\\000\\000\\000\\000\\000hi", true},
      {"TMX1\\010\\000\\000\\000\\000\\000\\000\\003\\000\\000\\000\\000\\000\\000\\000hi", false},
      {"TMX1\\010\\000\\000\\000\\000\\000\\000\\001\\000\\000\\000\\000\\000\\000\\000hi", false},
      {"TMX1\\010\\011\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000", false},
      {"TMX1\\010\\000\\002\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000", false},
      {"TMX1\\010\\000\\000\\377\\377\\377\\377", false},
      {"TMX2\\010\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    auto got = extract_isolated("x", "a.txt", "", {}, write("printf '" + c.frame + "'"));
    ASSERT_TRUE(got.ok());
    if (c.taken) {
      EXPECT_EQ(got->status, Status::Ok);
      EXPECT_EQ(got->text, "hi");
    } else {
      EXPECT_EQ(got->status, Status::Unreadable);
      EXPECT_EQ(got->reason, "the reader's answer is malformed");
    }
  }
}

TEST_F(FakeHelper, AHelperThatStopsReadingDoesNotHurtTheCaller) {
  // A large input into a helper that never reads it: the caller neither blocks nor gets SIGPIPE.
  auto got = extract_isolated(std::string(8 << 20, 'x'), "a.txt", "", {}, write("exit 0"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status, Status::Unreadable);
  EXPECT_EQ(got->reason, "the reader's answer is malformed");
}

TEST(Isolated, AMissingHelperIsAnError) {
  auto got = extract_isolated("x", "a.txt", "", {}, "/nonexistent/tm-extract");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().chain(), "cannot run /nonexistent/tm-extract: no such file");
}

// Every hostile file ends in the helper, within its bounds, with a status; the test process
// never sees a fault. What each file came to is printed for the record.
TEST(Isolated, EveryHostileFileEndsWithAStatus) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(testing::kAttachments / "hostile"))
    paths.push_back("hostile/" + entry.path().filename().string());
  std::sort(paths.begin(), paths.end());
  ASSERT_GE(paths.size(), 50u);
  std::map<std::string, int> outcomes;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // CPU time ends a spinning reader; a wall clock this long catches one that blocks, even on
    // a loaded machine.
    Limits limits;
    limits.wall_seconds = 60;
    Extracted e = isolated(path, limits);
    EXPECT_THAT(e.reason, ::testing::Not(::testing::StartsWith("the reader took longer")));
    if (e.status == Status::Unreadable) {
      EXPECT_FALSE(e.reason.empty());
    }
    std::string outcome(status_name(e.status));
    if (!e.reason.empty()) outcome += ": " + e.reason;
    ++outcomes[outcome];
    std::printf("%-80s %s\n", path.c_str(), outcome.c_str());
  }
  for (const auto& [outcome, count] : outcomes) std::printf("%3d  %s\n", count, outcome.c_str());
  EXPECT_GE(outcomes.size(), 3u);
}

}  // namespace
}  // namespace tamsel::extract
