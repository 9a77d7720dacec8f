// PDF through poppler's C++ interface: the text of each page in reading order.

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>
#include <string>

#include "readers.h"

namespace tamsel::extract {
namespace {

void ignore_message(const std::string&, void*) {}

}  // namespace

Outcome read_pdf(std::string_view bytes, const Limits& limits, Sink& out) {
  static std::once_flag quiet;
  // Poppler prints every syntax complaint of a broken file on standard error.
  std::call_once(quiet, [] { poppler::set_debug_error_function(ignore_message, nullptr); });
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return unreadable("not a readable PDF document");
  if (doc->is_locked()) return {Status::Encrypted, {}};
  int pages = doc->pages();
  for (int i = 0; i < pages && static_cast<uint32_t>(i) < limits.max_pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::byte_array text =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::string_view page_text(text.data(), text.size());
    // Poppler ends each page with a form feed.
    while (page_text.ends_with('\f')) page_text.remove_suffix(1);
    out.add(page_text);
    out.line();
    if (out.full()) break;
  }
  return {};
}

}  // namespace tamsel::extract
