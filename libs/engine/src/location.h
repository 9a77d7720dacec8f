#pragma once
// Where an index keeps its Xapian database.
//
// The database lives in a folder of the index directory ("db.1", "db.2", ...) named by the
// Xapian stub file "XAPIANDB" ("auto db.2"). Replacing the database (a build written in parallel
// and merged, see writer.cc) writes the new folder and then renames a new stub over the old one,
// so that readers and a crash see either the old database or the new one, never a mix. Indexes
// written before this layout hold the database's files in the index directory itself; they are
// used in place until their database is replaced.
#include <filesystem>
#include <string>
#include <string_view>

#include "tm/base/error.h"

namespace tamsel::engine {

inline constexpr std::string_view kStubFile = "XAPIANDB";

// True when `dir` holds a search database, in either layout.
bool has_database(const std::filesystem::path& dir);

// The folder of the database that the index in `dir` uses now. Errors: an unreadable or
// malformed stub ("invalid XAPIANDB").
Result<std::filesystem::path> current_database(const std::filesystem::path& dir);

// True when `name`, an entry of an index directory, is one the database's layout makes: a
// database folder, the stub or its temporary copy, a database file kept in the directory itself.
bool is_database_entry(std::string_view name);

// A name for the next database folder of `dir`, one that does not exist yet.
std::string next_database_name(const std::filesystem::path& dir);

// Makes the database in folder `name` of `dir` the index's database, atomically.
Status point_at(const std::filesystem::path& dir, const std::string& name);

// Removes what `dir` holds of databases other than `current`: earlier database folders, the
// files of a database kept in `dir` itself, build folders and stub files left by a crash. Only
// the holder of the current database's write lock may call it.
void remove_unused(const std::filesystem::path& dir, const std::filesystem::path& current);

}  // namespace tamsel::engine
