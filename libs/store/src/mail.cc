#include "tm/store/mail.h"

#include <algorithm>
#include <utility>

#include "tm/base/utf8.h"

namespace tamsel {

// The mails, without their message-source blocks: those are read by kSourceBlocksSql in one pass
// and matched by id, so that reading stays linear whether or not Mail_OwnedBlocks has an index
// on Record_RecordID (a correlated subquery per mail would scan the whole table for each mail
// without one).
const std::string_view kMailsSql = R"(
    SELECT m.Record_RecordID, m.PathToDataFile, m.Record_AccountUID,
           f.Folder_Name, m.Message_NormalizedSubject, m.Message_SenderList,
           m.Message_SenderAddressList, m.Message_ToRecipientAddressList,
           m.Message_CCRecipientAddressList, m.Message_Preview,
           m.Message_TimeReceived, m.Message_TimeSent,
           m.Message_ReadFlag, m.Message_HasAttachment,
           m.Message_IsOutgoingMessage, m.Record_ModDate,
           f.Folder_SpecialFolderType, m.Conversation_ConversationID
      FROM Mail m
      LEFT JOIN Folders f ON f.Record_RecordID = m.Record_FolderID)";

// CROSS JOIN keeps Mail_OwnedBlocks the outer loop, so that the rows of one mail come in its
// table's order, as the first one a lookup by mail would meet.
const std::string_view kSourceBlocksSql = R"(
    SELECT o.Record_RecordID, b.PathToDataFile
      FROM Mail_OwnedBlocks o CROSS JOIN Blocks b ON b.BlockID = o.BlockID
     WHERE o.BlockTag = 1297314403)";

namespace {

constexpr size_t kChunk = 500;

// Reads one row of the mails statement.
Result<Mail> read_mail(const sqlite::Statement& s, const AccountMap& accounts) {
  Mail m;
  auto get_text = [&](int col, std::string& out) -> Status {
    auto v = s.optional_text(col);
    if (!v) return std::move(v).error();
    out = v->value_or("");
    return Ok{};
  };
  auto id = s.integer(0);
  if (!id) return std::move(id).error();
  m.id = *id;
  auto data_file = s.text(1);
  if (!data_file) return std::move(data_file).error();
  m.data_file = std::move(*data_file);
  auto account = s.integer(2);
  if (!account) return std::move(account).error();
  if (auto it = accounts.find(*account); it != accounts.end()) m.account = it->second;

  std::string* texts[] = {&m.folder,  &m.subject, &m.from_name, &m.from_addr,
                          &m.to_addr, &m.cc_addr, &m.preview};
  for (int i = 0; i < 7; ++i) TM_TRY(get_text(3 + i, *texts[i]));

  int64_t
      ints[8];  // received, sent, read, attachment, outgoing, mod date, folder type, conversation
  std::optional<int64_t> raw[8];
  for (int i = 0; i < 8; ++i) {
    auto v = s.optional_integer(10 + i);
    if (!v) return std::move(v).error();
    raw[i] = *v;
    ints[i] = v->value_or(0);
  }
  m.date = ints[0] != 0 ? ints[0] : ints[1];
  if (raw[2] && *raw[2] == 0) m.flags |= mail_flags::kUnread;
  if (raw[3] && *raw[3] != 0) m.flags |= mail_flags::kAttachment;
  if (raw[4] && *raw[4] != 0) m.flags |= mail_flags::kOutgoing;
  if (raw[6] && *raw[6] == 9) m.flags |= mail_flags::kDeleted;
  m.mod_date = ints[5];
  m.conversation = ints[7];
  return m;
}

// Walks the rows of a source-block statement ordered by mail id alongside mails read in
// ascending id order: one pass over the blocks for any number of mails.
class SourceCursor {
 public:
  explicit SourceCursor(sqlite::Statement stmt) : stmt_(std::move(stmt)) {}

