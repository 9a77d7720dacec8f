// The cost of opening Outlook's catalogue in each journal state it may be found in, and the route
// taken: a generated profile is put into each state, then opened and read (every mail's change
// state, and every full mail record) several times; medians are printed. A plain timing program:
//   journal_routes [--count N] [--rounds R] [--dir DIR]

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tm/base/temp_dir.h"
#include "tm/outlook/generator.h"
#include "tm/store/database.h"
#include "tm/store/mail.h"

namespace fs = std::filesystem;
using namespace tamsel;

namespace {

// Runs SQL without a row callback. Any failure prints the statement and SQLite's message and ends
// the whole program with status 1, so no later state is ever timed on a half-prepared file.
void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
    std::exit(1);
  }
}

// Runs `sql` on a connection that is closed without a checkpoint, so that a log stays behind.
void write_leaving_log(const fs::path& db_path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  exec(db, "PRAGMA journal_mode=WAL");
  // With automatic checkpoints off, the UPDATE's pages stay in the -wal file rather than being
  // copied back into the main file partway through.
  exec(db, "PRAGMA wal_autocheckpoint=0");
  // Without this, closing the last connection would checkpoint and delete the -wal and -shm files,
  // and no log would stay behind.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  exec(db, sql);
  sqlite3_close(db);
}

// Switches the file's journal mode on a short-lived connection. SQLite keeps WAL mode in the file
// itself, so later connections, including the child's and open_database's, find the mode chosen
// here.
void set_journal(const fs::path& db_path, const char* mode) {
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  exec(db, (std::string("PRAGMA journal_mode=") + mode).c_str());
  sqlite3_close(db);
}

