#pragma once
// The text of one file as the readers produce it: appended piece by piece, bounded, with line
// and cell breaks that never pile up. Not thread-safe; one per extraction.

#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::extract {

class Sink {
 public:
  explicit Sink(uint64_t limit) : limit_(limit) {}

  // Appends UTF-8 text (invalid bytes become U+FFFD). Past the limit the text is cut between
  // characters and everything later is dropped.
  void add(std::string_view text);
  // Ends the current line; never starts the text or leaves a blank line.
  void line();
  // Separates two cells or runs by a tab, unless a line or the text is just starting.
  void tab();

  // True once the limit cut the text: readers stop early.
  bool full() const { return cut_; }
  bool cut() const { return cut_; }
  // The text so far, trailing white space removed.
  std::string take();

 private:
  uint64_t limit_;
  std::string text_;
  bool cut_ = false;
};

}  // namespace tamsel::extract
