/*
 * Reads mail from mbox files, single message files and maildir or maildir++ trees, and builds a
 * catalogue of accounts, folders and mails with conversations. read_mail_files treats each given
 * path as one file account, one directory account, or a directory of account subdirectories;
 * add_tree and add_file gather raw messages as Found records carrying an account index, a folder
 * path and a maildir seen flag. Each message is then parsed with GMime, whose part tree walk
 * yields bodies, attachment and calendar state, and gets ids, read state, dates and source
 * choices, partly from a hash of its text so that file order does not change them. Account
 * addresses come from the most frequent recipient, and a union-find over message ids and subjects
 * numbers the conversations.
 */
#include "tm/outlook/mail_files.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <unordered_map>

#include "bytes.h"
#include "text_util.h"
#include "tm/base/gmime_archive.h"
#include "tm/base/paths.h"
#include "tm/base/utf8.h"

namespace tamsel::outlook {
namespace fs = std::filesystem;

namespace {

// GMime must be initialised before any parser or stream call; call_once runs g_mime_init a single
// time even when several threads reach this together.
void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

template <typename T>
struct Unref {
  // Drops one GObject reference, so a GPtr must only hold a pointer whose reference the caller
  // owns; a borrowed pointer would be released once too often.
  void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// A null C string becomes an empty string instead of being passed to utf8::lossy.
std::string lossy(const char* s) { return s ? utf8::lossy(s) : std::string(); }

struct Addresses {
  // Two parallel ";"-joined lists: entry k of names belongs to entry k of addrs, with the address
  // standing in where a mailbox has no name.
  std::string names, addrs;
};

// Appends mailboxes in list order and flattens groups by recursing into their members; entries
// that are neither are skipped and a null list leaves out unchanged. Example: "Ann <a@x>, b@y"
// gives addrs "a@x;b@y" and names "Ann;b@y".
void collect(InternetAddressList* list, Addresses& out) {
  if (!list) return;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(ia)) {
      collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(ia)) continue;
    std::string addr = lossy(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)));
    std::string name = lossy(internet_address_get_name(ia));
    // A ";" inside a name would split the joined list in the wrong place.
    std::replace(name.begin(), name.end(), ';', ',');
    std::replace(addr.begin(), addr.end(), ';', ',');
    // Separators are added to both lists together so their entry counts stay equal.
    if (!out.addrs.empty()) {
      out.addrs += ";";
      out.names += ";";
    }
    out.addrs += addr;
    out.names += name.empty() ? addr : name;
  }
}

// Returns Unix seconds, or 0 for a null or unparsable date; callers treat 0 as no date.
int64_t header_date(const char* value) {
  if (!value) return 0;
  GDateTime* dt = g_mime_utils_header_decode_date(value);
  if (!dt) return 0;
  int64_t t = g_date_time_to_unix(dt);
  g_date_time_unref(dt);
  return t;
}

// Filled by walk: the first HTML part and the first non-empty plain part win, later ones are
// ignored.
struct Body {
  std::optional<std::string> html;
  std::string plain;
  bool attachment = false;
  std::string calendar_method;  // set when a text/calendar part exists ("" when it names none)
  // Kept apart from calendar_method because a calendar part may name no method at all.
  bool calendar = false;
};

// Non-text parts give an empty string; the text GMime returns is allocated, so it is copied
// through lossy before g_free.
std::string part_text(GMimeObject* obj) {
  if (!GMIME_IS_TEXT_PART(obj)) return {};
  char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(obj));
  std::string out = lossy(text);
  g_free(text);
  return out;
}

