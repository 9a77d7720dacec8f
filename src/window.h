#pragma once
// The program's one window: the root view, the actions and menus, 1180 × 780 centred on the
// main screen, at least 720 × 420. Closing it quits the program.

#include <QMainWindow>

#include "menus.h"
#include "view/root.h"

namespace tamsel {

class Window : public QMainWindow {
  Q_OBJECT

 public:
  explicit Window(view::RootOptions options, QWidget* parent = nullptr);

  view::Root* root() const { return root_; }
  menus::Menus* menus() const { return menus_; }

 protected:
  bool event(QEvent* event) override;

 private:
  view::Root* root_;
  menus::Menus* menus_;
};

}  // namespace tamsel
