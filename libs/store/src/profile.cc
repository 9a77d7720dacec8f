/*
 * Finds the profile directory that holds the mail database and builds paths inside its Data
 * folder. TM_PROFILE wins outright; otherwise the profiles folder under HOME is searched,
 * preferring a "Main Profile" directory and else the single subdirectory found there.
 */
#include "tm/store/profile.h"

#include <system_error>
#include <vector>

#include "tm/base/paths.h"

namespace tamsel {

Result<Profile> Profile::find() { return find(process_env()); }

Result<Profile> Profile::find(const Env& env) {
  namespace fs = std::filesystem;
  if (auto named = env("TM_PROFILE")) return Profile{fs::path(*named)};
  auto home = env("HOME");
  if (!home) return Error("HOME is not set");
  const fs::path folder = fs::path(*home) / kProfilesFolder;

  std::error_code ec;
  // An error from is_directory lands in ec and reads as "no", so the scan below still runs.
  if (fs::is_directory(folder / "Main Profile", ec)) return Profile{folder / "Main Profile"};

  fs::directory_iterator it(folder, ec);
  if (ec) return Error(ec.message()).wrap("no Outlook profile under " + display(folder));
  std::vector<fs::path> dirs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while advancing stops the scan and keeps the directories already found.
    if (ec) break;
    std::error_code entry_ec;
    // is_directory follows symbolic links, so a link to a directory counts as one.
    if (it->is_directory(entry_ec) && !entry_ec) dirs.push_back(it->path());
  }
  if (dirs.empty()) return Error("no profile under " + display(folder));
  // Two or more candidates are ambiguous, so the user has to name one through TM_PROFILE.
  if (dirs.size() > 1)
    return Error("several profiles under " + display(folder) + ", set TM_PROFILE");
  return Profile{dirs.front()};
}

std::filesystem::path Profile::database() const { return dir / "Data" / "Outlook.sqlite"; }

std::filesystem::path Profile::data_file(std::string_view relative) const {
  return dir / "Data" / std::filesystem::path(relative);
}

}  // namespace tamsel