// Depth-first in part order. A nested message part only sets the attachment flag and is not
// descended into, so text inside a forwarded message never fills the bodies.
void walk(GMimeObject* obj, Body& body) {
  if (!obj) return;
  if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart* mp = GMIME_MULTIPART(obj);
    int n = g_mime_multipart_get_count(mp);
    for (int i = 0; i < n; ++i) walk(g_mime_multipart_get_part(mp, i), body);
    return;
  }
  if (GMIME_IS_MESSAGE_PART(obj)) {  // a forwarded message counts as an attachment
    body.attachment = true;
    return;
  }
  if (!GMIME_IS_PART(obj)) return;
  GMimePart* part = GMIME_PART(obj);
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  // A calendar part is neither body nor attachment. Its method comes from the content type
  // parameter, else from a METHOD: line in the text: for "METHOD:CANCEL\r\n" at offset 0 the
  // length is 13 - 0 - 7 = 6, giving "CANCEL"; with no line end, find_first_of gives npos and
  // substr takes the rest.
  if (g_mime_content_type_is_type(ct, "text", "calendar")) {
    body.calendar = true;
    const char* method = g_mime_content_type_get_parameter(ct, "method");
    if (method) body.calendar_method = method;
    if (body.calendar_method.empty()) {
      std::string ics = part_text(obj);
      size_t at = ics.find("METHOD:");
      if (at != std::string::npos)
        body.calendar_method = ics.substr(at + 7, ics.find_first_of("\r\n", at) - at - 7);
    }
    return;
  }
  bool named = g_mime_part_get_filename(part) != nullptr;
  bool text = g_mime_content_type_is_type(ct, "text", "plain") ||
              g_mime_content_type_is_type(ct, "text", "html");
  if (g_mime_part_is_attachment(part) || (named && !text) ||
      (!text && !g_mime_content_type_is_type(ct, "text", "*") &&
       !g_mime_content_type_is_type(ct, "application", "pgp-signature") &&
       !g_mime_content_type_is_type(ct, "application", "pkcs7-signature"))) {
    body.attachment = true;
    return;
  }
  if (g_mime_content_type_is_type(ct, "text", "html")) {
    // The optional is tested rather than emptiness, so an empty first HTML part still blocks later
    // ones, while an empty plain part lets a later plain part fill in.
    if (!body.html) body.html = part_text(obj);
  } else if (g_mime_content_type_is_type(ct, "text", "plain")) {
    if (body.plain.empty()) body.plain = part_text(obj);
  }
}

std::string upper(std::string s) {
  // The unsigned char cast keeps std::toupper defined for bytes above 127; only single bytes are
  // changed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string with_brackets(const char* id) {
  // Null or empty ids give an empty string, so a missing id stays empty rather than becoming "<>".
  if (!id || !*id) return {};
  return "<" + lossy(id) + ">";
}

// Returns the bracketed ids in header order; a null header or a failed parse yields an empty
// vector.
std::vector<std::string> reference_ids(const char* value) {
  std::vector<std::string> out;
  if (!value) return out;
  GMimeReferences* refs = g_mime_references_parse(nullptr, value);
  if (!refs) return out;
  int n = g_mime_references_length(refs);
  for (int i = 0; i < n; ++i)
    out.push_back(with_brackets(g_mime_references_get_message_id(refs, i)));
  g_mime_references_free(refs);
  return out;
}

// One input message before it gets its id.
struct Found {
  // The whole message text; read_mail_files clears it right after parsing.
  std::string raw;
  // Zero-based index into the account name list; mails get it plus one.
  size_t account = 0;
  // Slash-separated folder path, "Inbox" for the account root.
  std::string folder;
  int maildir_seen = -1;  // 1 seen, 0 not seen, -1 no maildir flags
};

bool skipped_name(const std::string& name) {
  // Hidden names and names ending in .md, .tsv or .txt; the size check needs at least one
  // character before the extension.
  if (name.empty() || name[0] == '.') return true;
  for (const char* ext : {".md", ".tsv", ".txt"})
    if (name.size() > std::char_traits<char>::length(ext) && name.ends_with(ext)) return true;
  return false;
}

bool maildir_part(const std::string& name) {
  // Maildir's own subdirectories, which hold messages but never form part of a folder name.
  return name == "cur" || name == "new" || name == "tmp";
}

