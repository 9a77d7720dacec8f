#pragma once
// Helpers of the stand-in's tests: whole directory trees, raw catalogue queries.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tm/base/paths.h"
#include "tm/base/temp_dir.h"

namespace tamsel::outlook::testing {

// Every file below `root` by relative path, with its bytes.
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    auto bytes = read_file(e.path());
    out[e.path().lexically_relative(root).string()] = bytes ? *bytes : "<unreadable>";
  }
  return out;
}

inline TempDir temp_dir() {
  auto d = TempDir::create("outlook-test");
  if (!d) throw std::runtime_error(d.error().chain());
  return std::move(*d);
}

// Rows of `sql` as text ("NULL" for NULL, integers prefixed "i:" so that types show), read from a
// private copy so that no "-shm" file appears beside the profile.
inline std::vector<std::vector<std::string>> query(const std::filesystem::path& db_path,
                                                   const std::string& sql) {
  TempDir copy = temp_dir();
  std::filesystem::copy_file(db_path, copy.path() / "db");
  std::filesystem::path wal = db_path.string() + "-wal";
  if (std::filesystem::exists(wal)) std::filesystem::copy_file(wal, copy.path() / "db-wal");
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_open_v2((copy.path() / "db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db_path;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
    sqlite3_close(db);
    return rows;
  }
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      switch (sqlite3_column_type(s, i)) {
        case SQLITE_NULL:
          row.push_back("NULL");
          break;
        case SQLITE_INTEGER:
          row.push_back("i:" + std::to_string(sqlite3_column_int64(s, i)));
          break;
        default:
          row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

inline std::string one(const std::filesystem::path& db_path, const std::string& sql) {
  auto rows = query(db_path, sql);
  if (rows.size() != 1 || rows[0].size() != 1) {
    ADD_FAILURE() << "expected one value from " << sql;
    return {};
  }
  return rows[0][0];
}

}  // namespace tamsel::outlook::testing
