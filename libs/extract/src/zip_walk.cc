/*
 * Opens an in-memory zip with libzip, records its entry names and whether any entry is encrypted,
 * and either reads one entry whole or streams it through libxml2's text reader into an XmlVisitor.
 * Both paths add to one counter, inflated_, that spans every entry of the archive, so
 * max_inflated_ bounds the whole file rather than each entry. EntryStream is the input callback
 * feeding libxml2.
 */
#include "zip_walk.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <zip.h>

#include <algorithm>

namespace tamsel::extract {

// The inflating reader behind one XML walk: stops the parser once the archive's bound is spent.
struct EntryStream {
  ZipWalk* walk;
  zip_file_t* file;
  // Both flags surface to libxml2 only as -1, so walk checks them afterwards to tell an exceeded
  // bound from a read error.
  bool over = false;
  bool failed = false;

  // libxml2 asks for up to len bytes, taking 0 as end of input. The count is added before the
  // bound is checked, so the chunk that crosses the bound already aborts the parse.
  static int read(void* context, char* buffer, int len) {
    auto* s = static_cast<EntryStream*>(context);
    zip_int64_t n = zip_fread(s->file, buffer, static_cast<zip_uint64_t>(len));
    if (n < 0) {
      s->failed = true;
      return -1;
    }
    s->walk->inflated_ += static_cast<uint64_t>(n);
    if (s->walk->inflated_ > s->walk->max_inflated_) {
      s->over = true;
      return -1;
    }
    return static_cast<int>(n);
  }
};

namespace {

// Reads attributes of the node the reader currently sits on, so it is meaningful only during the
// visitor's open call. A missing attribute gives an empty string.
struct ReaderAttributes final : XmlAttributes {
  xmlTextReaderPtr reader;
  explicit ReaderAttributes(xmlTextReaderPtr r) : reader(r) {}
  std::string attribute(const char* name) const override {
    xmlChar* value = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) return {};
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
  }
};

struct ReaderFree {
  void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
};
struct FileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Swallows diagnostics; parse faults still show through the return value of xmlTextReaderRead.
void ignore_error(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

std::string_view view(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

std::string over_message(uint64_t max) {
  return "more than " + std::to_string(max) + " bytes uncompressed";
}

}  // namespace

// The buffer source is created without ownership of the bytes. Until zip_open_from_source succeeds
// the source must be freed here; afterwards the archive owns it.
Result<std::unique_ptr<ZipWalk>> ZipWalk::open(std::string_view bytes, const Limits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return Error("not a zip archive");
  }
  zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(source);
    return Error("not a zip archive");
  }
  // From here the ZipWalk owns the archive, so the entry-count error below releases it through the
  // destructor.
  std::unique_ptr<ZipWalk> walk(new ZipWalk());
  walk->archive_ = archive;
  walk->max_inflated_ = limits.max_inflated_bytes;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0 || static_cast<uint64_t>(count) > limits.max_zip_entries)
    return Error("more than " + std::to_string(limits.max_zip_entries) + " entries");
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // Entries whose stat fails or that lack a name are left out, so names_ may be shorter than
    // count.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || st.name == nullptr)
      continue;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      walk->encrypted_ = true;
    walk->names_.emplace_back(st.name);
  }
  return walk;
}

ZipWalk::~ZipWalk() {
  if (archive_ != nullptr) zip_discard(archive_);
}

bool ZipWalk::has(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

// The shared bound is checked before max_bytes. With max_bytes 100, a 200-byte entry read in one
// chunk fails after that chunk, since out then holds 200 bytes.
Result<std::string> ZipWalk::read(std::string_view name, uint64_t max_bytes) {
  std::string n(name);
  std::unique_ptr<zip_file_t, FileClose> file(zip_fopen(archive_, n.c_str(), 0));
  // has separates a missing entry from one that libzip could not open.
  if (!file) return Error(has(name) ? "cannot read " + n : "no entry " + n);
  std::string out;
  char buffer[16384];
  while (true) {
    zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
    if (got < 0) return Error("cannot read " + n);
    if (got == 0) break;
    inflated_ += static_cast<uint64_t>(got);
    if (inflated_ > max_inflated_) return Error(over_message(max_inflated_));
    out.append(buffer, static_cast<size_t>(got));
    if (out.size() > max_bytes)
      return Error(n + " is larger than " + std::to_string(max_bytes) + " bytes");
  }
  return out;
}

Result<void> ZipWalk::walk(std::string_view name, XmlVisitor& visitor) {
  std::string n(name);
  std::unique_ptr<zip_file_t, FileClose> file(zip_fopen(archive_, n.c_str(), 0));
  if (!file) return Error(has(name) ? "cannot read " + n : "no entry " + n);
  EntryStream stream{this, file.get()};
  // No XML_PARSE_NOENT or XML_PARSE_DTDLOAD: entities stay references and no DTD is fetched.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  // Declared after file and stream, reader is destroyed first, so its callback never reads a
  // closed file.
  std::unique_ptr<xmlTextReader, ReaderFree> reader(
      xmlReaderForIO(&EntryStream::read, nullptr, &stream, n.c_str(), nullptr, options));
  if (!reader) return Error("cannot read " + n);
  xmlTextReaderSetErrorHandler(reader.get(), ignore_error, nullptr);
  ReaderAttributes attributes(reader.get());
  int ret = 0;
  while (!visitor.done() && (ret = xmlTextReaderRead(reader.get())) == 1) {
    switch (xmlTextReaderNodeType(reader.get())) {
      case XML_READER_TYPE_ELEMENT: {
        std::string_view local = view(xmlTextReaderConstLocalName(reader.get()));
        // libxml2 gives no end node for an empty element such as <a/>, so close is sent right
        // after open to keep the visitor's calls balanced.
        bool empty = xmlTextReaderIsEmptyElement(reader.get()) == 1;
        visitor.open(local, attributes);
        if (empty) visitor.close(local);
        break;
      }
      case XML_READER_TYPE_END_ELEMENT:
        visitor.close(view(xmlTextReaderConstLocalName(reader.get())));
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        visitor.text(view(xmlTextReaderConstValue(reader.get())));
        break;
      default:
        break;
    }
  }
  // The bound is tested first, because its -1 also stops the read loop. A visitor that is done
  // accepts a partial walk. Otherwise a ret of 0 means the document ended normally.
  if (stream.over) return Error(over_message(max_inflated_));
  if (visitor.done()) return Ok{};
  if (ret != 0 || stream.failed) return Error("malformed XML in " + n);
  return Ok{};
}

}  // namespace tamsel::extract