// Splits an mbox into its messages, dropping the "From " separator lines.
std::vector<std::string> split_mbox(const std::string& data) {
  std::vector<std::string> out;
  size_t pos = 0;
  std::optional<size_t> start;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    size_t next = end == std::string::npos ? data.size() : end + 1;
    // A "From " line starts a message only at the start of the data or right after an empty line,
    // since data[pos - 2] being '\n' means the previous line was blank.
    bool separator =
        data.compare(pos, 5, "From ") == 0 && (pos == 0 || (pos >= 2 && data[pos - 2] == '\n'));
    if (separator) {
      // Text before the first separator is dropped because start is still unset.
      if (start) out.push_back(data.substr(*start, pos - *start));
      start = next;
    }
    pos = next;
  }
  // The last message runs to the end; a file ending on a separator line adds nothing more.
  if (start && *start < data.size()) out.push_back(data.substr(*start));
  for (auto& m : out)
    while (m.size() >= 2 && m.ends_with("\n\n")) m.pop_back();
  return out;
}

// Examples: ".Work.Reports/cur" gives "Work/Reports", "Archive/Old/new" gives "Archive/Old", and
// an empty path gives "Inbox".
std::string folder_name(const fs::path& relative_dir) {
  std::string out;
  for (const auto& part : relative_dir) {
    std::string s = part.string();
    if (s.empty() || s == "." || maildir_part(s)) continue;
    if (s[0] == '.') {  // maildir++: ".Work.Reports"
      s = s.substr(1);
      std::replace(s.begin(), s.end(), '.', '/');
    }
    out += (out.empty() ? "" : "/") + s;
  }
  return out.empty() ? "Inbox" : out;
}

int special_type(const std::string& folder) {
  // Matches only the last path part, lowercased byte by byte with spaces turned to underscores, so
  // "Sent Items" becomes "sent_items". Sent names return 8, which read_mail_files reads as
  // outgoing; unknown names return 0.
  std::string last =
      folder.substr(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/') + 1);
  std::string l;
  for (char c : last)
    l.push_back(c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (l == "deleted_items" || l == "deleted" || l == "trash" || l == "papierkorb" ||
      l == "gelöschte_elemente")
    return kDeletedItems;
  if (l == "sent" || l == "sent_items" || l == "_sent_mail" || l == "sent_mail" ||
      l == "gesendete_elemente")
    return 8;
  if (l == "inbox") return 1;
  if (l == "drafts") return 16;
  if (l == "junk" || l == "spam" || l == "junk_email") return 12;
  return 0;
}

Status add_file(const fs::path& file, const fs::path& account_root, size_t account,
                std::vector<Found>& out) {
  auto data = read_file(file);
  if (!data) return std::move(data).error().wrap("cannot read " + display(file));
  // The folder is the file's directory relative to the account root, so the file name itself is
  // never part of it.
  std::string folder = folder_name(file.parent_path().lexically_relative(account_root));
  // When a single file is given as its own account, the relative path is not a folder, so it is
  // forced to "Inbox".
  if (account_root == file) folder = "Inbox";
  std::string name = file.filename().string();
  int seen = -1;
  // Maildir flags follow ":2,"; an S after them marks the mail seen. "1.host:2,RS" gives 1,
  // "1.host:2,R" gives 0, and no ":2," leaves -1.
  if (size_t info = name.find(":2,"); info != std::string::npos)
    seen = name.find('S', info + 3) != std::string::npos;
  bool in_maildir = maildir_part(file.parent_path().filename().string());
  // Treated as an mbox only when it starts with "From ", is not in a cur/new/tmp directory and is
  // not a .eml file; mbox messages get -1 as they carry no maildir flags.
  if (data->compare(0, 5, "From ") == 0 && !in_maildir && !name.ends_with(".eml")) {
    for (auto& m : split_mbox(*data)) out.push_back({std::move(m), account, folder, -1});
  } else {
    // A single message may still start with an mbox envelope line ("From sender date").
    if (data->compare(0, 5, "From ") == 0)
      data->erase(0, std::min(data->size(), data->find('\n') + 1));
    // The erase above removes at most the first line; a file that is all one line becomes empty.
    out.push_back({std::move(*data), account, std::move(folder), seen});
  }
  return Ok{};
}

// Follows directory symlinks, collects regular files, then sorts them so messages are added in
// path order whatever order the file system lists them in. An iterator error stops the walk and
// fails the whole tree.
Status add_tree(const fs::path& root, const fs::path& account_root, size_t account,
                std::vector<Found>& out) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator
           it(root, fs::directory_options::follow_directory_symlink, ec),
       end;
       it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    std::error_code ignore;
    bool dir = it->is_directory(ignore);
    // Hidden entries are skipped, except maildir++ folders (".Sent") that hold a "cur" folder.
    bool maildir_plus =
        dir && name.size() > 1 && name[0] == '.' && fs::is_directory(it->path() / "cur", ignore);
    if (skipped_name(name) && !maildir_plus) {
      // Stops descent into skipped directories as well as skipping their own entry.
      if (dir) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ignore)) files.push_back(it->path());
  }
  if (ec) return Error(ec.message()).wrap("cannot read " + display(root));
  std::sort(files.begin(), files.end());
  for (const auto& f : files) TM_TRY(add_file(f, account_root, account, out));
  return Ok{};
}

