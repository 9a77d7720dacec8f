#pragma once
// The application's commands as named actions with their keys, and the menu bar whose switching
// titles follow the session's state.

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QMainWindow;

namespace tamsel::view {
class Root;
}

namespace tamsel::menus {

// One key binding: a key string as written in the bindings table ("cmd-f", "ctrl-=",
// "alt-cmd-right"), the action's name, and whether it needs the "Search" context.
struct Binding {
  std::string_view key;
  std::string_view action;
  bool search_context;
};

// The 31 application bindings in the order they are bound.
extern const std::vector<Binding> kBindings;

// The 31 application action names ("FocusSearch", …), in the order of the actions table.
extern const std::vector<std::string_view> kActions;

// The key sequence for a key string: "cmd-" is Command (Qt's Ctrl), "ctrl-" is Control (Qt's
// Meta), "alt-", "shift-"; names: "up", "down", "left", "right", "pageup", "pagedown",
// "enter", "escape", "tab", one character otherwise. Empty for a string it cannot read.
QKeySequence key_sequence(std::string_view key);

// The titles the menu state's flags switch between (View menu).
struct Titles {
  QString sort, thread, deleted, quoted;
};
Titles titles(uint32_t state);

// The window's actions, named "tamsel::{Name}", with their keys, wired to the root view's
// commands, and the menu bar built from them. Interface thread only.
class Menus : public QObject {
  Q_OBJECT

 public:
  // Creates the actions on `window` and wires them to `root`; builds the menu bar for state 0.
  Menus(QMainWindow* window, view::Root* root);

  // Replaces the whole menu bar with the six menus for `state`.
  void set(uint32_t state);

  // The action named `name` (without the "tamsel::" prefix); null when there is none.
  QAction* action(std::string_view name) const;
  uint32_t state() const { return state_; }

 private:
  QAction* make(std::string_view name, const QString& title);

  QMainWindow* window_;
  view::Root* root_;
  std::map<std::string, QAction*, std::less<>> actions_;
  uint32_t state_ = 0;
};

}  // namespace tamsel::menus
