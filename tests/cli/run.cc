#include "run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tm/base/paths.h"
#include "tm/base/temp_dir.h"

extern char** environ;

namespace tamsel::testing {

Outcome run_tm(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  auto dir = TempDir::create("tm-run");
  if (!dir) return {};
  const auto out_path = dir->path() / "out", err_path = dir->path() / "err";
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) {
      if (v == kUnset) unsetenv(k.c_str());
      else setenv(k.c_str(), v.c_str(), 1);
    }
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(TM_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TM_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = read_file(out_path).value();
  o.err = read_file(err_path).value();
  return o;
}

}  // namespace tamsel::testing