// A directory holding any non-skipped regular file or a cur/new/tmp entry is read as one account;
// otherwise read_mail_files treats its subdirectories as accounts. An unreadable directory gives
// false.
bool has_mail_files(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (skipped_name(name)) continue;
    if (e.is_regular_file(ec) || maildir_part(name)) return true;
  }
  return false;
}

// Union-find over mail indices, for conversations.
struct Sets {
  std::vector<size_t> parent;
  explicit Sets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  size_t find(size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void join(size_t a, size_t b) {
    a = find(a);
    b = find(b);
    // The smaller root becomes the parent, so every set's root is its lowest mail index.
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

}  // namespace

// One pass: tags are dropped, the content of style, script, head and title elements is skipped,
// ends of blocks, rows, list items and br add a newline, and entities are decoded; the result goes
// through utf8::lossy.
std::string html_to_text(std::string_view html) {
  std::string out;
  out.reserve(html.size() / 2);
  size_t pos = 0;
  auto lower_at = [&](size_t p, std::string_view word) {
    if (p + word.size() > html.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(html[p + i])) != word[i]) return false;
    return true;
  };
  while (pos < html.size()) {
    char c = html[pos];
    if (c == '<') {
      // Moves pos to the matching "</name" so the tag step below skips the closing tag; without a
      // closing tag p reaches the end, find fails and the rest is dropped.
      for (std::string_view skip : {"style", "script", "head", "title"}) {
        if (lower_at(pos + 1, skip)) {
          std::string close = "</" + std::string(skip);
          size_t p = pos;
          while (p < html.size() && !lower_at(p, close)) ++p;
          pos = p;
          break;
        }
      }
      size_t end = html.find('>', pos);
      if (end == std::string_view::npos) break;
      // The "/h" check needs a digit after it, so "</h2>" adds a newline and "</html>" does not.
      if (lower_at(pos + 1, "br") || lower_at(pos + 1, "/p") || lower_at(pos + 1, "/div") ||
          lower_at(pos + 1, "/tr") ||
          (lower_at(pos + 1, "/h") && pos + 3 < html.size() &&
           std::isdigit(static_cast<unsigned char>(html[pos + 3]))) ||
          lower_at(pos + 1, "/li"))
        out.push_back('\n');
      pos = end + 1;
    } else if (c == '&') {
      size_t end = html.find(';', pos);
      // An entity must end with ";" within 10 characters, else the "&" is kept literally; known
      // names not listed here, like "&copy;", are dropped.
      std::string_view entity = end == std::string_view::npos || end - pos > 10
                                    ? ""
                                    : html.substr(pos + 1, end - pos - 1);
      if (entity.empty()) {
        out.push_back('&');
        ++pos;
        continue;
      }
      if (entity == "nbsp")
        out.push_back(' ');
      else if (entity == "amp")
        out.push_back('&');
      else if (entity == "lt")
        out.push_back('<');
      else if (entity == "gt")
        out.push_back('>');
      else if (entity == "quot")
        out.push_back('"');
      else if (entity == "apos")
        out.push_back('\'');
      else if (entity[0] == '#') {
        // "&#x41;" gives hex 41, an "A"; "&#65;" gives the same in decimal. A value of 0,
        // including unparsable digits, becomes the replacement character.
        unsigned long v = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X')
                              ? std::strtoul(std::string(entity.substr(2)).c_str(), nullptr, 16)
                              : std::strtoul(std::string(entity.substr(1)).c_str(), nullptr, 10);
        utf8::append(out, v == 0 ? utf8::kReplacement : static_cast<char32_t>(v));
      }
      pos = end + 1;
    } else {
      out.push_back(c);
      ++pos;
    }
  }
  return utf8::lossy(out);
}

namespace {

// `parse_mail`, also giving the first plain-text part's text.
Mail parse_mail_with_plain(std::string_view mime, std::string* plain) {
  init_gmime();
  Mail mail;
  // The text is kept even when parsing fails, in which case only mime is set.
  mail.mime = std::string(mime);
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(mime.data(), mime.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GMimeMessage* raw = g_mime_parser_construct_message(parser.get(), nullptr);
  if (!raw) return mail;
  // From here msg owns the reference returned by the parser.
  GPtr<GMimeMessage> msg(raw);
  GMimeObject* obj = GMIME_OBJECT(raw);
  mail.subject = lossy(g_mime_message_get_subject(raw));
  Addresses from, to, cc;
  collect(g_mime_message_get_from(raw), from);
  collect(g_mime_message_get_to(raw), to);
  collect(g_mime_message_get_cc(raw), cc);
  mail.from_addr = from.addrs;
  // The sender list holds display names; when no sender has one it stays empty.
  if (from.names != from.addrs) mail.from_name = from.names;
  mail.to_addr = to.addrs;
  mail.to_name = to.names;
  mail.cc_addr = cc.addrs;
  mail.cc_name = cc.names;
  if (GDateTime* dt = g_mime_message_get_date(raw)) mail.time_sent = g_date_time_to_unix(dt);
  // Received time is the date after the last ";" of the Received header GMime returns; when none
  // parses, the sent time stands in.
  if (const char* received = g_mime_object_get_header(obj, "Received")) {
    const char* semi = std::strrchr(received, ';');
    mail.time_received = header_date(semi ? semi + 1 : nullptr);
  }
  if (mail.time_received == 0) mail.time_received = mail.time_sent;
  mail.message_id = with_brackets(g_mime_message_get_message_id(raw));
  auto in_reply_to = reference_ids(g_mime_object_get_header(obj, "In-Reply-To"));
  // Only the first In-Reply-To id is kept; References are joined by single spaces, the separator
  // the conversation step splits on.
  if (!in_reply_to.empty()) mail.in_reply_to = in_reply_to.front();
  auto refs = reference_ids(g_mime_object_get_header(obj, "References"));
  for (const auto& r : refs) mail.references += (mail.references.empty() ? "" : " ") + r;

  Body body;
  GMimeObject* top = g_mime_message_get_mime_part(raw);
  walk(top, body);
  mail.has_attachment = body.attachment;
  mail.html_body = body.html;
  if (plain) *plain = body.plain;
  // The preview prefers the plain text and falls back to the HTML converted to text.
  std::string text =
      !body.plain.empty() ? body.plain : (body.html ? html_to_text(*body.html) : std::string());
  mail.preview = detail::make_preview(text);
  if (body.calendar) {
    // Upper-casing lets "cancel" match; an empty or unknown method gives a meeting request.
    // Calendar parts take precedence over signing; otherwise message_class keeps its default.
    std::string method = upper(body.calendar_method);
    mail.message_class = method == "CANCEL"  ? "IPM.Schedule.Meeting.Canceled"
                         : method == "REPLY" ? "IPM.Schedule.Meeting.Resp.Pos"
                                             : "IPM.Schedule.Meeting.Request";
  } else if (top && GMIME_IS_MULTIPART_SIGNED(top)) {
    mail.message_class = "IPM.Note.SMIME.MultipartSigned";
  } else if (top && g_mime_content_type_is_type(g_mime_object_get_content_type(top), "application",
                                                "pkcs7-mime")) {
    mail.message_class = "IPM.Note.SMIME";
  }
  return mail;
}

// `text` as the HTML that Outlook stores for a plain-text mail: escaped inside one pre element.
std::string pre_html(std::string_view text) {
  return "<html><body><pre>" + detail::html_escape(text) + "</pre></body></html>";
}

// The Outlook mix for one mail, chosen from a hash of its message so that it does not depend on
// the order of the files: 60 in 100 carry an HTML body in the data file (a plain mail's text
// wrapped in pre), one in five of those under the second HTML id; every mail without that body
// keeps its source block, and one in six with it does, so that about half have one.
void apply_outlook_mix(Mail& m, std::string_view plain) {
  // Separate bit ranges of one hash decide each choice, so the choices do not share the same low
  // bits.
  const uint64_t h = detail::hash_text(m.mime);
  const bool html = (h >> 8) % 100 < 60;
  if (!html) {
    // A mail drawn without HTML loses even an HTML body it was parsed with.
    m.html_body.reset();
    m.with_source = true;
    return;
  }
  // A mail with no parsed HTML gets its plain text wrapped in pre; one that had HTML keeps it.
  if (!m.html_body) m.html_body = pre_html(plain);
  m.html_as_98 = (h >> 20) % 5 == 0;
  // Overrides the with_source value read_mail_files set before calling this.
  m.with_source = (h >> 32) % 6 == 0;
}

}  // namespace

Mail parse_mail(std::string_view mime) { return parse_mail_with_plain(mime, nullptr); }

// Accounts are numbered from 1 in the order their names are pushed: a file account is named after
// its stem, a directory account after its name (its parent's name when the path ends in a
// separator), a container's accounts after its sorted subdirectories.
Result<Catalogue> read_mail_files(const std::vector<fs::path>& paths, const ReadOptions& options) {
  init_gmime();
  std::vector<Found> found;
  std::vector<std::string> account_names;
  for (const auto& path : paths) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    // A path that cannot be inspected fails the whole read.
    if (ec) return Error(ec.message()).wrap("cannot read " + display(path));
    if (fs::is_regular_file(status)) {
      account_names.push_back(path.stem().string());
      TM_TRY(add_file(path, path, account_names.size() - 1, found));
      continue;
    }
    if (has_mail_files(path)) {
      account_names.push_back(path.filename().empty() ? path.parent_path().filename().string()
                                                      : path.filename().string());
      TM_TRY(add_tree(path, path, account_names.size() - 1, found));
      continue;
    }
    std::vector<fs::path> subdirs;
    for (const auto& e : fs::directory_iterator(path, ec))
      if (!skipped_name(e.path().filename().string()) && e.is_directory())
        subdirs.push_back(e.path());
    if (ec) return Error(ec.message()).wrap("cannot read " + display(path));
    std::sort(subdirs.begin(), subdirs.end());
    for (const auto& dir : subdirs) {
      account_names.push_back(dir.filename().string());
      TM_TRY(add_tree(dir, dir, account_names.size() - 1, found));
    }
  }

