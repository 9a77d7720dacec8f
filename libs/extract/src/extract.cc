// The kind of a file and the reader that takes it.

#include "tm/extract/extract.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <new>
#include <string>

#include "readers.h"

namespace tamsel::extract {
namespace {

// Lower-cases byte by byte through unsigned char, so bytes above 0x7F reach std::tolower as valid
// values; used on extensions, MIME types and the head of markup.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The text after the last dot, lower-cased: "Report.PDF" gives "pdf". When a slash follows that
// dot, as in "v1.2/readme", the dot is in a directory name and the result is empty. A name with no
// dot, or ending in one, also gives "", which matches no entry.
std::string extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  return lower(name.substr(dot + 1));
}

struct Extension {
  std::string_view ext;
  Kind kind;
};

// Searched in order and compared exactly, so each extension maps to one kind; template and
// macro-enabled forms share their base format's kind.
constexpr Extension kExtensions[] = {
    {"pdf", Kind::Pdf},       {"docx", Kind::Docx},    {"docm", Kind::Docx},
    {"dotx", Kind::Docx},     {"dotm", Kind::Docx},    {"xlsx", Kind::Xlsx},
    {"xlsm", Kind::Xlsx},     {"xltx", Kind::Xlsx},    {"xltm", Kind::Xlsx},
    {"pptx", Kind::Pptx},     {"pptm", Kind::Pptx},    {"ppsx", Kind::Pptx},
    {"potx", Kind::Pptx},     {"odt", Kind::Odt},      {"ott", Kind::Odt},
    {"ods", Kind::Ods},       {"ots", Kind::Ods},      {"odp", Kind::Odp},
    {"otp", Kind::Odp},       {"rtf", Kind::Rtf},      {"txt", Kind::Text},
    {"text", Kind::Text},     {"log", Kind::Text},     {"md", Kind::Text},
    {"csv", Kind::Csv},       {"tsv", Kind::Csv},      {"html", Kind::Html},
    {"htm", Kind::Html},      {"xhtml", Kind::Html},   {"ics", Kind::Calendar},
    {"ifb", Kind::Calendar},  {"vcs", Kind::Calendar}, {"vcf", Kind::Contact},
    {"vcard", Kind::Contact}, {"eml", Kind::Mail},     {"msg", Kind::Mail},
    {"png", Kind::Image},     {"jpg", Kind::Image},    {"jpeg", Kind::Image},
    {"gif", Kind::Image},     {"bmp", Kind::Image},    {"tif", Kind::Image},
    {"tiff", Kind::Image},    {"heic", Kind::Image},   {"webp", Kind::Image},
};

struct MimeType {
  std::string_view type;
  Kind kind;
};

// Matched as prefixes in order, so the specific types must stay ahead of the catch-alls "image/"
// and "text/": "text/csv" meets Csv before "text/" could make it Text. Entries ending in "." take
// any subtype beneath them.
constexpr MimeType kMimeTypes[] = {
    {"application/pdf", Kind::Pdf},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml", Kind::Docx},
    {"application/vnd.ms-word.", Kind::Docx},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml", Kind::Xlsx},
    {"application/vnd.ms-excel.", Kind::Xlsx},
    {"application/vnd.openxmlformats-officedocument.presentationml", Kind::Pptx},
    {"application/vnd.ms-powerpoint.", Kind::Pptx},
    {"application/vnd.oasis.opendocument.text", Kind::Odt},
    {"application/vnd.oasis.opendocument.spreadsheet", Kind::Ods},
    {"application/vnd.oasis.opendocument.presentation", Kind::Odp},
    {"application/rtf", Kind::Rtf},
    {"text/rtf", Kind::Rtf},
    {"text/csv", Kind::Csv},
    {"text/html", Kind::Html},
    {"application/xhtml", Kind::Html},
    {"text/calendar", Kind::Calendar},
    {"text/vcard", Kind::Contact},
    {"text/x-vcard", Kind::Contact},
    {"message/rfc822", Kind::Mail},
    {"application/vnd.ms-outlook", Kind::Mail},
    {"image/", Kind::Image},
    {"text/", Kind::Text},
};

// The extension wins over the MIME type: "a.txt" sent as application/pdf gives Text. An empty name
// and empty type give Unknown, because no entry is empty.
Kind from_name_or_type(std::string_view name, std::string_view mime) {
  std::string ext = extension(name);
  for (const Extension& e : kExtensions)
    if (e.ext == ext) return e.kind;
  std::string type = lower(mime);
  for (const MimeType& m : kMimeTypes)
    if (type.starts_with(m.type)) return m.kind;
  return Kind::Unknown;
}

// The six zip-based document kinds, whose declared kind may stand when the bytes are a zip or an
// OLE compound file.
bool is_office(Kind k) {
  return k == Kind::Docx || k == Kind::Xlsx || k == Kind::Pptx || k == Kind::Odt ||
         k == Kind::Ods || k == Kind::Odp;
}

// The kind of a zip archive by the entry names in its headers, or Unknown when it is none of
// ours. Reads the bytes only: the process that asks may be the one that must not parse a
// hostile archive.
Kind zip_kind(std::string_view bytes) {
  // Entry names are stored uncompressed in a zip's headers, so a substring search over the raw
  // bytes finds them without opening the archive.
  auto has = [&](std::string_view s) { return bytes.find(s) != std::string_view::npos; };
  // Word is tested before Excel and PowerPoint, so a package naming several parts takes the first
  // that matches.
  if (has("[Content_Types].xml")) {
    if (has("word/document")) return Kind::Docx;
    if (has("xl/workbook")) return Kind::Xlsx;
    if (has("ppt/presentation")) return Kind::Pptx;
    return Kind::Unknown;
  }
  // An OpenDocument package names its type in its first entry, "mimetype", stored uncompressed.
  std::string_view head = bytes.substr(0, 200);
  // The mimetype entry and its content sit within the first 200 bytes, and without the name there
  // it is no OpenDocument package.
  if (head.find("mimetype") == std::string_view::npos) return Kind::Unknown;
  if (head.find("opendocument.text") != std::string_view::npos) return Kind::Odt;
  if (head.find("opendocument.spreadsheet") != std::string_view::npos) return Kind::Ods;
  if (head.find("opendocument.presentation") != std::string_view::npos) return Kind::Odp;
  return Kind::Unknown;
}

// True when the start of `bytes` reads as text: no NUL bytes outside a UTF-16 byte order mark.
bool looks_like_text(std::string_view bytes) {
  // A UTF-16 byte order mark passes at once, since UTF-16 text of ASCII letters is half zero
  // bytes.
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return true;
  // Only the first 8 KiB are checked: a NUL byte later on does not stop a file counting as text.
  return bytes.substr(0, 8192).find('\0') == std::string_view::npos;
}

bool starts_with_markup(std::string_view bytes, std::string_view tag) {
  std::string head = lower(bytes.substr(0, 1024));
  // Skips whitespace and any of the bytes EF, BB, BF, each taken alone, so a UTF-8 byte order mark
  // before the tag is ignored. The head is lower-cased, so `tag` must be given in lower case.
  size_t at = head.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  return at != std::string::npos && std::string_view(head).substr(at).starts_with(tag);
}

// libxml2 is set up once per process, before any reader uses it; call_once lets concurrent extract
// calls race here without a second initialisation.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Sends each kind to its reader. Readers write text into `out` and return only a status and a
// reason. Kinds with no reader return Unsupported without touching `out`.
Outcome read(Kind kind, std::string_view bytes, const Limits& limits, Sink& out) {
  switch (kind) {
    case Kind::Pdf:
      return read_pdf(bytes, limits, out);
    case Kind::Docx:
    case Kind::Xlsx:
    case Kind::Pptx:
      return read_ooxml(bytes, limits, out);
    case Kind::Odt:
    case Kind::Ods:
    case Kind::Odp:
      return read_odf(bytes, limits, out);
    case Kind::Rtf:
      return read_rtf(bytes, limits, out);
    case Kind::Text:
    case Kind::Csv:
    case Kind::Calendar:
    case Kind::Contact:
      return read_text(bytes, kind, out);
    case Kind::Html:
      return read_html(bytes, out);
    case Kind::Mail:
      return {Status::Unsupported, "attached mails are read by the mail reader"};
    case Kind::Image:
      return {Status::Unsupported, "images carry no text we read"};
    case Kind::Unknown:
      return {Status::Unsupported, "unknown file type"};
  }
  // Reached only by a value outside the enum.
  return {Status::Unsupported, "unknown file type"};
}

}  // namespace

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Pdf:
      return "pdf";
    case Kind::Docx:
      return "docx";
    case Kind::Xlsx:
      return "xlsx";
    case Kind::Pptx:
      return "pptx";
    case Kind::Odt:
      return "odt";
    case Kind::Ods:
      return "ods";
    case Kind::Odp:
      return "odp";
    case Kind::Rtf:
      return "rtf";
    case Kind::Text:
      return "text";
    case Kind::Csv:
      return "csv";
    case Kind::Html:
      return "html";
    case Kind::Calendar:
      return "calendar";
    case Kind::Contact:
      return "contact";
    case Kind::Mail:
      return "mail";
    case Kind::Image:
      return "image";
    case Kind::Unknown:
      return "unknown";
  }
  return "unknown";
}

