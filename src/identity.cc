#include "identity.h"

#include <QApplication>

#include "assets.h"

namespace tamsel {

QIcon window_icon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(assets::app_icon(false, size));
  return icon;
}

void set_identity() {
  QApplication::setApplicationName(QStringLiteral("Tamsel!"));
  QApplication::setOrganizationDomain(QStringLiteral("tamsel.app"));
  // Wayland's app id and the desktop's match of the window to its entry and icon.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopName));
  // X11 publishes it as each window's _NET_WM_ICON; on macOS it is the Dock's icon.
  QApplication::setWindowIcon(window_icon());
}

}  // namespace tamsel
