/*
 * Turns the kActions table into window-level actions and builds the menu bar from them. The
 * constructor makes one QAction per entry, with shortcuts read by the search field's parse_key and
 * a trigger that runs the entry's function on the Root and the window. set relabels the switching
 * items from a packed state and lays out every menu again, once at construction and on each
 * menu_state_changed. Keys the search field does not claim reach these shortcuts.
 */
#include "menus.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

#include "input.h"
#include "view/root.h"

namespace tamsel::menus {

namespace {

using view::Root;

// XOR flips only the given flag. A maximised window toggled to full screen holds both flags, and
// toggling again returns it to plain maximised.
void toggle_window_state(QMainWindow& window, Qt::WindowState state) {
  window.setWindowState(window.windowState() ^ state);
}

}  // namespace

// The switching items carry their first title here; `Menus::set` keeps them in step.
const std::vector<Action> kActions = {
    {"FocusSearch", "Find", {"cmd-f", "cmd-l"}, [](Root& r, QMainWindow&) { r.focus_search(); }},
    {"SelectNext", "Next Mail", {"down", "ctrl-n"}, [](Root& r, QMainWindow&) { r.select_next(); }},
    {"SelectPrevious",
     "Previous Mail",
     {"up", "ctrl-p"},
     [](Root& r, QMainWindow&) { r.select_previous(); }},
    {"PageDown", "Page Down", {"pagedown"}, [](Root& r, QMainWindow&) { r.page_down(); }},
    {"PageUp", "Page Up", {"pageup"}, [](Root& r, QMainWindow&) { r.page_up(); }},
    {"SelectFirst", "First Mail", {"cmd-up"}, [](Root& r, QMainWindow&) { r.select_first(); }},
    {"SelectLast", "Last Mail", {"cmd-down"}, [](Root& r, QMainWindow&) { r.select_last(); }},
    {"ScrollPreviewDown",
     "Scroll Down",
     {"shift-down"},
     [](Root& r, QMainWindow&) { r.scroll_preview_down(); }},
    {"ScrollPreviewUp",
     "Scroll Up",
     {"shift-up"},
     [](Root& r, QMainWindow&) { r.scroll_preview_up(); }},
    {"NextMatch", "Next Match", {"cmd-g"}, [](Root& r, QMainWindow&) { r.next_match(); }},
    {"PreviousMatch",
     "Previous Match",
     {"shift-cmd-g"},
     [](Root& r, QMainWindow&) { r.previous_match(); }},
    {"ToggleWholeHeader",
     "Show Whole Header",
     {"shift-cmd-a"},
     [](Root& r, QMainWindow&) { r.toggle_whole_header(); }},
    {"Open", "Open in Outlook", {"enter", "cmd-o"}, [](Root& r, QMainWindow&) { r.open(); }},
    {"Complete", "Complete", {"tab"}, [](Root& r, QMainWindow&) { r.complete(); }},
    {"Cancel", "Cancel", {"escape"}, [](Root& r, QMainWindow&) { r.cancel(); }},
    {"ToggleSort", "Sort by Date", {"ctrl-t"}, [](Root& r, QMainWindow&) { r.toggle_sort(); }},
    {"ToggleThread",
     "Open Thread",
     {"ctrl-=", "ctrl-+", "alt-cmd-right"},
     [](Root& r, QMainWindow&) { r.toggle_thread(); }},
    {"ToggleDeleted",
     "Include Deleted Mail",
     {"ctrl-o"},
     [](Root& r, QMainWindow&) { r.toggle_deleted(); }},
    {"ToggleQuoted",
     "Search Quoted Text",
     {"ctrl-f"},
     [](Root& r, QMainWindow&) { r.toggle_quoted(); }},
    {"Update",
     "Update Index",
     {"cmd-r", "ctrl-r"},
     [](Root& r, QMainWindow&) { r.update_index(); }},
    {"Rebuild", "Rebuild Index\u2026", {}, [](Root& r, QMainWindow&) { r.rebuild(); }},
    {"ToggleWatch",
     "Watch for New Mail",
     {},
     [](Root& r, QMainWindow&) { r.set_watching(!r.watching_on()); }},
    {"ShowHelp", "Search Syntax", {"cmd-?"}, [](Root& r, QMainWindow&) { r.show_help(); }},
    {"About", "About Tamsel!", {}, [](Root& r, QMainWindow&) { r.about(); }},
    {"AppearanceSystem",
     "Use System Setting",
     {},
     [](Root& r, QMainWindow&) { r.set_choice(Choice::System); }},
    {"AppearanceLight", "Light", {}, [](Root& r, QMainWindow&) { r.set_choice(Choice::Light); }},
    {"AppearanceDark", "Dark", {}, [](Root& r, QMainWindow&) { r.set_choice(Choice::Dark); }},
    {"ToggleFullScreen",
     "Enter Full Screen",
     {"ctrl-cmd-f"},
     [](Root&, QMainWindow& w) { toggle_window_state(w, Qt::WindowFullScreen); }},
    {"CloseWindow", "Close", {"cmd-w"}, [](Root&, QMainWindow& w) { w.close(); }},
    {"Minimize", "Minimize", {"cmd-m"}, [](Root&, QMainWindow& w) { w.showMinimized(); }},
    {"Zoom",
     "Zoom",
     {},
     [](Root&, QMainWindow& w) { toggle_window_state(w, Qt::WindowMaximized); }},
    {"Quit", "Quit Tamsel!", {"cmd-q"}, [](Root&, QMainWindow&) { QApplication::quit(); }},
    // Hiding an application is the platform's; elsewhere the window is minimised.
    {"Hide", "Hide Tamsel!", {"cmd-h"}, [](Root&, QMainWindow& w) { w.showMinimized(); }},
    {"HideOthers", "Hide Others", {"alt-cmd-h"}, [](Root&, QMainWindow&) {}},
    {"ShowAll", "Show All", {}, [](Root&, QMainWindow&) {}},
};

// Yields one pair of key string and action name per key, in table order; entries with no keys,
// such as Rebuild, add none.
const std::vector<Binding> kBindings = [] {
  std::vector<Binding> bindings;
  for (const Action& a : kActions) {
    for (std::string_view key : a.keys) bindings.push_back({key, a.name});
  }
  return bindings;
}();

// An unknown key string gives an empty QKeySequence, which as a shortcut never fires.
QKeySequence key_sequence(std::string_view key) {
  // The search field's parser: one reading of key strings for all bindings.
  std::optional<QKeyCombination> combination = input::parse_key(key);
  return combination ? QKeySequence(*combination) : QKeySequence();
}

#ifdef __APPLE__
// A bare modifier name gives its symbol. Otherwise the prefixes are stripped in any order but
// printed in the fixed order below, so "shift-cmd-g" shows the shift symbol, then the command
// symbol, then G.
QString key_text(std::string_view key) {
  // Modifiers in the order macOS writes them: control, option, shift, command.
  static constexpr std::pair<std::string_view, const char*> kModifiers[] = {
      {"ctrl", "\u2303"}, {"alt", "\u2325"}, {"shift", "\u21E7"}, {"cmd", "\u2318"}};
  static const std::map<std::string_view, const char*> kNamed = {
      {"up", "\u2191"},     {"down", "\u2193"},      {"left", "\u2190"},  {"right", "\u2192"},
      {"pageup", "\u21DE"}, {"pagedown", "\u21DF"},  {"enter", "\u21A9"}, {"escape", "esc"},
      {"tab", "\u21E5"},    {"backspace", "\u232B"},
  };
  for (const auto& [name, symbol] : kModifiers) {
    if (key == name) return QString::fromUtf8(symbol);
  }
  bool held[std::size(kModifiers)] = {};
  for (bool found = true; found;) {
    found = false;
    for (size_t i = 0; i < std::size(kModifiers); ++i) {
      std::string_view name = kModifiers[i].first;
      // A prefix counts only with its dash and something after it.
      if (key.size() > name.size() + 1 && key.starts_with(name) && key[name.size()] == '-') {
        held[i] = true;
        key.remove_prefix(name.size() + 1);
        found = true;
      }
    }
  }
  QString text;
  for (size_t i = 0; i < std::size(kModifiers); ++i) {
    if (held[i]) text += QString::fromUtf8(kModifiers[i].second);
  }
  if (auto it = kNamed.find(key); it != kNamed.end()) return text + QString::fromUtf8(it->second);
  // Names outside the table are upper-cased as written: "g" gives G, and "?" stays ?.
  return text + QString::fromUtf8(key.data(), qsizetype(key.size())).toUpper();
}
#else
// Off macOS, a bare modifier gets the name of the Qt key it stands for (cmd is Ctrl, ctrl is
// Meta). Anything else gets Qt's native text for the parsed sequence.
QString key_text(std::string_view key) {
  static const std::pair<std::string_view, const char*> kModifiers[] = {
      {"ctrl", "Meta"}, {"alt", "Alt"}, {"shift", "Shift"}, {"cmd", "Ctrl"}};
  for (const auto& [name, word] : kModifiers) {
    if (key == name) return QString::fromUtf8(word);
  }
  return key_sequence(key).toString(QKeySequence::NativeText);
}
#endif

// The state packs one flag per byte: byte 0 is sort, 1 deleted, 2 quoted and 3 thread, and any
// non-zero byte picks the first title. For 0x01000001 the titles are Sort by Relevance and Close
// Thread, and the other two keep their defaults.
Titles titles(uint32_t state) {
  auto on = [state](int byte) { return ((state >> (8 * byte)) & 0xff) != 0; };
  return Titles{
      on(0) ? QStringLiteral("Sort by Relevance") : QStringLiteral("Sort by Date"),
      on(3) ? QStringLiteral("Close Thread") : QStringLiteral("Open Thread"),
      on(1) ? QStringLiteral("Hide Deleted Mail") : QStringLiteral("Include Deleted Mail"),
      on(2) ? QStringLiteral("Skip Quoted Text") : QStringLiteral("Search Quoted Text"),
  };
}

// The window owns each action. The action is registered on the window so its shortcut fires while
// the window is active, whichever menu shows it, and it is indexed by name for action() and set().
QAction* Menus::make(std::string_view name, const QString& title) {
  auto* a = new QAction(title, window_);
  a->setObjectName(QStringLiteral("tamsel::") +
                   QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
  a->setShortcutContext(Qt::WindowShortcut);
  window_->addAction(a);
  actions_.emplace(std::string(name), a);
  return a;
}

// Returns nullptr for an unknown name. set uses the result without a check, so every name it lists
// must exist in kActions.
QAction* Menus::action(std::string_view name) const {
  auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

Menus::Menus(QMainWindow* window, view::Root* root)
    : QObject(window), window_(window), root_(root) {
  // Actions are made in table order, which is also their order on the window.
  for (const Action& spec : kActions) {
    QAction* a =
        make(spec.name, QString::fromUtf8(spec.title.data(), qsizetype(spec.title.size())));
    QList<QKeySequence> keys;
    for (std::string_view key : spec.keys) {
      keys.append(key_sequence(key));
      // Return and the keypad's Enter both open.
      if (key == "enter") keys.append(QKeySequence(Qt::Key_Enter));
    }
    // An entry with no keys gets an empty list and is reached only from the menus.
    a->setShortcuts(keys);
    // The entry's function is copied into the slot and called with the Root and window given to
    // the constructor.
    connect(a, &QAction::triggered, this, [run = spec.run, root, window] { run(*root, *window); });
  }
  // Only the watch item shows a check mark. set takes its state from root_->watching_on(), not
  // from the packed state.
  action("ToggleWatch")->setCheckable(true);
  // This is connected before the first set(0), which fills the menus with the all-off titles; each
  // later state change rebuilds them.
  connect(root, &view::Root::menu_state_changed, this, &Menus::set);
  set(0);
}

void Menus::set(uint32_t state) {
  state_ = state;
  Titles t = titles(state);
  action("ToggleSort")->setText(t.sort);
  action("ToggleThread")->setText(t.thread);
  action("ToggleDeleted")->setText(t.deleted);
  action("ToggleQuoted")->setText(t.quoted);
  action("ToggleWatch")->setChecked(root_->watching_on());

  QMenuBar* bar = window_->menuBar();
  // Clearing first keeps repeated calls from stacking duplicate menus. The named actions stay
  // registered on the window, so their shortcuts are not affected.
  bar->clear();
  auto add = [this](QMenu* menu, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
      // An empty name stands for a separator.
      if (n.empty()) {
        menu->addSeparator();
      } else {
        menu->addAction(action(n));
      }
    }
  };
  QMenu* app = bar->addMenu(QStringLiteral("Tamsel!"));
  add(app, {"About", "", "Hide", "HideOthers", "ShowAll", "", "Quit"});

  QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
  // The Edit items call the field's methods directly and carry no shortcuts of their own; the
  // field's cmd-x, cmd-c, cmd-v and cmd-a bindings cover those keys.
  TextInput* input = root_->input();
  edit->addAction(QStringLiteral("Cut"), input, &TextInput::cut);
  edit->addAction(QStringLiteral("Copy"), input, &TextInput::copy);
  edit->addAction(QStringLiteral("Paste"), input, &TextInput::paste);
  edit->addAction(QStringLiteral("Select All"), input, &TextInput::select_all);
  add(edit, {"", "FocusSearch", "NextMatch", "PreviousMatch", "", "Complete"});

  QMenu* view = bar->addMenu(QStringLiteral("View"));
  add(view, {"ToggleSort", "ToggleThread", "", "ToggleDeleted", "ToggleQuoted", ""});
  QMenu* appearance = view->addMenu(QStringLiteral("Appearance"));
  add(appearance, {"AppearanceSystem", "AppearanceLight", "AppearanceDark"});
  // The trailing separator of the previous call and the leading one here frame the Appearance
  // submenu.
  add(view, {"", "ToggleWatch", "", "ToggleFullScreen"});

  QMenu* mail = bar->addMenu(QStringLiteral("Mail"));
  add(mail,
      {"Open", "", "SelectNext", "SelectPrevious", "ToggleWholeHeader", "", "Update", "Rebuild"});
  QMenu* windows = bar->addMenu(QStringLiteral("Window"));
  add(windows, {"Minimize", "Zoom", "", "CloseWindow"});
  QMenu* help = bar->addMenu(QStringLiteral("Help"));
  add(help, {"ShowHelp"});
}

}  // namespace tamsel::menus
