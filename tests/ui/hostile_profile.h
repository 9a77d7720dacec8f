#pragma once
// A profile of hostile mails written with the stand-in writer: one mail per kind of content that
// has broken mail programs (a 50 MB HTML body, 100,000 nested elements, invalid UTF-8 and
// unpaired UTF-16 surrogates, NUL bytes, 10,000 recipients, a megabyte subject, right-to-left and
// combining-mark text, a 4 MB line) beside a few ordinary ones. Shared by the window's tests, the
// index tests and the window benchmark; header-only so each links only what it already links.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tm/base/error.h"
#include "tm/outlook/catalogue.h"
#include "tm/outlook/writer.h"

namespace tamsel::testing::hostile {

// The mails' ids, in the order written.
enum Id : int64_t {
  kOrdinary1 = 1,
  kOrdinary2,
  kHugeHtml,        // 50 MB of HTML paragraphs; "zebracorn" near the start, "finalword" at the end
  kDeepNesting,     // 100,000 nested <div>s around "deepword"
  kInvalidText,     // invalid UTF-8 in the catalogue, unpaired surrogates in the data file
  kNulBytes,        // NUL bytes in subject, sender, recipients and body
  kManyRecipients,  // 10,000 recipients in To and 2,000 in Cc
  kHugeSubject,     // a subject of 1 MB
  kRightToLeft,     // Hebrew and Arabic with Latin words among them
  kCombining,       // letters under hundreds of combining marks
  kLongLine,        // a body of one 4 MB line without white space breaks
  kOrdinary3,
  kCount = kOrdinary3,
};

// Bytes that are not UTF-8: a stray continuation byte, a cut sequence, an overlong form, 0xFF.
inline const std::string kInvalidUtf8 = "bad\x80 \xC3 \xC0\xAF \xFF\xFE end";
// A lone high and a lone low surrogate as WTF-8 (ED A0 80 = U+D800, ED B0 80 = U+DC00).
inline const std::string kLoneSurrogates = "lone\xED\xA0\x80high \xED\xB0\x80low";

inline std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

inline std::string huge_html(size_t bytes) {
  std::string out = "<html><body><p>zebracorn opens the longest mail</p>\n";
  const std::string paragraph =
      "<p>Quarterly figures for the northern region follow in this paragraph, with "
      "<b>bold</b> words, <a href=\"https://example.com/x\">a link</a> and &amp; entities.</p>\n";
  out.reserve(bytes + 256);
  while (out.size() + paragraph.size() < bytes) out += paragraph;
  out += "<p>finalword closes it</p></body></html>";
  return out;
}

inline outlook::Catalogue catalogue() {
  using outlook::Mail;
  outlook::Catalogue c;
  c.accounts.push_back({1, "Work", "me@example.com", false});
  c.folders.push_back({1, "Inbox", 0, 0, 1});
  c.folders.push_back({2, "Bad " + kInvalidUtf8, 0, 0, 1});
  c.folders.push_back({3, std::string("Nul\0Folder", 10), 0, 0, 1});
  c.folders.push_back(
      {4, "\xD7\x93\xD7\x95\xD7\x90\xD7\xA8 \xD9\x88\xD8\xA7\xD8\xB1\xD8\xAF", 0, 0, 1});
  auto mail = [&](int64_t id, std::string subject, std::string html) {
    Mail m;
    m.id = id;
    m.account = 1;
    m.folder = 1;
    m.subject = std::move(subject);
    m.from_name = "Anna Berg";
    m.from_addr = "anna@example.com";
    m.to_name = "Me";
    m.to_addr = "me@example.com";
    m.time_received = 1'700'000'000 + id * 3600;
    m.time_sent = m.time_received - 60;
    m.message_id = "<m" + std::to_string(id) + "@example.com>";
    m.html_body = std::move(html);
    return m;
  };
  c.mails.push_back(
      mail(kOrdinary1, "Quarterly report", "<p>The quarterly report is attached.</p>"));
  c.mails.push_back(mail(kOrdinary2, "Lunch on Friday", "<p>Shall we meet at noon?</p>"));
  c.mails.push_back(mail(kHugeHtml, "A 50 MB newsletter", huge_html(50u << 20)));
  c.mails.push_back(mail(kDeepNesting, "Deeply nested markup",
                         repeat("<div>", 100'000) + "deepword inside" + repeat("</div>", 100'000)));
  {
    Mail m = mail(kInvalidText, "Invalid " + kInvalidUtf8 + " " + kLoneSurrogates,
                  "<p>Body " + kInvalidUtf8 + "</p><p>" + kLoneSurrogates + " invalidword</p>");
    m.wtf8 = true;
    m.folder = 2;
    m.from_name = "Bad " + kLoneSurrogates + " " + kInvalidUtf8;
    m.from_addr = "bad\xFF@example.com";
    m.to_name = "To " + kInvalidUtf8;
    m.to_addr = "to\xC3@example.com";
    m.cc_name = kLoneSurrogates;
    m.cc_addr = "cc\xED\xA0\x80@example.com";
    m.preview = "Preview " + kLoneSurrogates;
    c.mails.push_back(std::move(m));
  }
  {
    const std::string nul(1, '\0');
    Mail m = mail(kNulBytes, "Nul" + nul + "subject" + nul,
                  "<p>before" + nul + "after nulword</p>" + nul);
    m.folder = 3;
    m.from_name = "Nul" + nul + "Sender";
    m.from_addr = "nul" + nul + "@example.com";
    m.to_addr = "a@example.com;" + nul + ";b@example.com";
    m.preview = nul + nul;
    c.mails.push_back(std::move(m));
  }
  {
    Mail m =
        mail(kManyRecipients, "To everyone", "<p>A mail to ten thousand people, crowdword.</p>");
    std::string names, addrs, cc_names, cc_addrs;
    for (int i = 0; i < 10'000; ++i) {
      if (i > 0) names += ';', addrs += ';';
      names += "Person " + std::to_string(i);
      addrs += "person" + std::to_string(i) + "@crowd.example.com";
      if (i < 2'000) {
        if (i > 0) cc_names += ';', cc_addrs += ';';
        cc_names += "Copy " + std::to_string(i);
        cc_addrs += "copy" + std::to_string(i) + "@crowd.example.com";
      }
    }
    m.to_name = std::move(names);
    m.to_addr = std::move(addrs);
    m.cc_name = std::move(cc_names);
    m.cc_addr = std::move(cc_addrs);
    c.mails.push_back(std::move(m));
  }
  c.mails.push_back(mail(kHugeSubject, "Megasubject " + repeat("subjectword ", (1u << 20) / 12),
                         "<p>The subject says it all.</p>"));
  {
    // "שלום עולם report مرحبا بالعالم" with digits and parentheses among the RTL words.
    Mail m = mail(kRightToLeft,
                  "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D report (2024) "
                  "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 "
                  "\xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85",
                  "<p dir=\"rtl\">\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D rtlword "
                  "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 "
                  "123 \xE2\x80\xAE reversed \xE2\x80\xAC</p>");
    m.folder = 4;
    m.from_name = "\xD7\x93\xD7\xA0\xD7\x94 \xD7\x9B\xD7\x94\xD7\x9F";
    c.mails.push_back(std::move(m));
  }
  {
    // Each letter under 300 combining marks (grave, acute, tilde, … U+0300–U+036F in turn).
    std::string zalgo;
    for (char letter : std::string("zalgo")) {
      zalgo += letter;
      for (int i = 0; i < 300; ++i) {
        const int mark = 0x300 + i % 0x70;
        zalgo += static_cast<char>(0xC0 | (mark >> 6));
        zalgo += static_cast<char>(0x80 | (mark & 0x3F));
      }
    }
    Mail m = mail(kCombining, "Marks " + zalgo + " combinedword",
                  "<p>" + zalgo + " combinedword</p><p>" + repeat(zalgo + " ", 200) + "</p>");
    m.from_name = zalgo;
    c.mails.push_back(std::move(m));
  }
  c.mails.push_back(
      mail(kLongLine, "One long line",
           "<p>longlineword " + repeat("abcdefghij-", (4u << 20) / 11) + " lastonline</p>"));
  c.mails.push_back(
      mail(kOrdinary3, "Re: Quarterly report", "<p>Thanks, the report looks good.</p>"));
  return c;
}

// Writes the hostile profile into `profile_dir` (which must not hold one yet).
inline Status write(const std::filesystem::path& profile_dir) {
  auto written = outlook::write_profile(profile_dir, catalogue());
  if (!written.ok()) return written.error();
  return {};
}

}  // namespace tamsel::testing::hostile
