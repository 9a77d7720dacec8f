// The search field without a display (offscreen platform): its UTF-16 conversions and grapheme
// and word boundaries on any bytes, and a random run of editing actions, input method edits,
// caret moves and pastes on random text. After every step the text is valid UTF-8 and the
// selection and the composition lie inside it on character boundaries.

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QList>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "input.h"
#include "tm/base/utf8.h"

namespace {

using namespace tamsel;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

// Reads the fuzzer's bytes as a program of small numbers and strings.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  size_t number() { return byte() | size_t{byte()} << 8; }
  // A string of up to 31 bytes, made valid UTF-8 as the field only ever receives.
  std::string text() {
    size_t n = std::min<size_t>(byte() % 32, size_ - std::min(at_, size_));
    std::string raw(reinterpret_cast<const char*>(data_) + at_, n);
    at_ += n;
    return utf8::lossy(raw);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

bool on_boundary(std::string_view text, size_t offset) {
  return offset == 0 || offset == text.size() ||
         (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80);
}

void check_range(std::string_view text, Range r, const char* what) {
  if (r.start > r.end || r.end > text.size() || !on_boundary(text, r.start) ||
      !on_boundary(text, r.end)) {
    std::fprintf(stderr, "%s [%zu, %zu) in %zu bytes: ", what, r.start, r.end, text.size());
    fail("a range off the text's characters");
  }
}

// The free functions on any bytes.
void boundaries(std::string_view text, size_t offset) {
  const size_t prev = input::previous_boundary(text, offset);
  const size_t next = input::next_boundary(text, offset);
  if (offset > 0 && prev >= std::min(offset, text.size()) && !text.empty())
    fail("previous_boundary not before the offset");
  if (next > text.size() || (offset < text.size() && next <= offset))
    fail("next_boundary not after the offset");
  const size_t word_left = input::previous_word(text, offset);
  const size_t word_right = input::next_word_end(text, offset);
  if (word_left > text.size() || word_right > text.size()) fail("a word boundary past the text");
  if (offset > 0 && word_left >= offset && word_left != 0)
    fail("previous_word not before the offset");
  const Range word = input::word_at(text, offset);
  if (word.start > word.end || word.end > text.size()) fail("word_at outside the text");
  const size_t units = utf8::utf16_units(text, offset);
  const size_t back = utf8::byte_of_utf16(text, units);
  if (back > std::min(offset, text.size()))
    fail("byte_of_utf16(utf16_units(offset)) past the offset");
  if (utf8::utf16_units(text, back) != units) fail("utf16_units and byte_of_utf16 disagree");
  if (utf8::byte_of_utf16(text, offset) > text.size()) fail("byte_of_utf16 past the text");
  if (utf8::valid(text) && on_boundary(text, offset) && offset <= text.size() && back != offset) {
    fail("a character boundary does not survive UTF-16 and back");
  }
}

void check_field(const TextInput& field) {
  const std::string& text = field.text();
  if (!utf8::valid(text)) fail("the field's text is invalid UTF-8");
  check_range(text, field.selection(), "selection");
  if (field.composing()) check_range(text, *field.composing(), "composition");
  const Range units = field.selected_text_range();
  if (input::range_from_utf16(text, units) != field.selection())
    fail("selected_text_range does not map back");
  if (field.caret_chars() > utf8::char_count(text))
    fail("more characters before the caret than in the text");
  const auto whole = field.text_for_range({0, utf8::utf16_units(text, text.size())});
  if (whole.first != text) fail("text_for_range of everything is not the text");
}

}  // namespace

// Fontconfig keeps its configuration and caches for the process's life and never frees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(*argc, *argv);  // kept for the process's life
  (void)app;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if (data[0] % 2 == 0) {
    // The free functions on the raw bytes after the offset.
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    boundaries(text, text.empty() ? 0 : data[1] % (text.size() + 2));
    return 0;
  }
  static TextInput* field = [] {
    auto* made = new TextInput(QStringLiteral("Search mail"));
    made->resize(240, 28);
    return made;
  }();
  Reader in(data + 1, size - 1);
  field->set_text_quietly(in.text(), in.byte());
  check_field(*field);
  for (int steps = 0; !in.done() && steps < 64; ++steps) {
    switch (in.byte() % 10) {
      case 0:
        field->run(static_cast<input::Action>(in.byte() % input::kActionCount));
        break;
      case 1: {
        const Range units{in.byte(), in.byte()};
        field->replace_text_in_range(in.byte() % 2 ? std::optional<Range>(units) : std::nullopt,
                                     in.text());
        break;
      }
      case 2: {
        const Range units{in.byte(), in.byte()};
        const Range selected{size_t{in.byte()} % 8, size_t{in.byte()} % 8};
        const bool with_units = in.byte() % 2;
        std::string marked = in.text();
        field->replace_and_mark_text_in_range(
            with_units ? std::optional<Range>(units) : std::nullopt, marked,
            in.byte() % 2 ? std::optional<Range>(selected) : std::nullopt);
        break;
      }
      case 3:
        field->unmark_text();
        break;
      case 4: {
        // The caret primitives take offsets on characters, as the mouse gives them.
        const std::string& text = field->text();
        const size_t offset = utf8::byte_of_utf16(text, utf8::utf16_units(text, in.byte()));
        in.byte() % 2 ? field->put_caret(offset) : field->extend_to(offset);
        break;
      }
      case 5: {
        QGuiApplication::clipboard()->setText(QString::fromStdString(in.text()));
        field->paste();
        break;
      }
      case 6: {
        // An input method: a preedit string, or a commit that replaces a span around the caret.
        const std::string preedit = in.text();
        const std::string commit = in.text();
        QInputMethodEvent event(QString::fromStdString(preedit), {});
        if (!commit.empty() || in.byte() % 2) {
          event.setCommitString(QString::fromStdString(commit), int(in.byte() % 9) - 4,
                                in.byte() % 5);
        }
        QCoreApplication::sendEvent(field, &event);
        break;
      }
      case 7: {
        const Range units{in.byte(), in.byte()};
        const auto [text, actual] = field->text_for_range(units);
        if (!utf8::valid(text)) fail("text_for_range gave invalid UTF-8");
        (void)field->bounds_for_range(units);
        break;
      }
      case 8: {
        const QPointF point(int(in.byte()) - 20, int(in.byte() % 40) - 5);
        const size_t offset = field->offset_at_point(point);
        if (!on_boundary(field->text(), offset)) fail("offset_at_point off a character boundary");
        if (auto units = field->character_index_for_point(point)) {
          if (*units > utf8::utf16_units(field->text(), field->text().size()))
            fail("a character index past the text");
        }
        break;
      }
      default:
        (void)field->marked_text_range();
        break;
    }
    check_field(*field);
  }
  return 0;
}
