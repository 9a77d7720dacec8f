#include "window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

namespace tamsel {

Window::Window(view::RootOptions options, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Tamsel!"));
  setMinimumSize(720, 420);
  root_ = new view::Root(std::move(options), this);
  setCentralWidget(root_);
  menus_ = new menus::Menus(this, root_);
  resize(1180, 780);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(1180 / 2, 780 / 2));
  }
  connect(root_, &view::Root::zoom_requested, this,
          [this] { setWindowState(windowState() ^ Qt::WindowMaximized); });
  setAttribute(Qt::WA_DeleteOnClose, false);
}

bool Window::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) root_->update_if_old();
  return QMainWindow::event(event);
}

}  // namespace tamsel
