// The helper's side: arguments in, bytes on standard input, one framed answer out.

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "frame.h"
#include "tm/extract/isolated.h"

namespace tamsel::extract {
namespace {

// True only when all of `text` is one decimal number within uint64_t; empty text, trailing
// characters and overflow all fail.
bool parse_number(std::string_view text, uint64_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Standard input up to `max` bytes; `over` tells that more followed.
bool read_input(uint64_t max, std::string& out, bool& over) {
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    // Checked before appending, so `out` never passes max; the chunk that would cross it is
    // dropped, and the rest of standard input stays unread.
    if (out.size() + static_cast<size_t>(got) > max) {
      over = true;
      return true;
    }
    out.append(buffer, static_cast<size_t>(got));
  }
}

bool write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t put = ::write(STDOUT_FILENO, data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin without making progress.
    if (put <= 0) return false;
    data.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

// The answer for the file on standard input.
Extracted read_and_extract(const std::string& name, const std::string& mime, const Limits& limits) {
  std::string bytes;
  bool over = false;
  Extracted answer;
  if (!read_input(limits.max_input_bytes, bytes, over)) {
    answer.status = Status::Unreadable;
    answer.reason = "cannot read the file's bytes";
  } else if (over) {
    // The kind is still guessed, from the prefix read before the limit was hit.
    answer.kind = sniff(bytes, name, mime);
    answer.status = Status::Unreadable;
    answer.reason = "larger than " + std::to_string(limits.max_input_bytes) + " bytes";
  } else {
    Result<Extracted> got = extract(bytes, name, mime, limits);
    if (got) {
      answer = std::move(*got);
    } else {
      // A failed extraction still reports a kind from sniff, with the error's chain as the reason.
      answer.kind = sniff(bytes, name, mime);
      answer.status = Status::Unreadable;
      answer.reason = got.error().chain();
    }
  }
  return answer;
}

}  // namespace

int helper_main(int argc, char** argv) {
  std::string name, mime;
  Limits limits;
  // Flags come in pairs with their values. A flag without a value, an unknown flag or a non-number
  // for a limit exits with status 2 before any input is read. The limits for entries, pages and
  // depth are cast to uint32_t.
  for (int i = 1; i < argc; i += 2) {
    std::string_view flag = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "tm-extract: %s needs a value\n", argv[i]);
      return 2;
    }
    std::string_view value = argv[i + 1];
    uint64_t n = 0;
    bool number = parse_number(value, n);
    if (flag == "--name")
      name = value;
    else if (flag == "--mime")
      mime = value;
    else if (flag == "--max-input" && number)
      limits.max_input_bytes = n;
    else if (flag == "--max-text" && number)
      limits.max_text_bytes = n;
    else if (flag == "--max-inflated" && number)
      limits.max_inflated_bytes = n;
    else if (flag == "--max-entries" && number)
      limits.max_zip_entries = static_cast<uint32_t>(n);
    else if (flag == "--max-pages" && number)
      limits.max_pages = static_cast<uint32_t>(n);
    else if (flag == "--max-depth" && number)
      limits.max_depth = static_cast<uint32_t>(n);
    else {
      std::fprintf(stderr, "tm-extract: bad argument %s %s\n", argv[i], argv[i + 1]);
      return 2;
    }
  }
  Extracted answer;
  // Running out of memory while reading or extracting still ends in a framed Unreadable answer
  // instead of an escaping exception.
  try {
    answer = read_and_extract(name, mime, limits);
  } catch (const std::bad_alloc&) {
    answer = Extracted{};
    answer.status = Status::Unreadable;
    answer.reason = "not enough memory to extract text";
  }
  // Exit status 0 only once the whole frame has reached standard output; the parent decodes
  // nothing after a nonzero exit.
  return write_all(encode_frame(answer)) ? 0 : 1;
}

}  // namespace tamsel::extract