std::string_view status_name(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::Encrypted:
      return "encrypted";
    case Status::Unreadable:
      return "unreadable";
    case Status::Unsupported:
      return "unsupported";
  }
  return "unsupported";
}

Kind sniff(std::string_view bytes, std::string_view name, std::string_view mime) {
  Kind declared = from_name_or_type(name, mime);
  // Signatures at the start first: a PDF may have bytes before its header, so that a zip or an
  // RTF file holding "%PDF-" in its first kilobyte must not pass for one.
  if (bytes.starts_with("PK\x03\x04")) {
    // Any other zip archive is none of ours, whatever it holds.
    Kind k = zip_kind(bytes);
    // A recognised package wins over the name. An unrecognised zip keeps a declared office kind
    // ("report.docx" without the markers stays Docx, to be judged by its reader), and is otherwise
    // Unknown ("photos.zip").
    return k != Kind::Unknown || !is_office(declared) ? k : declared;
  }
  // An OLE compound file: an Outlook message, a legacy Office file, or an Office Open XML file
  // encrypted with a password (which keeps its declared kind).
  if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
    // Only office and mail kinds survive here; a ".doc" file has no entry in kExtensions, so it is
    // declared Unknown and comes out Unknown.
    return is_office(declared) || declared == Kind::Mail ? declared : Kind::Unknown;
  }
  if (bytes.starts_with("{\\rtf")) return Kind::Rtf;
  if (bytes.starts_with("\x89PNG") || bytes.starts_with("\xFF\xD8\xFF") ||
      bytes.starts_with("GIF8") || bytes.starts_with(std::string_view("II*\0", 4)) ||
      bytes.starts_with(std::string_view("MM\0*", 4)))
    return Kind::Image;
  // A PDF header anywhere in the first KiB counts, because the zip and RTF tests above have
  // already claimed their files.
  if (bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos) return Kind::Pdf;
  // A declared kind other than Text is taken without looking at the content: "data.csv" is Csv. A
  // declared Text file is still examined, so "page.txt" that begins with "<html" becomes Html.
  if (declared != Kind::Unknown && declared != Kind::Text) return declared;
  // Bytes with NULs and no known signature are Unknown, whatever the name.
  if (!looks_like_text(bytes)) return Kind::Unknown;
  if (starts_with_markup(bytes, "<!doctype html") || starts_with_markup(bytes, "<html"))
    return Kind::Html;
  if (starts_with_markup(bytes, "begin:vcalendar")) return Kind::Calendar;
  if (starts_with_markup(bytes, "begin:vcard")) return Kind::Contact;
  return Kind::Text;
}

