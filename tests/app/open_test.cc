/*
 * Checks how a hit becomes a plain-text mail copy and how it gets opened. The eml tests pin the
 * header text: line breaks folded to spaces, address lists, quoting, encoded words and the folding
 * of long fields. The open tests put stub programs first and alone on PATH, so app::open runs
 * osascript and, when that fails, writes a copy into a private directory and hands its path to
 * xdg-open, joining both errors into one message. app::run and private_mail_dir are also tested
 * directly, and the session tests check that an open runs off the calling thread and reports
 * through poll.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <future>

#include "app_fixture.h"
#include "tm/app/open.h"
#include "tm/app/session.h"
#include "tm/base/temp_dir.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;

// Returns the file's bytes unchanged, so line ends and trailing newlines compare exactly.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The base hit every case changes; its subject holds a CR LF pair and its Cc is empty.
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
  // An empty Cc gives no Cc line, the ";" list of To becomes a comma list, the CR LF in the
  // subject becomes two spaces and the body gains a final newline.
  EXPECT_EQ(app::eml(sample_hit()),
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=utf-8\n"
            "Date: Sat, 15 Jun 2024 07:00:00 +0000\n"
            "From: Anna Smith <anna@corp.example>\n"
            "To: me@corp.example, bob@corp.example\n"
            "Subject: Budget  for Q3\n"
            "\n"
            "Hello,\nthe numbers.\n");

  // An empty name leaves the bare address, a newline in Cc folds to a space and the value is then
  // quoted, a body already ending in a newline still gets one more, and a date too large to format
  // drops the Date line.
  Hit h = sample_hit();
  h.from_name.clear();
  h.cc = "carl@corp.example\nx";
  h.body = "ends with a line feed\n";
  h.date = 400000000000LL;  // the year 12,645: no date line
  EXPECT_EQ(app::eml(h),
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=utf-8\n"
            "From: anna@corp.example\n"
            "To: me@corp.example, bob@corp.example\n"
            "Cc: \"carl@corp.example x\"\n"
            "Subject: Budget  for Q3\n"
            "\n"
            "ends with a line feed\n\n");
  // Each CR and each LF becomes one space, so "\r\n" gives two: "a\r\nb\rc\nd" turns into "a  b c
  // d".
  EXPECT_EQ(app::fold("a\r\nb\rc\nd"), "a  b c d");
  EXPECT_EQ(app::debug_quoted("os\"a\\\n"), "\"os\\\"a\\\\\\n\"");
}

// The header fields of `hit`'s copy, each unfolded onto one line, and the longest raw line.
struct Headers {
  // One entry per field, continuation lines appended to the line they continue.
  std::vector<std::string> fields;
  // Counted over raw lines, continuations included, so folding can be checked against its limit.
  size_t longest = 0;
};
Headers headers_of(const Hit& hit) {
  std::string text = app::eml(hit);
  // Keeps everything up to and including the first newline of the blank line, so no body line is
  // counted; with no blank line, npos + 1 wraps to zero and nothing is kept.
  text = text.substr(0, text.find("\n\n") + 1);
  Headers out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    out.longest = std::max(out.longest, line.size());
    // A line starting with a space continues the previous field and is appended with that space,
    // so the result equals the field as it was before folding.
    if (!line.empty() && line[0] == ' ') {
      out.fields.back() += line;  // unfolding drops the line break only
    } else {
      out.fields.push_back(line);
    }
  }
  return out;
}

// Names with commas or beyond ASCII, Outlook's ";" lists, odd addresses and subjects, each
// pinned to the field that a mail reader parses as meant.
TEST(Eml, HeaderFieldsFollowRfc5322) {
  // change is applied to a fresh sample hit; field is the whole expected header line, unfolded.
  struct Case {
    const char* name;
    void (*change)(Hit&);
    const char* field;
  };
  const Case cases[] = {
      {"a comma in a name beyond ASCII is one encoded name",
       [](Hit& h) {
         h.from_name = "Müller, Hans";
         h.from_addr = "hans@firma.de";
       },
       "From: =?utf-8?Q?M=C3=BCller=2C_Hans?= <hans@firma.de>"},
      {"a comma in an ASCII name is quoted", [](Hit& h) { h.from_name = "Smith, Anna"; },
       "From: \"Smith, Anna\" <anna@corp.example>"},
      {"quotes and backslashes in a name are escaped",
       [](Hit& h) { h.from_name = "Anna \"AJ\" Sm\\ith"; },
       "From: \"Anna \\\"AJ\\\" Sm\\\\ith\" <anna@corp.example>"},
      {"a name that looks encoded is encoded", [](Hit& h) { h.from_name = "=?x?="; },
       "From: =?utf-8?Q?=3D=3Fx=3F=3D?= <anna@corp.example>"},
      {"a name without an address", [](Hit& h) { h.from_addr.clear(); }, "From: Anna Smith <>"},
      {"several senders pair with their names",
       [](Hit& h) {
         h.from_name = "Anna;Bob B.";
         h.from_addr = "a@x.example; b@x.example";
       },
       "From: Anna <a@x.example>, \"Bob B.\" <b@x.example>"},
      {"a semicolon list becomes a comma list", [](Hit& h) { h.to = "a@x.example;b@y.example"; },
       "To: a@x.example, b@y.example"},
      {"empty entries and spaces are dropped",
       [](Hit& h) { h.to = " a@x.example ; ;b@y.example;"; }, "To: a@x.example, b@y.example"},
      {"a local part with a space is quoted", [](Hit& h) { h.to = "john smith@x.example"; },
       "To: \"john smith\"@x.example"},
      {"an Exchange name without an at sign is quoted whole",
       [](Hit& h) { h.to = "/O=CORP/OU=EXCHANGE (FYDI)/CN=ANNA"; },
       "To: \"/O=CORP/OU=EXCHANGE (FYDI)/CN=ANNA\""},
      {"an internationalised address stays as it is",
       [](Hit& h) { h.to = "jürgen@müller.example"; }, "To: jürgen@müller.example"},
      {"no recipients", [](Hit& h) { h.to = ""; }, "To: "},
      {"a subject beyond ASCII is encoded", [](Hit& h) { h.subject = "Grüße aus München"; },
       "Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?="},
      {"an ASCII subject that looks encoded is encoded",
       [](Hit& h) { h.subject = "a =?utf-8?Q?b?="; },
       "Subject: =?utf-8?Q?a_=3D=3Futf-8=3FQ=3Fb=3F=3D?="},
      {"an empty subject", [](Hit& h) { h.subject = ""; }, "Subject: "},
  };
  // Each case starts from a new sample hit, so no change carries over to the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hit h = sample_hit();
    c.change(h);
    std::vector<std::string> fields = headers_of(h).fields;
    // The field's name with its colon, e.g. "From:", is used to find the matching line among all
    // fields.
    std::string_view name =
        std::string_view(c.field).substr(0, std::string_view(c.field).find(':') + 1);
    auto it = std::find_if(fields.begin(), fields.end(),
                           [&](const std::string& f) { return f.starts_with(name); });
    ASSERT_NE(it, fields.end());
    EXPECT_EQ(*it, c.field);
  }
}

// Long fields are folded at their spaces into lines of at most 76 characters, encoded words are
// at most 75 long and never split a character, and unfolding gives the field back.
TEST(Eml, LongFieldsAreFolded) {
  Hit h = sample_hit();
  std::string words;
  // Forty words joined by two spaces each, far past one line; the doubled spaces check that
  // unfolding gives back every run of spaces, not just one.
  for (int i = 0; i < 40; ++i) words += (i ? "  " : "") + std::string("word") + std::to_string(i);
  h.subject = words;
  std::string to;
  // Thirty addresses, each followed by ";", so the list also ends with an empty entry that must be
  // dropped.
  for (int i = 0; i < 30; ++i) to += "person" + std::to_string(i) + "@corp.example;";
  h.to = to;
  Headers plain = headers_of(h);
  // No raw header line, continuations included, may exceed 76 characters.
  EXPECT_LE(plain.longest, 76u);
  EXPECT_NE(std::find(plain.fields.begin(), plain.fields.end(), "Subject: " + words),
            plain.fields.end());
  std::string to_field = "To: person0@corp.example";
  for (int i = 1; i < 30; ++i) to_field += ", person" + std::to_string(i) + "@corp.example";
  EXPECT_NE(std::find(plain.fields.begin(), plain.fields.end(), to_field), plain.fields.end());

  h.subject.clear();
  // Sixty non-ASCII words force encoded words; ü and ß each take two UTF-8 bytes starting with C3,
  // so a word ending in "=C3?=" would have split a character.
  for (int i = 0; i < 60; ++i) h.subject += "Grüße ";
  std::string text = app::eml(h);
  size_t start = text.find("Subject: ");
  std::string subject = text.substr(start, text.find("\n\n") - start);
  size_t words_seen = 0;
  // Each encoded word starts at "=?"; its end "?=" is searched from ten characters on, past the
  // prefix "=?utf-8?Q?", because a text starting with an encoded byte such as "=C3" puts a "?="
  // straddling that prefix.
  for (size_t at = subject.find("=?"); at != std::string::npos; at = subject.find("=?", at + 1)) {
    size_t end = subject.find("?=", at + 10) + 2;
    std::string word = subject.substr(at, end - at);
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_FALSE(word.ends_with("=C3?=")) << "a character split across words: " << word;
    ++words_seen;
    // The next search begins at this word's end, so no "=?" inside the word is counted again.
    at = end - 1;
  }
  // More than five words shows the long subject was spread over several encoded words.
  EXPECT_GT(words_seen, 5u);
  EXPECT_LE(headers_of(h).longest, 76u);
}

// Stub programs in `dir`/bin, the only programs on PATH (and the shell they run in) while this
// lives; each records its arguments in `dir`/{name}.args.
class Stubs {
 public:
  // PATH holds only the stub directory, so every program the code runs by name resolves to a stub;
  // the stubs' own interpreter is named by an absolute path and still runs.
  explicit Stubs(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(bin());
    // An unset PATH is kept as an empty string to restore later.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", bin().c_str(), 1);
  }
  ~Stubs() { setenv("PATH", old_path_.c_str(), 1); }
  Stubs(const Stubs&) = delete;
  Stubs& operator=(const Stubs&) = delete;

  fs::path bin() const { return dir_ / "bin"; }
  // A stub that records its arguments and exits with `status` after printing `err`.
  void stub(const std::string& name, int status, const std::string& err = "") const {
    fs::path p = bin() / name;
    // The script writes each argument on its own line into {name}.args, replacing any earlier
    // record, prints err to standard error without a newline and exits with status.
    std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / (name + ".args")).string()
                     << "'\nprintf '%s' '" << err << "' >&2\nexit " << status << "\n";
    // Owner read, write and execute, so the stub can be run.
    fs::permissions(p, fs::perms::owner_all);
  }
  // One line per argument of the stub's latest run.
  std::string args_of(const std::string& name) const { return read(dir_ / (name + ".args")); }

 private:
  fs::path dir_;
  std::string old_path_;
};

// Stub programs on PATH and a private temporary directory.
class OpenTest : public ::testing::Test {
 protected:
  // Copies go to tmp/tm-mail inside the private directory, and the short cleanup delay keeps the
  // removal test quick.
  void SetUp() override {
    auto dir = TempDir::create("open-test");
    ASSERT_TRUE(dir.ok());
    root_.emplace(std::move(*dir));
    stubs_.emplace(root_->path());
    options_.temp_dir = root_->path() / "tmp";
    options_.cleanup_delay = std::chrono::milliseconds(300);
  }
  // Resets PATH as soon as the test ends.
  void TearDown() override { stubs_.reset(); }

  fs::path bin() const { return stubs_->bin(); }
  fs::path mail_dir() const { return options_.temp_dir / "tm-mail"; }
  void stub(const std::string& name, int status, const std::string& err = "") {
    stubs_->stub(name, status, err);
  }
  std::string args_of(const std::string& name) { return stubs_->args_of(name); }
  // A missing directory sets the error code and yields an empty list rather than throwing.
  std::vector<fs::path> copies() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(mail_dir(), ec)) out.push_back(e.path());
    return out;
  }

  std::optional<TempDir> root_;
  std::optional<Stubs> stubs_;
  app::OpenOptions options_;
};

TEST_F(OpenTest, OutlookOpensTheMessage) {
  // A stub that succeeds: the script path ends the open, so no copy directory is ever made.
  stub("osascript", 0);
  auto out = app::open(sample_hit(), options_);
  ASSERT_TRUE(out.ok()) << out.error().chain();
  EXPECT_EQ(*out, "opened 4711 in Outlook");
  // One "-e" argument then the whole script as one argument; the stub prints each followed by a
  // newline, so the script's own line breaks show up as separate lines.
  EXPECT_EQ(
      args_of("osascript"),
      "-e\ntell application \"Microsoft Outlook\"\nactivate\nopen message id 4711\nend tell\n");
  EXPECT_FALSE(fs::exists(mail_dir()));
}

TEST_F(OpenTest, ACopyWhenTheScriptFailsRemovedLater) {
  // The script fails with padded text, so the copy is written and handed to xdg-open.
  stub("osascript", 1, "  execution error: Outlook got an error  \n");
  stub("xdg-open", 0);
  auto out = app::open(sample_hit(), options_);
  ASSERT_TRUE(out.ok()) << out.error().chain();
  std::vector<fs::path> files = copies();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(*out, "opened a copy at " + files[0].string());
  // The name is ".tmp", six more characters and ".eml": 4 + 6 + 4 = 14.
  EXPECT_EQ(files[0].filename().string().substr(0, 4), ".tmp");
  EXPECT_EQ(files[0].extension(), ".eml");
  EXPECT_EQ(files[0].filename().string().size(), 4u + 6u + 4u);
  EXPECT_EQ(read(files[0]), app::eml(sample_hit()));
  EXPECT_EQ(args_of("xdg-open"), files[0].string() + "\n");
  struct stat st;
  ASSERT_EQ(::stat(mail_dir().c_str(), &st), 0);
  // The copy directory is made owner-only, mode 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Waits up to 300 × 10 ms, three seconds, well past the 300 ms delay.
  for (int i = 0; i < 300 && fs::exists(files[0]); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(files[0])) << "the copy is deleted after the delay";
}

// Each open removed every copy, so a second open a moment later deleted the first copy before
// its opener had read it.
TEST_F(OpenTest, TwoOpensInQuickSuccessionKeepEachOthersCopies) {
  stub("osascript", 1, "no");
  stub("xdg-open", 0);
  // An hour-long delay keeps timed removal out of the test, so both copies must still exist at the
  // end.
  options_.cleanup_delay = std::chrono::hours(1);
  Hit first = sample_hit();
  Hit second = sample_hit();
  second.subject = "the second";
  auto a = app::open(first, options_);
  auto b = app::open(second, options_);
  ASSERT_TRUE(a.ok() && b.ok());
  // The outcome is "opened a copy at " followed by the path, so the path is whatever follows that
  // prefix.
  fs::path path_a(a->substr(std::string("opened a copy at ").size()));
  fs::path path_b(b->substr(std::string("opened a copy at ").size()));
  EXPECT_NE(path_a, path_b);
  EXPECT_EQ(read(path_a), app::eml(first));
  EXPECT_EQ(read(path_b), app::eml(second));
  EXPECT_EQ(copies().size(), 2u);
}

// A copy whose clean-up never ran (the program ended within the delay) is removed by a later
// open once it is older than the delay; a younger one may still be on its way to its opener.
TEST_F(OpenTest, CopiesLeftByAnEarlierRunAreRemoved) {
  stub("osascript", 1, "no");
  stub("xdg-open", 0);
  options_.cleanup_delay = std::chrono::minutes(10);
  // The directory is made beforehand with owner-only permissions, as the open itself would make
  // it.
  fs::create_directories(mail_dir());
  fs::permissions(mail_dir(), fs::perms::owner_all);
  const fs::path stale = mail_dir() / ".tmpSTALE1.eml";
  const fs::path young = mail_dir() / ".tmpYOUNG1.eml";
  const fs::path other = mail_dir() / "notes.txt";
  for (const fs::path& p : {stale, young, other}) std::ofstream(p) << "x";
  // Against the ten-minute delay: the stale copy is eleven minutes old and goes, the young one is
  // nine minutes old and stays, and notes.txt stays however old because its name is not a copy's.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(11));
  fs::last_write_time(other, fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::last_write_time(young, fs::file_time_type::clock::now() - std::chrono::minutes(9));
  auto out = app::open(sample_hit(), options_);
  ASSERT_TRUE(out.ok()) << out.error().chain();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(other)) << "only copies are ours to remove";
}

// An opener that starts a program and exits at once, the program keeping standard error open:
// the open ended only when that program did. The program here waits for the file "go" (or
// gives up after about five seconds) and then writes "done".
TEST_F(OpenTest, AProgramLeftRunningByTheOpenerDoesNotHoldTheOpenUp) {
  struct Case {
    const char* name;
    int status;
    std::string err;
    // Otherwise the exact error chain run must return.
    std::string expected;  // empty: success
  };
  const Case cases[] = {
      {"the opener succeeds", 0, "", ""},
      {"the opener fails with a message", 1, "refused", "\"opener\" failed: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path go = root_->path() / "go";
    const fs::path done = root_->path() / "done";
    fs::remove(go);
    fs::remove(done);
    fs::path p = bin() / "opener";
    // The background subshell checks for "go" every 0.05 s at most 100 times, about five seconds,
    // then creates "done"; it inherits the opener's standard error, so a run that waited for that
    // stream to close would block until "done" exists. /bin/sleep is named in full because PATH
    // holds only the stubs.
    std::ofstream(p) << "#!/bin/sh\n"
                     << "( i=0; while [ ! -e '" << go.string()
                     << "' ] && [ $i -lt 100 ]; do /bin/sleep 0.05; "
                     << "i=$((i+1)); done; : > '" << done.string() << "' ) &\n"
                     << "printf '%s' '" << c.err << "' >&2\nexit " << c.status << "\n";
    fs::permissions(p, fs::perms::owner_all);
    Status ran = app::run({"opener"});
    // "done" still missing right after run returns means run came back before the opener's child
    // ended.
    EXPECT_FALSE(fs::exists(done)) << "run waited for the opener's child";
    if (c.expected.empty()) {
      EXPECT_TRUE(ran.ok()) << ran.error().chain();
    } else {
      ASSERT_FALSE(ran.ok());
      EXPECT_EQ(ran.error().chain(), c.expected);
    }
    // Releases the child and waits up to five seconds for "done", so it cannot outlive this case
    // and race with the next case's removal of "go" and "done".
    std::ofstream(go) << "";
    for (int i = 0; i < 500 && !fs::exists(done); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(done));
  }
}

// A program that writes a megabyte to standard error and fails: the message is kept bounded.
TEST_F(OpenTest, ALongMessageIsBounded) {
  fs::path p = bin() / "noisy";
  // Writes 16384 runs of x's to standard error and fails, far more than a message may keep.
  std::ofstream(p)
      << "#!/bin/sh\ni=0; while [ $i -lt 16384 ]; do "
      << "printf '%s' 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' >&2; "
         "i=$((i+1)); done\n"
      << "exit 1\n";
  fs::permissions(p, fs::perms::owner_all);
  Status ran = app::run({"noisy"});
  ASSERT_FALSE(ran.ok());
  const std::string prefix = "\"noisy\" failed: ";
  const std::string& what = ran.error().what();
  // The kept part is the start of the output, right after the prefix.
  ASSERT_TRUE(what.starts_with(prefix + "xxxx"));
  // Between 65536 and 65536 + 4096 bytes follow the prefix: at least 64 KiB of the output and at
  // most 4 KiB beyond that.
  EXPECT_LE(what.size(), prefix.size() + 65536 + 4096);
  EXPECT_GE(what.size(), prefix.size() + 65536);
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
    // The stub directory is emptied for each case, so no stub from an earlier case can answer.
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
  // mail_dir is a symbolic link to another directory: the copy is refused and nothing is written
  // where it points.
  fs::create_directory_symlink(root_->path() / "elsewhere", mail_dir());
  auto out = app::open(sample_hit(), options_);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().what(), "\"osascript\" failed: no, and the copy failed: " +
                                    mail_dir().string() + " is a symbolic link");
  EXPECT_TRUE(fs::is_empty(root_->path() / "elsewhere"));

  fs::remove(mail_dir());
  // A plain file where the directory should be.
  std::ofstream(mail_dir()) << "a file";
  EXPECT_EQ(app::private_mail_dir(options_.temp_dir).error().what(),
            mail_dir().string() + " is not a directory");

  fs::remove(mail_dir());
  fs::create_directory(mail_dir());
  // An existing directory open to everyone (0777) is accepted and narrowed to 0700.
  fs::permissions(mail_dir(), fs::perms::all);
  auto dir = app::private_mail_dir(options_.temp_dir);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all)
      << "narrowed to the owner";
}

TEST_F(OpenTest, AnUnwritableDirectory) {
  // root ignores permission bits, so the write would succeed and the test would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  stub("osascript", 1, "no");
  stub("xdg-open", 0);
  fs::create_directories(mail_dir());
  // Read and execute only: the directory can be listed but no file can be created in it.
  fs::permissions(mail_dir(), fs::perms::owner_read | fs::perms::owner_exec);
  auto out = app::open(sample_hit(), options_);
  // Write permission comes back before any assertion can return early, so the temporary tree can
  // still be removed.
  fs::permissions(mail_dir(), fs::perms::owner_all);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().what(),
            "\"osascript\" failed: no, and the copy failed: cannot create a temp file in " +
                mail_dir().string());
}

// Opening through the session: the open runs on a thread of its own, and the poll that takes in
// background work hands its outcome to the notice.
class SessionOpenTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Stubs go into the profile test's temporary directory; options_ keeps its default cleanup
    // delay.
    stubs_.emplace(root_->path());
    options_.temp_dir = root_->path() / "tmp";
  }
  void TearDown() override { stubs_.reset(); }

  // A profile of one short mail and one whose body is longer than rows keep, and a session.
  app::Session& open_two() {
    outlook::Catalogue c = base_catalogue();
    long_body_.clear();
    // Grows the body until it exceeds kBodyBytes by 100,000 bytes, with words cycling through 977
    // numbers; the final "end" makes a cut body differ from the whole one.
    for (int i = 0; long_body_.size() < app::Session::kBodyBytes + 100'000; ++i)
      long_body_ += "word" + std::to_string(i % 977) + " ";
    long_body_ += "end";
    outlook::Mail long_mail = mail("zulu long", long_body_, 1700000100);
    long_mail.id = 1;
    outlook::Mail short_mail = mail("yankee short", "a short one", 1700000200);
    short_mail.id = 2;
    c.mails = {long_mail, short_mail};
    write_profile(std::move(c));
    return open_session();
  }
  // Polls until an open has ended (at most a minute): the poll that took it in.
  static app::Polled poll_until_opened(app::Session& s) {
    for (int i = 0; i < 6000; ++i) {
      app::Polled polled = s.poll();
      if (polled.opened) return polled;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the open did not end within a minute";
    return {};
  }

  std::optional<Stubs> stubs_;
  app::OpenOptions options_;
  std::string long_body_;
};

TEST_F(SessionOpenTest, TheOutcomeArrivesInAPoll) {
  struct Case {
    const char* name;
    int script_status;
    const char* expected;
  };
  const Case cases[] = {
      {"Outlook shows it", 0, "opened 2 in Outlook"},
      {"both ways fail", 1,
       "\"osascript\" failed: refused, and the copy failed: cannot run \"xdg-open\""},
  };
  app::Session& s = open_two();
  // No function is given, yet the osascript record checked below shows the open program itself
  // runs.
  s.set_opener({}, options_);
  s.set_query("yankee", 6);
  // "yankee" matches only the short mail, whose id 2 the script must name.
  ASSERT_EQ(s.rows().size(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stub is rewritten per case, so its status decides the outcome; with no xdg-open stub, a
    // failing script makes the copy fail too.
    stubs_->stub("osascript", c.script_status, "refused");
    ASSERT_TRUE(s.open_selection());
    EXPECT_EQ(s.notice(), "Opening in Outlook…");
    EXPECT_TRUE(s.busy());
    app::Polled polled = poll_until_opened(s);
    EXPECT_FALSE(polled.refreshing);
    EXPECT_FALSE(polled.refreshed.has_value());
    EXPECT_EQ(s.notice(), c.expected);
    EXPECT_NE(stubs_->args_of("osascript").find("open message id 2\n"), std::string::npos);
    EXPECT_FALSE(s.opening());
    EXPECT_FALSE(s.busy());
  }

  // With no rows, open_selection returns false, starts nothing and leaves the notice as it was.
  s.set_query("nothingmatchesthis", 18);
  s.set_notice("kept");
  EXPECT_FALSE(s.open_selection()) << "no mail to open";
  EXPECT_FALSE(s.opening());
  EXPECT_EQ(s.notice(), "kept");
}

// The row keeps only the beginning of a long body: the open reads it again whole, off the
// interface thread, and no poll waits for it.
TEST_F(SessionOpenTest, ALongMailIsOpenedWhole) {
  app::Session& s = open_two();
  // release holds the opener until the test lets it go; seen receives the hit the opener was
  // given.
  std::promise<void> release;
  auto go = release.get_future().share();
  auto seen = std::make_shared<std::promise<Hit>>();
  s.set_opener(
      [go, seen](const Hit& hit, const app::OpenOptions&) -> Result<std::string> {
        seen->set_value(hit);
        go.wait();
        return std::string("opened by the stand-in");
      },
      options_);
  s.set_query("zulu", 4);
  ASSERT_EQ(s.rows().size(), 1u);
  // The selection appears only once a poll has taken in the read of the long mail, at most a
  // minute.
  for (int i = 0; i < 6000 && s.selection() == nullptr; ++i) {
    s.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(s.selection(), nullptr) << "the long mail was not read within a minute";
  ASSERT_LT(s.selection()->body.size(), long_body_.size()) << "the row keeps it cut";

  ASSERT_TRUE(s.open_selection());
  // Blocks until the opener has run, so the hit seen is the one open_selection handed over.
  Hit opened = seen->get_future().get();
  EXPECT_EQ(opened.id, 1u);
  EXPECT_EQ(opened.body, long_body_) << "read again whole";
  // While the opener is blocked, poll returns at once without an outcome.
  EXPECT_FALSE(s.poll().opened) << "the open still runs";
  EXPECT_TRUE(s.opening());
  EXPECT_EQ(s.notice(), "Opening in Outlook…");
  release.set_value();
  // After release, polling takes in the returned text as the notice.
  poll_until_opened(s);
  EXPECT_EQ(s.notice(), "opened by the stand-in");
}

}  // namespace
}  // namespace tamsel::testing
