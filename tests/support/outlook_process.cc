/*
 * Runs SQL in a forked child that holds its own SQLite connection, so the locks it takes belong to
 * another process. SQL goes to the child over one pipe, a line at a time. After each newline the
 * child executes the line and answers over the other pipe with one byte, 1 for success.
 */
#include "outlook_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tamsel::testing {

OutlookProcess::OutlookProcess(const std::filesystem::path& db) {
  // `down` carries SQL to the child; `up` carries the result bytes back.
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) {
    ADD_FAILURE() << "cannot make pipes";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(down[1]);
    close(up[0]);
    sqlite3* conn = nullptr;
    // If the database cannot be opened, the child exits with status 1 and never answers.
    if (sqlite3_open(db.c_str(), &conn) != SQLITE_OK) _exit(1);
    std::string line;
    char c;
    while (read(down[0], &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      // sqlite3_exec runs every statement in the line. No busy timeout is set, so a locked
      // database fails at once and the answer is 0.
      const char ok =
          sqlite3_exec(conn, line.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 1 : 0;
      line.clear();
      if (write(up[1], &ok, 1) != 1) break;
    }
    // The loop ends when the parent closes its write end, making read return 0, or when the answer
    // cannot be written.
    sqlite3_close(conn);
    _exit(0);
  }
  // Each side closes the pipe ends it does not use, so the child's read sees end-of-file once the
  // parent closes to_child_.
  close(down[0]);
  close(up[1]);
  to_child_ = down[1];
  from_child_ = up[0];
}

// to_child_ is closed before waitpid, which lets the child leave its loop, close its connection
// and exit instead of blocking forever.
OutlookProcess::~OutlookProcess() {
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

// `sql` must not contain a newline, because the child runs each line as soon as its newline
// arrives.
bool OutlookProcess::run(const std::string& sql) {
  const std::string line = sql + "\n";
  if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
  char ok = 0;
  return read(from_child_, &ok, 1) == 1 && ok == 1;
}

}  // namespace tamsel::testing