Result<Extracted> extract(std::string_view bytes, std::string_view name, std::string_view mime,
                          const Limits& limits) {
  try {
    init_once();
    Extracted result;
    // The kind is sniffed before the size check, so an oversized file still reports its kind.
    result.kind = sniff(bytes, name, mime);
    if (bytes.size() > limits.max_input_bytes) {
      result.status = Status::Unreadable;
      // With the default limit this reads "larger than 67108864 bytes".
      result.reason = "larger than " + std::to_string(limits.max_input_bytes) + " bytes";
      return result;
    }
    // Password-protected Office Open XML travels inside an OLE compound file.
    if (is_office(result.kind) && bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
      result.status = Status::Encrypted;
      return result;
    }
    // The sink holds at most max_text_bytes. Its text and cut flag are kept whatever the status,
    // so an Unreadable result carries what was read before the fault.
    Sink out(limits.max_text_bytes);
    Outcome outcome = read(result.kind, bytes, limits, out);
    result.status = outcome.status;
    result.reason = std::move(outcome.reason);
    result.cut = out.cut();
    result.text = out.take();
    return result;
  } catch (const std::bad_alloc&) {
    return Error("not enough memory to extract text");
  } catch (const std::exception& e) {
    return make_error("cannot extract text", Error(e.what()));
  }
}

}  // namespace tamsel::extract
