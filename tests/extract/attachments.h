#pragma once
// The real attachments of the shared test folder, and the probe test of its MANIFEST: a probe
// is found when it occurs in the text case-insensitively after NFC, with runs of white space
// counted as one space.

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::extract::testing {

inline const std::filesystem::path kAttachments = TM_ATTACHMENTS_DIR;

inline std::string read_attachment(const std::string& relative) {
  std::ifstream in(kAttachments / relative, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// NFC, case-folded, white space runs as one space.
inline std::string folded(std::string_view text) {
  UErrorCode err = U_ZERO_ERROR;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u = icu::Normalizer2::getNFCInstance(err)->normalize(u, err);
  u.foldCase();
  std::string s, out;
  u.toUTF8String(s);
  bool space = false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

inline bool has_probe(std::string_view text, std::string_view probe) {
  return folded(text).find(folded(probe)) != std::string::npos;
}

// One line of the MANIFEST.
struct ManifestRow {
  std::string path;
  std::string note;
  std::vector<std::string> probes;
};

inline std::vector<ManifestRow> manifest() {
  std::ifstream in(kAttachments / "MANIFEST.tsv");
  std::vector<ManifestRow> rows;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream fields(line);
    std::string col;
    while (std::getline(fields, col, '\t')) cols.push_back(col);
    if (cols.size() < 6) continue;
    ManifestRow row{cols[0], cols[5], {}};
    std::string probes = cols.size() > 6 ? cols[6] : "";
    for (size_t start = 0; start < probes.size();) {
      size_t bar = probes.find(" | ", start);
      row.probes.push_back(probes.substr(start, bar - start));
      start = bar == std::string::npos ? probes.size() : bar + 3;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tamsel::extract::testing
