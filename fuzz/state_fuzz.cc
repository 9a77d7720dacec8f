// The index directory's own small files on any bytes: "synced" (the last update's time) and the
// engine's "meta.json" (the schema). A value read from "synced" is exactly the decimal number in
// it; a schema read from "meta.json" writes back to the same schema; a damaged "meta.json" is
// refused without touching the search database beside it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tm/base/paths.h"
#include "tm/base/temp_dir.h"
#include "tm/engine/index.h"
#include "tm/engine/schema.h"
#include "tm/index/mail_index.h"

namespace {

using namespace tamsel;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

struct Fixture {
  std::optional<TempDir> root;
  std::optional<MailIndex> index;
  std::string meta;  // the "meta.json" the index was created with
};

Fixture make_fixture() {
  Fixture made;
  auto dir = TempDir::create("tm-state-fuzz");
  if (!dir) fail("cannot make a temporary folder");
  made.root.emplace(std::move(*dir));
  auto opened = MailIndex::open(made.root->path() / "index");
  if (!opened) fail("cannot open an empty index");
  made.index.emplace(std::move(*opened));
  auto meta = read_file(made.root->path() / "index" / engine::kMetaFile);
  if (!meta) fail("cannot read meta.json");
  made.meta = *meta;
  return made;
}

// Made once; removed with its folder when the fuzzer exits.
Fixture& fixture() {
  static Fixture f = make_fixture();
  return f;
}

// The "synced" rule written out on its own: white space around, an optional sign, digits only,
// and no overflow.
std::optional<int64_t> expected_synced(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > (__int128{1} << 63)) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT64_MAX || v < INT64_MIN) return std::nullopt;
  return static_cast<int64_t>(v);
}

void synced(std::string_view bytes) {
  Fixture& f = fixture();
  if (!write_file_atomic(f.index->dir() / "synced", bytes)) fail("cannot write synced");
  if (f.index->last_synced() != expected_synced(bytes))
    fail("last_synced differs from the decimal number in the file");
}

void schema_json(std::string_view bytes) {
  auto parsed = engine::Schema::from_json(bytes);
  if (!parsed) return;
  auto again = engine::Schema::from_json(parsed->to_json());
  if (!again || !(*again == *parsed)) fail("a schema does not read back what it wrote");
}

void meta(std::string_view bytes) {
  Fixture& f = fixture();
  const fs::path dir = f.index->dir();
  if (!write_file_atomic(dir / engine::kMetaFile, bytes)) fail("cannot write meta.json");
  auto opened = engine::Index::open(dir);
  if (opened) {
    auto again = engine::Schema::from_json(opened->schema().to_json());
    if (!again || !(*again == opened->schema()))
      fail("an opened schema does not read back what it wrote");
  }
  // Opening the mail index either succeeds with this schema or refuses; neither removes files.
  (void)MailIndex::open(dir);
  std::error_code ec;
  size_t entries = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++entries;
  if (ec || entries < 3) fail("opening removed files of the index");
  if (!write_file_atomic(dir / engine::kMetaFile, f.meta)) fail("cannot restore meta.json");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the file; the rest is its content.
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      synced(bytes);
      break;
    case 1:
      schema_json(bytes);
      break;
    default:
      meta(bytes);
      break;
  }
  return 0;
}
