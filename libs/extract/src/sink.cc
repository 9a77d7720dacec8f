/*
 * Collects one file's text up to limit_ bytes. add repairs invalid UTF-8 and, at the bound,
 * appends only the whole characters that fit and sets cut_, after which every add is ignored. line
 * and tab add a separator only where none is already present.
 */
#include "sink.h"

#include "tm/base/utf8.h"

namespace tamsel::extract {

void Sink::add(std::string_view text) {
  if (cut_ || text.empty()) return;
  std::string clean = utf8::valid(text) ? std::string(text) : utf8::lossy(text);
  // With limit_ 10 and 8 bytes held, a 5-byte piece keeps at most 2 bytes, or fewer if 2 would
  // split a character.
  if (text_.size() + clean.size() > limit_) {
    text_ += utf8::prefix(clean, limit_ - text_.size());
    cut_ = true;
    return;
  }
  text_ += clean;
}

void Sink::line() {
  if (text_.empty() || text_.back() == '\n') return;
  while (!text_.empty() && (text_.back() == ' ' || text_.back() == '\t')) text_.pop_back();
  add("\n");
}

void Sink::tab() {
  if (text_.empty() || text_.back() == '\n' || text_.back() == '\t') return;
  add("\t");
}

std::string Sink::take() {
  while (!text_.empty() && (text_.back() == '\n' || text_.back() == ' ' || text_.back() == '\t'))
    text_.pop_back();
  return std::move(text_);
}

}  // namespace tamsel::extract
