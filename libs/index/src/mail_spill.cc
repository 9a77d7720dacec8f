/*
 * Stores the mails of an update as length-prefixed binary records in an unnamed temporary file and
 * reads them back in batches. `create` opens the file inside a fresh temporary directory and
 * unlinks it at once. `append` encodes one mail and its optional state into the shared `buffer_`,
 * then writes an eight-byte length followed by the record and counts it. `finish` flushes and
 * rewinds the file, and `next` reads records until `read_` reaches `count_`, decoding each with
 * `Reader` in the order `append` wrote them. The calls must come in this order: appends, then
 * `finish`, then reads.
 */
#include "mail_spill.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "tm/base/os_error.h"
#include "tm/base/paths.h"
#include "tm/base/temp_dir.h"

namespace tamsel {
namespace {

// The stdio buffer size, so that many small records reach the file in few large writes.
constexpr size_t kBufferBytes = 1 << 20;

// Eight bytes, least significant first: 258 gives 02 01 00 00 00 00 00 00.
void put_u64(std::string& out, uint64_t v) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
  out.append(bytes, 8);
}

// The byte length comes first, so the text may hold any bytes, NUL included.
void put_text(std::string& out, const std::string& text) {
  put_u64(out, text.size());
  out += text;
}

// Reads the fields of one record back from a buffer, in the order `append` wrote them.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  // Fails without consuming anything when fewer than eight bytes remain.
  bool u64(uint64_t& v) {
    if (bytes_.size() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i)
      v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes_[i])) << (8 * i);
    bytes_.remove_prefix(8);
    return true;
  }
  // Signed values round-trip through their bit pattern: -1 is stored as eight 0xFF bytes and is
  // read back as -1.
  bool i64(int64_t& v) {
    uint64_t u = 0;
    if (!u64(u)) return false;
    v = static_cast<int64_t>(u);
    return true;
  }
  bool text(std::string& out) {
    uint64_t n = 0;
    // The length is checked against what remains, so a corrupt length fails instead of reading
    // past the record.
    if (!u64(n) || bytes_.size() < n) return false;
    out.assign(bytes_.data(), n);
    bytes_.remove_prefix(n);
    return true;
  }
  bool at_end() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

// A missing field, or any bytes left over after the last field, rejects the record.
bool decode(std::string_view bytes, SpilledMail& out) {
  Reader r(bytes);
  Mail& m = out.mail;
  uint64_t flags = 0, has_source = 0, has_state = 0;
  if (!r.i64(m.id) || !r.i64(m.date) || !r.i64(m.mod_date) || !r.i64(m.conversation) ||
      !r.u64(flags))
    return false;
  // Only the low eight bits of the stored flags survive.
  m.flags = static_cast<uint8_t>(flags);
  for (std::string* t : {&m.data_file, &m.account, &m.folder, &m.subject, &m.from_name,
                         &m.from_addr, &m.to_addr, &m.cc_addr, &m.preview}) {
    if (!r.text(*t)) return false;
  }
  if (!r.u64(has_source)) return false;
  // A nonzero marker means the optional value follows; zero means it was absent.
  if (has_source != 0 && !r.text(m.source.emplace())) return false;
  if (!r.u64(has_state)) return false;
  if (has_state != 0) {
    State& s = out.state.emplace();
    if (!r.u64(s.mtime) || !r.u64(s.size) || !r.u64(s.mod_date)) return false;
  }
  return r.at_end();
}

}  // namespace

Result<MailSpill> MailSpill::create() {
  auto dir = TempDir::create(".tm-sync");
  if (!dir) return std::move(dir).error();
  auto path = dir->path() / "mails";
  // "w+b" lets the same stream be written first and read back after `finish`.
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (file == nullptr) return os_error(errno).wrap("cannot write " + display(path));
  // The open file outlives its name and its directory, which `dir` removes now.
  if (::unlink(path.c_str()) != 0) {
    Error e = os_error(errno).wrap("cannot write " + display(path));
    std::fclose(file);
    return e;
  }
  // setvbuf has to come before any other operation on the stream, so it follows the open directly.
  std::setvbuf(file, nullptr, _IOFBF, kBufferBytes);
  return MailSpill(std::move(path), file);
}

// The moved-from spill is left with no file, so only one destructor closes it.
MailSpill::MailSpill(MailSpill&& other) noexcept
    : path_(std::move(other.path_)), file_(other.file_), count_(other.count_), read_(other.read_) {
  other.file_ = nullptr;
}

MailSpill::~MailSpill() {
  if (file_ != nullptr) std::fclose(file_);
}

Error MailSpill::write_error() const {
  return os_error(errno).wrap("cannot write " + display(path()));
}

Status MailSpill::append(const Mail& m, const std::optional<State>& state) {
  buffer_.clear();
  for (int64_t v : {m.id, m.date, m.mod_date, m.conversation})
    put_u64(buffer_, static_cast<uint64_t>(v));
  put_u64(buffer_, m.flags);
  for (const std::string* t : {&m.data_file, &m.account, &m.folder, &m.subject, &m.from_name,
                               &m.from_addr, &m.to_addr, &m.cc_addr, &m.preview}) {
    put_text(buffer_, *t);
  }
  put_u64(buffer_, m.source ? 1 : 0);
  if (m.source) put_text(buffer_, *m.source);
  put_u64(buffer_, state ? 1 : 0);
  if (state) {
    for (uint64_t v : {state->mtime, state->size, state->mod_date}) put_u64(buffer_, v);
  }
  std::string length;
  // The length prefix lets `next` size its buffer before it reads the record.
  put_u64(length, buffer_.size());
  if (std::fwrite(length.data(), 1, length.size(), file_) != length.size() ||
      std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    return write_error();
  }
  ++count_;
  return Ok{};
}

Status MailSpill::finish() {
  // The flush pushes out the buffered records before the rewind, so reading starts at the first
  // record.
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return write_error();
  return Ok{};
}

Result<std::vector<SpilledMail>> MailSpill::next(size_t n) {
  std::vector<SpilledMail> out;
  // `count_ - read_` is the number of records left, so the reservation never exceeds what can be
  // returned.
  out.reserve(std::min(n, count_ - read_));
  auto fail = [&](const char* why) { return Error(why).wrap("cannot read " + display(path())); };
  while (out.size() < n && read_ < count_) {
    char length[8];
    if (std::fread(length, 1, 8, file_) != 8) return fail("the file ends early");
    uint64_t size = 0;
    // The result is not checked because exactly eight bytes were just read.
    Reader(std::string_view(length, 8)).u64(size);
    // `buffer_` is reused for every record and grows to the largest one.
    buffer_.resize(size);
    if (std::fread(buffer_.data(), 1, size, file_) != size) return fail("the file ends early");
    if (!decode(buffer_, out.emplace_back())) return fail("a record is malformed");
    ++read_;
  }
  return out;
}

}  // namespace tamsel
