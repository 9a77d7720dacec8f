#pragma once
// Text helpers for building mail: transfer encodings, header words, dates, HTML and previews.

#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::outlook::detail {

// Base64 with lines of 76 characters and CRLF-free "\n" breaks when `wrap` is set.
std::string base64(std::string_view bytes, bool wrap);
// Quoted-printable of UTF-8 text with "\n" line ends; lines at most 76 characters.
std::string quoted_printable(std::string_view text);
// `text` as is when it is printable ASCII, otherwise one or more RFC 2047 "B" words.
std::string header_word(std::string_view text);
// "Tue, 05 Mar 2019 14:03:22 +0100" for Unix seconds `t` shown in a zone `offset_minutes` east.
std::string rfc2822_date(int64_t t, int offset_minutes);
// "2019-03-05 14:03" in UTC, for quote headers.
std::string short_date(int64_t t);
std::string html_escape(std::string_view text);
// A plain body as simple HTML: paragraphs, line breaks, quoted lines in a blockquote.
std::string text_to_html(std::string_view text);
// White space collapsed to single spaces, trimmed, cut to at most 255 characters.
std::string make_preview(std::string_view text);
// "12345678" as an iCalendar UTC time "20190305T140322Z".
std::string ical_time(int64_t t);

}  // namespace tamsel::outlook::detail
