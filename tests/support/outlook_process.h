#pragma once
// Outlook's stand-in in a process of its own, so that its SQLite locks are another process's as
// Outlook's are (a process does not see its own).

#include <filesystem>
#include <string>

namespace tamsel::testing {

// Holds one read-write connection to the database from construction to destruction.
class OutlookProcess {
 public:
  explicit OutlookProcess(const std::filesystem::path& db);
  ~OutlookProcess();
  OutlookProcess(const OutlookProcess&) = delete;
  OutlookProcess& operator=(const OutlookProcess&) = delete;
  // Runs `sql` (no busy wait) in the other process; true when it succeeded.
  bool run(const std::string& sql);

 private:
  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

}  // namespace tamsel::testing
