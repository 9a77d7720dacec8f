/*
 * Opens and writes the SQLite files that tests build as fixtures. An open or SQL failure becomes a
 * non-fatal gtest failure, so the test keeps running.
 */
#include "fixture.h"

#include <gtest/gtest.h>

namespace tamsel::testing {

SqlFile::SqlFile(const std::filesystem::path& path) {
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
}

SqlFile::~SqlFile() { sqlite3_close(db_); }

void SqlFile::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << "fixture SQL failed: " << (err ? err : "?") << "\n" << sql;
    sqlite3_free(err);
  }
}

}  // namespace tamsel::testing
