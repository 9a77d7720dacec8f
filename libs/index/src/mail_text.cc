/*
 * Turns a mail's files into plain text for indexing. `read_mail_file` reads a regular file whole,
 * up to `kMaxFileBytes`. `select_body` parses the data file as a message and takes its HTML body
 * through `body`. When no HTML text comes out, it takes the text of the MIME source instead, and
 * as a last resort the catalogue preview. Every text passes through `tidy`. `init` must run before
 * any worker uses these functions.
 */
#include "tm/index/mail_text.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <libxml/parser.h>
#include <unicode/uchar.h>
#include <sys/stat.h>
#include <unicode/uclean.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "tm/base/gmime_archive.h"
#include "tm/base/paths.h"
#include "tm/base/utf8.h"
#include "tm/index/quote_split.h"

namespace tamsel::text {
namespace {

// The end of `line` without its trailing Unicode white space.
size_t end_without_space(std::string_view line) {
  // `end` holds the byte offset just past the last non-space code point, so an empty or all-space
  // line gives 0.
  size_t end = 0, pos = 0;
  while (pos < line.size()) {
    char32_t c = utf8::next(line, pos);
    if (!u_isUWhiteSpace(c)) end = pos;
  }
  return end;
}

// Also true for the empty string.
bool all_space(std::string_view text) { return end_without_space(text) == 0; }

}  // namespace

void init() {
  static std::once_flag once;
  // Concurrent callers wait until the first one has finished initialising.
  std::call_once(once, [] {
    g_mime_init();
    xmlInitParser();
    UErrorCode err = U_ZERO_ERROR;
    u_init(&err);  // loads ICU's data now rather than racing for it on the first worker
  });
}

std::string tidy(std::string_view text) {
  std::string lines = olk15::normalize_newlines(text);
  std::string out;
  out.reserve(lines.size());
  // `blank` records that one or more empty lines were skipped. Runs of them collapse into one, and
  // leading and trailing ones vanish: "a  \n\n\nb\n\n" gives "a\n\nb".
  bool blank = false;
  size_t pos = 0;
  while (pos < lines.size()) {
    size_t lf = lines.find('\n', pos);
    size_t end = lf == std::string::npos ? lines.size() : lf;
    std::string_view line(lines.data() + pos, end - pos);
    line = line.substr(0, end_without_space(line));
    if (line.empty()) {
      blank = true;
    } else {
      // No blank line is put in front of the first kept line.
      if (blank && !out.empty()) out += '\n';
      blank = false;
      out += line;
      out += '\n';
    }
    pos = end + 1;
  }
  // Drops the newline after the last kept line.
  if (!out.empty()) out.pop_back();
  return out;
}

std::optional<std::string> read_mail_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Anything other than a regular file, or a file larger than the limit, counts as unreadable.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    return std::nullopt;
  }
  // Reads into `out` until the end of the file or until `out` is full; false on an error.
  auto fill = [fd](char* out, size_t size, size_t& have) {
    have = 0;
    while (have < size) {
      const ssize_t n = ::read(fd, out + have, size - have);
      // A read interrupted by a signal is retried.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    return true;
  };
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t have = 0;
  if (!fill(bytes.data(), bytes.size(), have)) return std::nullopt;
  // A file that shrank since fstat is cut to what was actually read.
  bytes.resize(have);
  // A file that grew since fstat is read on, up to the limit.
  char more[1 << 16];
  do {
    if (!fill(more, sizeof more, have)) return std::nullopt;
    if (bytes.size() + have > kMaxFileBytes) return std::nullopt;
    bytes.append(more, have);
  } while (have == sizeof more);
  return bytes;
}

Body body(const olk15::Message& message) {
  // HTML that is only white space, or whose text comes out empty, gives way to the preview.
  if (auto html = message.html_body(); html && !all_space(*html)) {
    Unmarked text = unmark(tidy(html_to_marked_text(*html)));
    if (!text.text.empty()) return {std::move(text.text), Origin::Html, std::move(text.cited)};
  }
  if (auto preview = message.preview(); preview && !all_space(*preview)) {
    return {tidy(*preview), Origin::Preview, {}};
  }
  return {};
}

MailText select_body(const std::filesystem::path& data_file,
                     const std::optional<std::filesystem::path>& source, std::string_view preview) {
  MailText mail;
  // A missing, oversized or unparsable data file marks the mail unreadable, but the source or the
  // preview may still supply a body.
  if (auto bytes = read_mail_file(data_file); !bytes) {
    mail.unreadable = true;
  } else if (auto message = olk15::Message::parse(*bytes); !message.ok()) {
    mail.unreadable = true;
  } else {
    mail.message_class = message.value->message_class();
    // The subject with its reply or forward prefix (the catalogue keeps it without).
    constexpr uint16_t kSubjectId = 1;
    mail.forward = is_forward(message.value->utf16(kSubjectId).value_or(""));
    Body b = body(*message.value);
    mail.body = std::move(b.text);
    mail.origin = b.origin;
    mail.cited = std::move(b.cited);
  }
  // The MIME source replaces a body taken from the preview, but never one taken from HTML.
  if (mail.origin != Origin::Html && source) {
    if (auto block = read_mail_file(*source)) {
      if (auto mime = olk15::source_message(*block); mime.ok()) {
        if (auto text = marked_text_from_mime(*mime.value)) {
          Unmarked u = unmark(*text);
          mail.body = std::move(u.text);
          mail.cited = std::move(u.cited);
          mail.origin = Origin::Mime;
        }
      }
    }
  }
  // `cited` is cleared so that cited runs from an earlier source do not stay attached to the
  // preview text. The origin is set only when tidying leaves some text.
  if (mail.body.empty() && !preview.empty()) {
    mail.body = tidy(preview);
    mail.cited.clear();
    if (!mail.body.empty()) mail.origin = Origin::Preview;
  }
  return mail;
}

}  // namespace tamsel::text
