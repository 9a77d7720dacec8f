/*
 * Reads a whole directory tree into a map keyed by relative path, so that two snapshots can be
 * compared with ==. Non-regular entries get a trailing slash and empty content, so an added empty
 * directory still shows up.
 */
#include "tree.h"

#include <fstream>
#include <sstream>

namespace tamsel::testing {

std::map<std::string, std::string> tree_contents(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string rel = std::filesystem::relative(e.path(), dir).string();
    if (!e.is_regular_file()) {
      out[rel + "/"] = "";
      continue;
    }
    // Files are read in binary mode, so their bytes compare exactly.
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out[rel] = ss.str();
  }
  return out;
}

}  // namespace tamsel::testing
