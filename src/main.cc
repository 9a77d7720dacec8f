// The desktop program: settles the paths from the command line and the environment, then runs
// the window.

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "tm/store/paths.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto paths = tamsel::parse_paths(args, tamsel::process_env());
  if (!paths.ok()) {
    std::fprintf(stderr, "Error: %s\n", paths.error().chain().c_str());
    return 1;
  }
  QApplication app(argc, argv);
  return 0;
}