  // The first block path of mail `id` (NULL when that row's path is NULL), or none. Ids must be
  // asked in ascending order.
  Result<std::optional<std::string>> find(int64_t id) {
    for (;;) {
      if (!have_row_) {
        if (done_) return std::optional<std::string>();
        auto row = stmt_.step();
        if (!row) return std::move(row).error();
        if (!*row) {
          done_ = true;
          continue;
        }
        // A row whose mail id is not an integer belongs to no mail.
        auto owner = stmt_.optional_integer(0);
        if (!owner || !*owner) continue;
        row_id_ = **owner;
        have_row_ = true;
      }
      if (row_id_ > id) return std::optional<std::string>();
      have_row_ = false;
      if (row_id_ < id) continue;
      auto path = stmt_.optional_text(1);
      if (!path) return std::move(path).error();
      return std::move(*path);
    }
  }

 private:
  sqlite::Statement stmt_;
  bool have_row_ = false;
  bool done_ = false;
  int64_t row_id_ = 0;
};

// Reads the rows of a mails statement ordered by id, gives each its source block from `sources`
// and hands it to `sink`.
Status collect_mails(sqlite::Statement& s, const AccountMap& accounts, SourceCursor& sources,
                     const MailSink& sink) {
  for (;;) {
    auto row = s.step();
    if (!row) return std::move(row).error();
    if (!*row) return Ok{};
    auto mail = read_mail(s, accounts);
    if (!mail) return std::move(mail).error();
    auto source = sources.find(mail->id);
    if (!source) return std::move(source).error();
    if (*source) mail->source = percent_decode(**source);
    TM_TRY(sink(std::move(*mail)));
  }
}

// The source-block statement with `filter` added, ordered by mail id and then by the table's
// own order (a lookup by mail meets the rows of one mail in that order); a table without row
// ids is ordered by mail id alone.
Result<sqlite::Statement> prepare_blocks(sqlite::Connection& conn, const std::string& filter) {
  const std::string sql = std::string(kSourceBlocksSql) + filter + " ORDER BY o.Record_RecordID";
  if (auto stmt = conn.prepare_cached(sql + ", o.rowid")) return stmt;
  return conn.prepare_cached(sql);
}

std::string placeholders(size_t k) {
  std::string out;
  out.reserve(2 * k);
  for (size_t i = 0; i < k; ++i) out += i ? ",?" : "?";
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<AccountMap> accounts(sqlite::Connection& conn) {
  AccountMap map;
  for (const char* table : {"AccountsMail", "AccountsExchange"}) {
    auto stmt =
        conn.prepare(std::string("SELECT Record_RecordID, Account_EmailAddress FROM ") + table);
    if (!stmt) continue;  // Outlook may lack one of the tables
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      auto id = stmt->optional_integer(0);
      if (!id) return std::move(id).error();
      auto addr = stmt->optional_text(1);
      if (!addr) return std::move(addr).error();
      if (!*id || !*addr || (*addr)->empty()) continue;
      map[**id] = std::move(**addr);
    }
  }
  return map;
}

Status read_mails(sqlite::Connection& conn, const MailSink& sink) {
  auto accts = accounts(conn);
  if (!accts) return std::move(accts).error();
  auto stmt = conn.prepare(std::string(kMailsSql) + " ORDER BY m.Record_RecordID");
  if (!stmt) return std::move(stmt).error();
  auto blocks = prepare_blocks(conn, "");
  if (!blocks) return std::move(blocks).error();
  SourceCursor sources(std::move(*blocks));
  return collect_mails(*stmt, *accts, sources, sink);
}

Status read_mails_by_id(sqlite::Connection& conn, std::span<const int64_t> ids,
                        const MailSink& sink) {
  if (ids.empty()) return Ok{};
  auto accts = accounts(conn);
  if (!accts) return std::move(accts).error();
  std::vector<int64_t> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

  // One chunk's blocks are looked up by its ids (one scan of the table at worst); more chunks
  // share one ordered pass over all blocks, so that the cost never grows with chunks × blocks.
  std::optional<SourceCursor> sources;
  if (sorted.size() <= kChunk) {
    auto blocks =
        prepare_blocks(conn, " AND o.Record_RecordID IN (" + placeholders(sorted.size()) + ")");
    if (!blocks) return std::move(blocks).error();
    for (size_t i = 0; i < sorted.size(); ++i)
      TM_TRY(blocks->bind(static_cast<int>(i + 1), sorted[i]));
    sources.emplace(std::move(*blocks));
  } else {
    auto blocks = prepare_blocks(conn, "");
    if (!blocks) return std::move(blocks).error();
    sources.emplace(std::move(*blocks));
  }
  for (size_t start = 0; start < sorted.size(); start += kChunk) {
    const size_t k = std::min(kChunk, sorted.size() - start);
    auto stmt = conn.prepare_cached(std::string(kMailsSql) + " WHERE m.Record_RecordID IN (" +
                                    placeholders(k) + ") ORDER BY m.Record_RecordID");
    if (!stmt) return std::move(stmt).error();
    for (size_t i = 0; i < k; ++i) TM_TRY(stmt->bind(static_cast<int>(i + 1), sorted[start + i]));
    TM_TRY(collect_mails(*stmt, *accts, *sources, sink));
  }
  return Ok{};
}

Result<std::vector<Mail>> mails(sqlite::Connection& conn) {
  std::vector<Mail> out;
  TM_TRY(read_mails(conn, [&](Mail&& m) -> Status {
    out.push_back(std::move(m));
    return Ok{};
  }));
  return out;
}

Result<std::vector<Mail>> mails_by_id(sqlite::Connection& conn, std::span<const int64_t> ids) {
  std::vector<Mail> out;
  out.reserve(ids.size());
  TM_TRY(read_mails_by_id(conn, ids, [&](Mail&& m) -> Status {
    out.push_back(std::move(m));
    return Ok{};
  }));
  return out;
}

void MailStateChunk::reserve(size_t records, size_t path_bytes) {
  ids_.reserve(records);
  mod_dates_.reserve(records);
  ends_.reserve(records);
  paths_.reserve(path_bytes);
}

void MailStateChunk::push_back(int64_t id, std::string_view data_file, int64_t mod_date) {
  ids_.push_back(id);
  mod_dates_.push_back(mod_date);
  paths_.append(data_file);
  ends_.push_back(paths_.size());
  paths_.push_back('\0');
}

Status read_mail_states(sqlite::Connection& conn, size_t chunk, const MailStateSink& sink) {
  chunk = std::max<size_t>(chunk, 1);
  auto stmt = conn.prepare("SELECT Record_RecordID, PathToDataFile, Record_ModDate FROM Mail");
  if (!stmt) return std::move(stmt).error();
  // Outlook's data file paths run to about 80 bytes.
  constexpr size_t kPathBytes = 96;
  MailStateChunk out;
  out.reserve(chunk, chunk * kPathBytes);
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    auto id = stmt->integer(0);
    if (!id) return std::move(id).error();
    auto file = stmt->text_view(1);
    if (!file) return std::move(file).error();
    auto mod = stmt->optional_integer(2);
    if (!mod) return std::move(mod).error();
    out.push_back(*id, *file, mod->value_or(0));
    if (out.size() == chunk) {
      TM_TRY(sink(std::exchange(out, {})));
      out.reserve(chunk, chunk * kPathBytes);
    }
  }
  if (!out.empty()) TM_TRY(sink(std::move(out)));
  return Ok{};
}

Result<std::vector<MailState>> mail_states(sqlite::Connection& conn) {
  std::vector<MailState> all;
  constexpr size_t kChunk = 4096;
  TM_TRY(read_mail_states(conn, kChunk, [&all](MailStateChunk&& part) -> Status {
    for (size_t i = 0; i < part.size(); ++i) all.push_back(part.state(i));
    return Ok{};
  }));
  return all;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return utf8::lossy(bytes);
}

}  // namespace tamsel
