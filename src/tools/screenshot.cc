// Saves what an X display shows as a PNG: `tamsel-screenshot FILE`. For the demo and the
// screenshots taken under a virtual display, where no desktop screenshot tool is at hand.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tamsel-screenshot FILE\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "Error: no screen\n");
    return 1;
  }
  QPixmap shot = screen->grabWindow(0);
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "Error: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