// A process that keeps the catalogue open, as a running Outlook does, until `stop`.
struct Outlook {
  // -1 means no child, and stop() returns early for it, so stop is harmless on an instance that
  // was never started.
  pid_t pid = -1;
  int pipe_fd = -1;
  // Two pipes coordinate the processes. The child writes one byte on `ready` once it has updated
  // and read the table. It then blocks on `done` until the parent closes its write end, and only
  // then closes the database.
  void start(const fs::path& db_path) {
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) std::exit(1);
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      // The child must drop its own copy of done's write end, or its read below would never see
      // end-of-file.
      close(done[1]);
      sqlite3* db = nullptr;
      sqlite3_open(db_path.c_str(), &db);
      exec(db, "PRAGMA wal_autocheckpoint=0");
      exec(db,
           "UPDATE Mail SET Record_ModDate = Record_ModDate + 1 WHERE Record_RecordID % 100 = 0");
      exec(db, "SELECT COUNT(*) FROM Mail");
      char c = 1;
      if (write(ready[1], &c, 1) != 1) _exit(1);
      // End-of-file returns 0, which counts as success here, since that is how stop() signals.
      if (read(done[0], &c, 1) < 0) _exit(1);
      sqlite3_close(db);
      _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char c;
    // Blocks until the child is ready, so timing starts only while it holds the catalogue open. A
    // child that dies first yields 0 here and ends the program.
    if (read(ready[0], &c, 1) != 1) std::exit(1);
    close(ready[0]);
    pipe_fd = done[1];
  }
  void stop() {
    if (pid <= 0) return;
    // Closing the write end wakes the child. waitpid then makes sure its connection is closed
    // before the next state deletes and replaces the files.
    close(pipe_fd);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

const char* route_name(Route r) {
  switch (r) {
    case Route::kLive:
      return "live";
    case Route::kImmutable:
      return "immutable";
    case Route::kCopy:
      return "copy";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Works on a sorted copy and takes the upper middle for even sizes. For example, 4 values give
  // index 2, the third smallest. It needs at least one value.
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 20000, rounds = 5;
  fs::path dir;
  // Flags are read in pairs. A last flag without a value is ignored, and a non-number yields 0
  // from strtoul.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--count") count = std::strtoul(argv[i + 1], nullptr, 10);
    if (a == "--rounds") rounds = std::strtoul(argv[i + 1], nullptr, 10);
    if (a == "--dir") dir = argv[i + 1];
  }
  std::optional<TempDir> tmp;
  if (dir.empty()) {
    tmp.emplace(*TempDir::create("journal-routes"));
    dir = tmp->path();
  }
  const fs::path master = dir / "master";
  // With --dir the master profile is reused as it is. If it was made with another --count, every
  // round prints "wrong count".
  if (!fs::exists(master / "Data" / "Outlook.sqlite")) {
    fs::remove_all(master);
    outlook::Generator gen({.count = count, .seed = 3});
    if (!outlook::write_generated(master, gen)) return 1;
  }
  const fs::path db_path = dir / "Outlook.sqlite";
  std::printf("%zu mails, catalogue %.1f MB, %zu rounds\n\n", count,
              static_cast<double>(fs::file_size(master / "Data" / "Outlook.sqlite")) / 1e6, rounds);
  std::printf("| state | route | open ms | states ms | full rows ms |\n|---|---|---:|---:|---:|\n");
  struct State {
    const char* name;
    const char* journal;
    bool log;  // leave an uncheckpointed log (and its "-shm")
    bool no_wal, no_shm;
    bool running;  // an Outlook process holds the catalogue open
  } states[] = {
      {"rollback journal, no log files", "DELETE", false, false, false, false},
      {"rollback journal, Outlook running", "DELETE", false, false, false, true},
      {"WAL, no log files (Outlook quit)", "WAL", false, false, false, false},
      {"WAL, stale -shm only", "WAL", true, true, false, false},
      {"WAL, -wal only", "WAL", true, false, true, false},
      {"WAL, stale -wal and -shm", "WAL", true, false, false, false},
      {"WAL, Outlook running (both files)", "WAL", false, false, false, true},
  };
  for (const State& s : states) {
    // The old files go first because copy_file fails on an existing target. A leftover -wal or
    // -shm would also be applied to the fresh copy.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
    fs::copy_file(master / "Data" / "Outlook.sqlite", db_path);
    set_journal(db_path, s.journal);
    if (s.log)
      write_leaving_log(
          db_path,
          "UPDATE Mail SET Record_ModDate = Record_ModDate + 1 WHERE Record_RecordID % 100 = 0");
    // Deleting one file of the pair that write_leaving_log left makes the stale single-file
    // states.
    if (s.no_wal) fs::remove(db_path.string() + "-wal");
    if (s.no_shm) fs::remove(db_path.string() + "-shm");
    Outlook outlook;
    if (s.running) outlook.start(db_path);
    std::vector<double> open_ms, states_ms, rows_ms;
    Route route = Route::kLive;
    for (size_t r = 0; r < rounds; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      auto db = open_database(db_path);
      if (!db) {
        std::fprintf(stderr, "%s\n", db.error().chain().c_str());
        return 1;
      }
      // Overwritten each round, so the table shows the route of the last round.
      route = db->route();
      auto t1 = std::chrono::steady_clock::now();
      auto ms = mail_states(db->connection());
      auto t2 = std::chrono::steady_clock::now();
      size_t n = 0;
      (void)read_mails(db->connection(), [&](Mail&&) -> Status {
        ++n;
        return Ok{};
      });
      auto t3 = std::chrono::steady_clock::now();
      if (!ms || ms->size() != count || n != count) std::fprintf(stderr, "wrong count\n");
      auto d = [](auto a, auto b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
      };
      open_ms.push_back(d(t0, t1));
      states_ms.push_back(d(t1, t2));
      rows_ms.push_back(d(t2, t3));
    }
    outlook.stop();
    std::printf("| %s | %s | %.1f | %.1f | %.1f |\n", s.name, route_name(route), median(open_ms),
                median(states_ms), median(rows_ms));
  }
  return 0;
}
