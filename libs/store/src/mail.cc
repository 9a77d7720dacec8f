#include "tm/store/mail.h"

#include "tm/base/utf8.h"

namespace tamsel {

const std::string_view kMailsSql = R"(
    SELECT m.Record_RecordID, m.PathToDataFile, m.Record_AccountUID,
           f.Folder_Name, m.Message_NormalizedSubject, m.Message_SenderList,
           m.Message_SenderAddressList, m.Message_ToRecipientAddressList,
           m.Message_CCRecipientAddressList, m.Message_Preview,
           m.Message_TimeReceived, m.Message_TimeSent,
           m.Message_ReadFlag, m.Message_HasAttachment,
           m.Message_IsOutgoingMessage, m.Record_ModDate,
           f.Folder_SpecialFolderType, m.Conversation_ConversationID,
           (SELECT b.PathToDataFile
              FROM Mail_OwnedBlocks o JOIN Blocks b ON b.BlockID = o.BlockID
             WHERE o.Record_RecordID = m.Record_RecordID AND o.BlockTag = 1297314403
             LIMIT 1)
      FROM Mail m
      LEFT JOIN Folders f ON f.Record_RecordID = m.Record_FolderID)";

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

  std::string* texts[] = {&m.folder, &m.subject, &m.from_name, &m.from_addr, &m.to_addr, &m.cc_addr, &m.preview};
  for (int i = 0; i < 7; ++i) TM_TRY(get_text(3 + i, *texts[i]));

  int64_t ints[8];  // received, sent, read, attachment, outgoing, mod date, folder type, conversation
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

  auto source = s.optional_text(18);
  if (!source) return std::move(source).error();
  if (*source) m.source = percent_decode(**source);
  return m;
}

Status collect_mails(sqlite::Statement& s, const AccountMap& accounts, std::vector<Mail>& out) {
  for (;;) {
    auto row = s.step();
    if (!row) return std::move(row).error();
    if (!*row) return Ok{};
    auto mail = read_mail(s, accounts);
    if (!mail) return std::move(mail).error();
    out.push_back(std::move(*mail));
  }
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
    auto stmt = conn.prepare(std::string("SELECT Record_RecordID, Account_EmailAddress FROM ") + table);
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

Result<std::vector<Mail>> mails(sqlite::Connection& conn) {
  auto accts = accounts(conn);
  if (!accts) return std::move(accts).error();
  auto stmt = conn.prepare(kMailsSql);
  if (!stmt) return std::move(stmt).error();
  std::vector<Mail> out;
  TM_TRY(collect_mails(*stmt, *accts, out));
  return out;
}

Result<std::vector<Mail>> mails_by_id(sqlite::Connection& conn, std::span<const int64_t> ids) {
  auto accts = accounts(conn);
  if (!accts) return std::move(accts).error();
  std::vector<Mail> out;
  out.reserve(ids.size());
  for (size_t start = 0; start < ids.size(); start += kChunk) {
    const size_t k = std::min(kChunk, ids.size() - start);
    std::string sql(kMailsSql);
    sql += " WHERE m.Record_RecordID IN (";
    for (size_t i = 0; i < k; ++i) sql += i ? ",?" : "?";
    sql += ")";
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::move(stmt).error();
    for (size_t i = 0; i < k; ++i) TM_TRY(stmt->bind(static_cast<int>(i + 1), ids[start + i]));
    TM_TRY(collect_mails(*stmt, *accts, out));
  }
  return out;
}

Result<std::vector<MailState>> mail_states(sqlite::Connection& conn) {
  auto stmt = conn.prepare("SELECT Record_RecordID, PathToDataFile, Record_ModDate FROM Mail");
  if (!stmt) return std::move(stmt).error();
  std::vector<MailState> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return out;
    auto id = stmt->integer(0);
    if (!id) return std::move(id).error();
    auto file = stmt->text(1);
    if (!file) return std::move(file).error();
    auto mod = stmt->optional_integer(2);
    if (!mod) return std::move(mod).error();
    out.push_back(MailState{*id, std::move(*file), mod->value_or(0)});
  }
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
