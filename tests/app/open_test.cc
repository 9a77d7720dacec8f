#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tm/app/open.h"
#include "tm/base/temp_dir.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Hit sample_hit() {
  Hit h;
  h.id = 4711;
  h.date = 1718434800;  // 2024-06-15 07:00:00 UTC
  h.from_name = "Anna Smith";
  h.from_addr = "anna@corp.example";
  h.to = "me@corp.example; bob@corp.example";
  h.cc = "";
  h.subject = "Budget\r\nfor Q3";
  h.body = "Hello,\nthe numbers.";
  return h;
}

TEST(Eml, ContentAndFolding) {
  EXPECT_EQ(app::eml(sample_hit()),
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=utf-8\n"
            "Date: Sat, 15 Jun 2024 07:00:00 +0000\n"
            "From: Anna Smith <anna@corp.example>\n"
            "To: me@corp.example; bob@corp.example\n"
            "Subject: Budget  for Q3\n"
            "\n"
            "Hello,\nthe numbers.\n");

  Hit h = sample_hit();
  h.from_name.clear();
  h.cc = "carl@corp.example\nx";
  h.body = "ends with a line feed\n";
  h.date = 400000000000LL;  // the year 12,645: no date line
  EXPECT_EQ(app::eml(h),
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=utf-8\n"
            "From: anna@corp.example\n"
            "To: me@corp.example; bob@corp.example\n"
            "Cc: carl@corp.example x\n"
            "Subject: Budget  for Q3\n"
            "\n"
            "ends with a line feed\n\n");
  EXPECT_EQ(app::fold("a\r\nb\rc\nd"), "a  b c d");
  EXPECT_EQ(app::debug_quoted("os\"a\\\n"), "\"os\\\"a\\\\\\n\"");
}

// Stub programs on PATH and a private temporary directory.
class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = TempDir::create("open-test");
    ASSERT_TRUE(dir.ok());
    root_.emplace(std::move(*dir));
    fs::create_directories(bin());
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Only our stubs (and the shell they run in) are found.
    setenv("PATH", bin().c_str(), 1);
    options_.temp_dir = root_->path() / "tmp";
    options_.cleanup_delay = std::chrono::milliseconds(300);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  fs::path bin() const { return root_->path() / "bin"; }
  fs::path mail_dir() const { return options_.temp_dir / "tm-mail"; }

  // A stub that records its arguments and exits with `status` after printing `err`.
  void stub(const std::string& name, int status, const std::string& err = "") {
    fs::path p = bin() / name;
    std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (root_->path() / (name + ".args")).string()
                     << "'\nprintf '%s' '" << err << "' >&2\nexit " << status << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string args_of(const std::string& name) { return read(root_->path() / (name + ".args")); }
  std::vector<fs::path> copies() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(mail_dir(), ec)) out.push_back(e.path());
    return out;
  }

  std::optional<TempDir> root_;
  std::string old_path_;
  app::OpenOptions options_;
};

TEST_F(OpenTest, OutlookOpensTheMessage) {
  stub("osascript", 0);
  auto out = app::open(sample_hit(), options_);
  ASSERT_TRUE(out.ok()) << out.error().chain();
  EXPECT_EQ(*out, "opened 4711 in Outlook");
  EXPECT_EQ(args_of("osascript"),
            "-e\ntell application \"Microsoft Outlook\"\nactivate\nopen message id 4711\nend tell\n");
  EXPECT_FALSE(fs::exists(mail_dir()));
}

TEST_F(OpenTest, ACopyWhenTheScriptFailsRemovedLater) {
  stub("osascript", 1, "  execution error: Outlook got an error  \n");
  stub("xdg-open", 0);
  auto first = app::open(sample_hit(), options_);
  ASSERT_TRUE(first.ok()) << first.error().chain();
  auto second = app::open(sample_hit(), options_);
  ASSERT_TRUE(second.ok()) << second.error().chain();
  std::vector<fs::path> files = copies();
  ASSERT_EQ(files.size(), 1u) << "the earlier copy is removed";
  EXPECT_EQ(*second, "opened a copy at " + files[0].string());
  EXPECT_EQ(files[0].filename().string().substr(0, 4), ".tmp");
  EXPECT_EQ(files[0].extension(), ".eml");
  EXPECT_EQ(files[0].filename().string().size(), 4u + 6u + 4u);
  EXPECT_EQ(read(files[0]), app::eml(sample_hit()));
  EXPECT_EQ(args_of("xdg-open"), files[0].string() + "\n");
  struct stat st;
  ASSERT_EQ(::stat(mail_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (int i = 0; i < 300 && fs::exists(files[0]); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(files[0])) << "the copy is deleted after the delay";
}

TEST_F(OpenTest, BothFail) {
  struct Case {
    const char* name;
    int script_status;  // -1: no osascript at all
    int open_status;    // -1: no opener at all
    const char* err;
    const char* expected;
  };
  const Case cases[] = {
      {"script refused, opener refused", 1, 3, "denied",
       "\"osascript\" failed: denied, and the copy failed: \"xdg-open\" failed: denied"},
      {"nothing installed", -1, -1, "",
       "cannot run \"osascript\", and the copy failed: cannot run \"xdg-open\""},
      {"silent failure", 2, -1, "   ",
       "\"osascript\" failed: no message, and the copy failed: cannot run \"xdg-open\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin());
    fs::create_directories(bin());
    if (c.script_status >= 0) stub("osascript", c.script_status, c.err);
    if (c.open_status >= 0) stub("xdg-open", c.open_status, c.err);
    auto out = app::open(sample_hit(), options_);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().what(), c.expected);
  }
}

TEST_F(OpenTest, APlantedDirectoryIsRefused) {
  stub("osascript", 1, "no");
  stub("xdg-open", 0);
  fs::create_directories(options_.temp_dir);
  fs::create_directories(root_->path() / "elsewhere");
  fs::create_directory_symlink(root_->path() / "elsewhere", mail_dir());
  auto out = app::open(sample_hit(), options_);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().what(),
            "\"osascript\" failed: no, and the copy failed: " + mail_dir().string() + " is a symbolic link");
  EXPECT_TRUE(fs::is_empty(root_->path() / "elsewhere"));

  fs::remove(mail_dir());
  std::ofstream(mail_dir()) << "a file";
  EXPECT_EQ(app::private_mail_dir(options_.temp_dir).error().what(), mail_dir().string() + " is not a directory");

  fs::remove(mail_dir());
  fs::create_directory(mail_dir());
  fs::permissions(mail_dir(), fs::perms::all);
  auto dir = app::private_mail_dir(options_.temp_dir);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all) << "narrowed to the owner";
}

TEST_F(OpenTest, AnUnwritableDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  stub("osascript", 1, "no");
  stub("xdg-open", 0);
  fs::create_directories(mail_dir());
  fs::permissions(mail_dir(), fs::perms::owner_read | fs::perms::owner_exec);
  auto out = app::open(sample_hit(), options_);
  fs::permissions(mail_dir(), fs::perms::owner_all);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().what(),
            "\"osascript\" failed: no, and the copy failed: cannot create a temp file in " + mail_dir().string());
}

}  // namespace
}  // namespace tamsel::testing
