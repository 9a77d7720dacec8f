#include "fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

std::map<std::string, std::string> tree_contents(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string rel = std::filesystem::relative(e.path(), dir).string();
    if (!e.is_regular_file()) {
      out[rel + "/"] = "";
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out[rel] = ss.str();
  }
  return out;
}

}  // namespace tamsel::testing
