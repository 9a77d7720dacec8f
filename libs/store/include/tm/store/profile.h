#pragma once
// The located Outlook profile directory and the paths derived from it.

#include <filesystem>
#include <string_view>

#include "tm/base/error.h"
#include "tm/store/paths.h"

namespace tamsel {

// An Outlook profile directory. A plain value: nothing checks that the directory exists.
struct Profile {
  std::filesystem::path dir;

  // Locates the profile: TM_PROFILE when set (unchecked); else "Main Profile" in the profiles
  // folder under HOME; else the one directory in that folder. Errors: "HOME is not set",
  // "no Outlook profile under …" (with the listing error as cause), "no profile under …",
  // "several profiles under …, set TM_PROFILE". Thread-safe; reads only env and file system.
  static Result<Profile> find();
  static Result<Profile> find(const Env& env);

  // dir/Data/Outlook.sqlite
  std::filesystem::path database() const;
  // dir/Data/relative, with the usual joining rules (an absolute `relative` replaces the prefix).
  std::filesystem::path data_file(std::string_view relative) const;

  friend bool operator==(const Profile&, const Profile&) = default;
};

// Home-relative location of Outlook's profiles folder.
inline constexpr std::string_view kProfilesFolder =
    "Library/Group Containers/UBF8T346G9.Office/Outlook/Outlook 15 Profiles";

}  // namespace tamsel
