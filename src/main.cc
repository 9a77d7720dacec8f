// The desktop program: settles the paths from the command line and the environment, then opens
// the window on them.

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "identity.h"
#include "tm/index/mail_text.h"
#include "tm/store/paths.h"
#include "window.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = tamsel::parse_args(args, tamsel::process_env());
  if (!parsed.ok()) {
    std::fprintf(stderr, "Error: %s\n", parsed.error().chain().c_str());
    return 1;
  }
  // --no-watch: no watch of Outlook's profile in this run; the View menu's setting stays.
  const bool no_watch =
      std::find(parsed->rest.begin(), parsed->rest.end(), "--no-watch") != parsed->rest.end();
#if !defined(__APPLE__)
  // Without a display Qt would abort with a message of its own.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "Error: cannot open the window\n");
    return 1;
  }
#endif
  // The parsers' libraries are set up once, before any worker thread runs.
  tamsel::text::init();
  QApplication app(argc, argv);
  tamsel::set_identity();
  int code = 0;
  {
    tamsel::view::RootOptions options;
    options.paths = parsed->paths;
    options.no_watch = no_watch;
    tamsel::Window window(std::move(options));
    window.show();
    window.root()->focus_search();
    window.raise();
    window.activateWindow();
    code = app.exec();
  }
  // An update or an open in Outlook may still run on a thread of its own: it is not waited for,
  // and the libraries' static destructors must not run from under it.
  std::fflush(nullptr);
  std::_Exit(code);
}
