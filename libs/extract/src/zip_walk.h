#pragma once
// A zip archive in memory, read through libzip with bounds on the entry count and on the bytes
// inflated over all entries, and its XML entries walked with libxml2's streaming reader: no
// network, no DTD loading, no entity substitution, so nothing outside the entry is ever read.
// Shared by the Office Open XML and OpenDocument readers. Not thread-safe; one per file.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tm/base/error.h"
#include "tm/extract/extract.h"

struct zip;

namespace tamsel::extract {

// One step of an XML walk. Element names are local names (no prefix).
class XmlVisitor {
 public:
  virtual ~XmlVisitor() = default;
  // An element opens; `attribute(name)` gives one of its attributes (qualified name) or "".
  // An empty element is closed right after.
  virtual void open(std::string_view name, const class XmlAttributes& attributes) = 0;
  virtual void close(std::string_view name) = 0;
  // Character data (text, CDATA, significant white space) in document order.
  virtual void text(std::string_view text) = 0;
  // True when the walk may end early (the sink is full).
  virtual bool done() const = 0;
};

class XmlAttributes {
 public:
  virtual std::string attribute(const char* name) const = 0;

 protected:
  ~XmlAttributes() = default;
};

class ZipWalk {
 public:
  // Opens the archive in `bytes`, which must outlive this object. Errors: "not a zip archive",
  // "more than N entries".
  static Result<std::unique_ptr<ZipWalk>> open(std::string_view bytes, const Limits& limits);
  ~ZipWalk();

  // The entry names in archive order.
  const std::vector<std::string>& names() const { return names_; }
  bool has(std::string_view name) const;
  // True when any entry is encrypted with a zip password.
  bool encrypted() const { return encrypted_; }

  // The whole entry `name`, at most `max_bytes` of it. Errors: "no entry <name>",
  // "cannot read <name>", "<name> is larger than N bytes", the archive's inflate bound.
  Result<std::string> read(std::string_view name, uint64_t max_bytes);

  // Walks the XML entry `name`. Errors: "no entry <name>", "malformed XML in <name>" (the
  // visitor has seen what came before the fault), the archive's inflate bound.
  Result<void> walk(std::string_view name, XmlVisitor& visitor);

 private:
  ZipWalk() = default;
  zip* archive_ = nullptr;
  std::vector<std::string> names_;
  bool encrypted_ = false;
  uint64_t inflated_ = 0;
  uint64_t max_inflated_ = 0;
  friend struct EntryStream;
};

}  // namespace tamsel::extract
