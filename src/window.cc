/*
 * Sets up the main window around the root view and its menus, keeps the menu bar's colours in step
 * with the root's palette, and asks the root to update when the window is activated.
 */
#include "window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMenuBar>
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
    // Centres the default size in the primary screen's free area; without a screen the position is
    // left to Qt.
    move(area.center() - QPoint(1180 / 2, 780 / 2));
  }
  // The menu bar inside the window (Linux) takes the window's colours.
  auto follow = [this](const Palette& palette) {
    QPalette colours = menuBar()->palette();
    colours.setColor(QPalette::Window, palette.panel);
    colours.setColor(QPalette::Button, palette.panel);
    colours.setColor(QPalette::WindowText, palette.text);
    colours.setColor(QPalette::ButtonText, palette.text);
    colours.setColor(QPalette::Base, palette.control);
    colours.setColor(QPalette::Text, palette.text);
    colours.setColor(QPalette::Highlight, palette.selection);
    colours.setColor(QPalette::HighlightedText, palette.selection_text);
    menuBar()->setPalette(colours);
  };
  // Applied once now and again on each palette_changed.
  follow(root_->palette());
  connect(root_, &view::Root::palette_changed, this, follow);
  connect(root_, &view::Root::zoom_requested, this,
          [this] { setWindowState(windowState() ^ Qt::WindowMaximized); });
  // Closing hides the window without deleting it.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

bool Window::event(QEvent* event) {
  // Each activation lets the root decide whether its data is old enough to update; the event still
  // goes on to the base class.
  if (event->type() == QEvent::WindowActivate) root_->update_if_old();
  return QMainWindow::event(event);
}

}  // namespace tamsel
