// OpenDocument text, spreadsheets and presentations: the character data of content.xml's body,
// without the deleted text of tracked changes.

#include <string>

#include "readers.h"
#include "zip_walk.h"

namespace tamsel::extract {
namespace {

constexpr uint64_t kMaxManifestBytes = 1 << 20;

// Sends body text to the sink only while skipped_ is zero. skipped_ counts open tracked-changes
// elements, so deleted text kept inside them stays out even when they nest.
class ContentText final : public XmlVisitor {
 public:
  explicit ContentText(Sink& out) : out_(out) {}
  void open(std::string_view name, const XmlAttributes&) override {
    if (name == "body") {
      in_body_ = true;
    } else if (name == "tracked-changes") {
      ++skipped_;
    } else if (name == "s") {
      // Space and tab elements become characters through text(), so they follow the same body and
      // skip rules.
      text(" ");
    } else if (name == "tab") {
      text("\t");
    } else if (name == "line-break") {
      if (in_body_ && skipped_ == 0) out_.line();
    }
  }
  void close(std::string_view name) override {
    if (name == "body") {
      in_body_ = false;
    } else if (name == "tracked-changes") {
      --skipped_;
    } else if (name == "p" || name == "h" || name == "table-row") {
      if (in_body_ && skipped_ == 0) out_.line();
    } else if (name == "table-cell") {
      if (in_body_ && skipped_ == 0) out_.tab();
    }
  }
  void text(std::string_view text) override {
    if (in_body_ && skipped_ == 0) out_.add(text);
  }
  bool done() const override { return out_.full(); }

 private:
  Sink& out_;
  bool in_body_ = false;
  int skipped_ = 0;
};

}  // namespace

Outcome read_odf(std::string_view bytes, const Limits& limits, Sink& out) {
  auto zip = ZipWalk::open(bytes, limits);
  if (!zip) return unreadable(zip.error().what());
  ZipWalk& walk = **zip;
  // Zip-level encryption is reported as Encrypted, with no reason, before any part is read.
  if (walk.encrypted()) return {Status::Encrypted, {}};
  // Encrypted OpenDocument files keep a plain zip and say so in their manifest.
  if (walk.has("META-INF/manifest.xml")) {
    auto manifest = walk.read("META-INF/manifest.xml", kMaxManifestBytes);
    if (!manifest) return unreadable(manifest.error().what());
    // The manifest is searched as plain text, up to 1 MiB, for an encryption-data element.
    if (manifest->find("encryption-data") != std::string::npos) return {Status::Encrypted, {}};
  }
  ContentText visitor(out);
  // Any error while walking content.xml becomes Unreadable with its message.
  if (Result<void> s = walk.walk("content.xml", visitor); !s) return unreadable(s.error().what());
  return {};
}

}  // namespace tamsel::extract
