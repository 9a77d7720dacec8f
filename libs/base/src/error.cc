/*
 * Joins the messages outermost first with ": ", and gives as the cause the same list with its
 * first message dropped.
 */
#include "tm/base/error.h"

namespace tamsel {

std::string Error::chain() const {
  std::string out;
  for (const auto& m : messages_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

Error Error::cause() const {
  if (messages_.size() < 2) return *this;
  Error e(messages_[1]);
  e.messages_.assign(messages_.begin() + 1, messages_.end());
  return e;
}

}  // namespace tamsel