  Catalogue c;
  // Folders are keyed by account and path, numbered from 1 in order of their first mail, so
  // folders holding no mail are never created.
  std::map<std::pair<size_t, std::string>, int64_t> folder_ids;
  // Per account, how often each to or cc address occurs, used to choose the account address.
  std::vector<std::map<std::string, size_t>> recipients(account_names.size());
  c.mails.reserve(found.size());
  for (auto& f : found) {
    std::string plain;
    Mail m =
        parse_mail_with_plain(f.raw, options.sources == Sources::kOutlookMix ? &plain : nullptr);
    // The parsed mail keeps its own copy in mime, so the raw text is freed here.
    f.raw.clear();
    m.id = static_cast<int64_t>(c.mails.size()) + 1;
    m.account = static_cast<int64_t>(f.account) + 1;
    auto [it, inserted] =
        folder_ids.try_emplace({f.account, f.folder}, static_cast<int64_t>(folder_ids.size()) + 1);
    if (inserted) c.folders.push_back({it->second, f.folder, special_type(f.folder), 0, m.account});
    m.folder = it->second;
    uint64_t h = detail::hash_text(m.mime);
    // Maildir flags decide when present; otherwise about 7 in 8 mails are read, those whose hash
    // is not a multiple of 8.
    m.read = f.maildir_seen >= 0 ? f.maildir_seen == 1 : h % 8 != 0;
    m.outgoing = special_type(f.folder) == 8;
    if (m.outgoing) m.read = true;
    int64_t base = std::max(m.time_received, m.time_sent);
    // One second to one day after the later of the two times: base 1000 with h % 86400 = 5 gives
    // 1006.
    m.mod_date = base + 1 + static_cast<int64_t>(h % 86400);
    bool has_html = m.html_body.has_value();
    // Mails without HTML always keep their source; kSome also keeps it for every third mail by
    // position (0, 3, 6, ...).
    m.with_source = !has_html || options.sources == Sources::kAll ||
                    (options.sources == Sources::kSome && c.mails.size() % 3 == 0);
    if (options.sources == Sources::kOutlookMix) apply_outlook_mix(m, plain);
    for (std::string_view list : {std::string_view(m.to_addr), std::string_view(m.cc_addr)}) {
      size_t pos = 0;
      // Splits on ";" and skips empty entries; after the last entry pos passes the size and the
      // loop ends.
      while (pos <= list.size() && !list.empty()) {
        size_t end = list.find(';', pos);
        if (end == std::string_view::npos) end = list.size();
        if (end > pos) ++recipients[f.account][std::string(list.substr(pos, end - pos))];
        pos = end + 1;
      }
    }
    c.mails.push_back(std::move(m));
  }
  for (size_t a = 0; a < account_names.size(); ++a) {
    std::string address;
    size_t best = 0;
    // Strictly greater keeps the first of tied addresses in map order; an account without
    // recipients gets an empty address.
    for (const auto& [addr, n] : recipients[a])
      if (n > best) best = n, address = addr;
    c.accounts.push_back({static_cast<int64_t>(a) + 1, account_names[a], address, a % 2 == 1});
  }
  // Mail sent from the account's own address is outgoing wherever it lies.
  for (auto& m : c.mails) {
    // A second pass, since account addresses are only known once every mail has been counted.
    const Account* a = c.account(m.account);
    if (a && !a->address.empty() && m.from_addr == a->address) m.outgoing = m.read = true;
  }

