// Recall over the shared attachments: the share of MANIFEST probes found in the text of their
// files, per folder and over all folders of the kinds read here (attached mails are left to the
// mail reader). Printed for the record; the whole must reach 98 %.

#include <gtest/gtest.h>

#include <map>

#include "attachments.h"
#include "tm/extract/extract.h"

namespace tamsel::extract {
namespace {

TEST(Recall, ProbesOfTheManifestAreFound) {
  struct Count {
    int found = 0, probes = 0;
  };
  std::map<std::string, Count> folders;
  Count read_here;
  for (const auto& row : testing::manifest()) {
    if (row.probes.empty()) continue;
    std::string folder = row.path.substr(0, row.path.find('/'));
    std::string name = std::filesystem::path(row.path).filename().string();
    auto got = extract(testing::read_attachment(row.path), name, "", {});
    ASSERT_TRUE(got.ok()) << row.path;
    for (const std::string& probe : row.probes) {
      bool found = testing::has_probe(got->text, probe);
      Count& c = folders[folder];
      c.found += found;
      ++c.probes;
      if (got->kind != Kind::Mail) {
        read_here.found += found;
        ++read_here.probes;
      }
      if (!found && got->kind != Kind::Mail)
        std::printf("missed %-70s %-12s %s (%s)\n", row.path.c_str(), probe.c_str(),
                    std::string(status_name(got->status)).c_str(), got->reason.c_str());
    }
  }
  for (const auto& [folder, c] : folders)
    std::printf("%-8s %4d / %4d  %5.1f %%\n", folder.c_str(), c.found, c.probes,
                100.0 * c.found / c.probes);
  std::printf("read     %4d / %4d  %5.1f %%\n", read_here.found, read_here.probes,
              100.0 * read_here.found / read_here.probes);
  ASSERT_GT(read_here.probes, 300);
  EXPECT_GE(read_here.found * 100, read_here.probes * 98);
}

}  // namespace
}  // namespace tamsel::extract
