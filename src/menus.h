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

// One application action, named "tamsel::{name}" as a QAction: the menu title (for a switching
// item, its title with every flag off), the keys bound to it, and what it does on the root view
// or the window.
struct Action {
  std::string_view name;
  std::string_view title;
  std::vector<std::string_view> keys;
  void (*run)(view::Root& root, QMainWindow& window);
};

// The 32 application actions, in the order of the actions table.
extern const std::vector<Action> kActions;

// One key binding: a key string ("cmd-f", "ctrl-=", "alt-cmd-right") and its action's name.
struct Binding {
  std::string_view key;
  std::string_view action;
};

// The 31 application bindings, taken from kActions.
extern const std::vector<Binding> kBindings;

// The key sequence for a key string, read as the search field reads its keys
// (`input::parse_key`): "cmd-" is Command (Qt's Ctrl), "ctrl-" is Control (Qt's Meta), "alt-",
// "shift-". Empty for a string it cannot read.
QKeySequence key_sequence(std::string_view key);

// A key string as the platform writes keys, the same in menus, tooltips and on the home screen:
// on macOS its symbols ("ctrl-t" is "⌃T", "cmd-r" "⌘R", "enter" "↩", "escape" "esc"), elsewhere
// the words that Qt's menus show ("Meta+T", "Ctrl+R", "Return", "Esc"). A bare modifier name
// ("shift", "cmd", "ctrl", "alt") gives that modifier alone.
QString key_text(std::string_view key);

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