  // Conversations: mails joined through their message ids, then replies without references
  // joined to the first mail of the same subject in the same account.
  Sets sets(c.mails.size());
  std::unordered_map<std::string, size_t> by_id;
  for (size_t i = 0; i < c.mails.size(); ++i)
    if (!c.mails[i].message_id.empty()) by_id.try_emplace(c.mails[i].message_id, i);
  auto link = [&](size_t i, const std::string& id) {
    auto it = by_id.find(id);
    if (it != by_id.end()) sets.join(i, it->second);
  };
  std::map<std::pair<int64_t, std::string>, size_t> by_subject;
  for (size_t i = 0; i < c.mails.size(); ++i) {
    const Mail& m = c.mails[i];
    link(i, m.in_reply_to);
    size_t pos = 0;
    while (pos < m.references.size()) {
      size_t end = m.references.find(' ', pos);
      if (end == std::string::npos) end = m.references.size();
      link(i, m.references.substr(pos, end - pos));
      pos = end + 1;
    }
    std::string norm = normalized_subject(m.subject);
    if (norm.empty()) continue;
    auto [it, inserted] = by_subject.try_emplace({m.account, norm}, i);
    // A later mail with the same normalized subject joins the first only when it has no threading
    // headers and normalizing changed its subject.
    if (!inserted && m.in_reply_to.empty() && m.references.empty() && norm != m.subject)
      sets.join(i, it->second);
  }
  std::unordered_map<size_t, int64_t> numbers;
  for (size_t i = 0; i < c.mails.size(); ++i) {
    auto [it, inserted] =
        numbers.try_emplace(sets.find(i), static_cast<int64_t>(numbers.size()) + 1);
    // Numbers run from 1 in order of each set's first mail and are stored as n * 7 + 100000: the
    // first conversation is 100007, the second 100014.
    c.mails[i].conversation = it->second * 7 + 100000;
  }
  return c;
}

}  // namespace tamsel::outlook
