#include "menus.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

#include "input.h"
#include "view/root.h"

namespace tamsel::menus {

const std::vector<Binding> kBindings = {
    {"cmd-q", "Quit", false},
    {"cmd-h", "Hide", false},
    {"alt-cmd-h", "HideOthers", false},
    {"cmd-w", "CloseWindow", false},
    {"cmd-m", "Minimize", false},
    {"ctrl-cmd-f", "ToggleFullScreen", false},
    {"cmd-f", "FocusSearch", true},
    {"cmd-l", "FocusSearch", true},
    {"down", "SelectNext", true},
    {"ctrl-n", "SelectNext", true},
    {"up", "SelectPrevious", true},
    {"ctrl-p", "SelectPrevious", true},
    {"pagedown", "PageDown", true},
    {"pageup", "PageUp", true},
    {"cmd-up", "SelectFirst", true},
    {"cmd-down", "SelectLast", true},
    {"shift-down", "ScrollPreviewDown", true},
    {"shift-up", "ScrollPreviewUp", true},
    {"enter", "Open", true},
    {"cmd-o", "Open", true},
    {"tab", "Complete", true},
    {"escape", "Cancel", true},
    {"ctrl-t", "ToggleSort", true},
    {"ctrl-=", "ToggleThread", true},
    {"ctrl-+", "ToggleThread", true},
    {"alt-cmd-right", "ToggleThread", true},
    {"ctrl-o", "ToggleDeleted", true},
    {"ctrl-f", "ToggleQuoted", true},
    {"cmd-r", "Update", true},
    {"ctrl-r", "Update", true},
    {"cmd-?", "ShowHelp", false},
};

const std::vector<std::string_view> kActions = {
    "FocusSearch",      "SelectNext",      "SelectPrevious", "PageDown",        "PageUp",       "SelectFirst",
    "SelectLast",       "ScrollPreviewDown", "ScrollPreviewUp", "Open",         "Complete",     "Cancel",
    "ToggleSort",       "ToggleThread",    "ToggleDeleted",  "ToggleQuoted",    "Update",       "Rebuild",
    "ShowHelp",         "About",           "AppearanceSystem", "AppearanceLight", "AppearanceDark",
    "ToggleFullScreen", "CloseWindow",     "Minimize",       "Zoom",            "Quit",         "Hide",
    "HideOthers",       "ShowAll",
};

QKeySequence key_sequence(std::string_view key) {
  int modifiers = 0;
  for (;;) {
    if (key.starts_with("cmd-")) {
      modifiers |= Qt::CTRL;
    } else if (key.starts_with("ctrl-")) {
      modifiers |= Qt::META;
    } else if (key.starts_with("alt-")) {
      modifiers |= Qt::ALT;
    } else if (key.starts_with("shift-")) {
      modifiers |= Qt::SHIFT;
    } else {
      break;
    }
    key.remove_prefix(key.find('-') + 1);
  }
  static const std::map<std::string_view, int> kNamed = {
      {"up", Qt::Key_Up},         {"down", Qt::Key_Down},         {"left", Qt::Key_Left},
      {"right", Qt::Key_Right},   {"pageup", Qt::Key_PageUp},     {"pagedown", Qt::Key_PageDown},
      {"enter", Qt::Key_Return},  {"escape", Qt::Key_Escape},     {"tab", Qt::Key_Tab},
  };
  int code = 0;
  if (auto it = kNamed.find(key); it != kNamed.end()) {
    code = it->second;
  } else if (key.size() == 1) {
    QString c = QString::fromLatin1(key.data(), 1).toUpper();
    code = QKeySequence(c)[0].key();
  }
  if (code == 0) return {};
  return QKeySequence(QKeyCombination(Qt::KeyboardModifiers(modifiers), Qt::Key(code)));
}

Titles titles(uint32_t state) {
  auto on = [state](int byte) { return ((state >> (8 * byte)) & 0xff) != 0; };
  return Titles{
      on(0) ? QStringLiteral("Sort by Relevance") : QStringLiteral("Sort by Date"),
      on(3) ? QStringLiteral("Close Thread") : QStringLiteral("Open Thread"),
      on(1) ? QStringLiteral("Hide Deleted Mail") : QStringLiteral("Include Deleted Mail"),
      on(2) ? QStringLiteral("Skip Quoted Text") : QStringLiteral("Search Quoted Text"),
  };
}

QAction* Menus::make(std::string_view name, const QString& title) {
  auto* a = new QAction(title, window_);
  a->setObjectName(QStringLiteral("tamsel::") + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
  a->setShortcutContext(Qt::WindowShortcut);
  window_->addAction(a);
  actions_.emplace(std::string(name), a);
  return a;
}

QAction* Menus::action(std::string_view name) const {
  auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

Menus::Menus(QMainWindow* window, view::Root* root) : QObject(window), window_(window), root_(root) {
  using view::Root;
  const QString app = QStringLiteral("Tamsel!");
  struct Command {
    std::string_view name;
    QString title;
    std::function<void()> run;
  };
  const Command commands[] = {
      {"FocusSearch", QStringLiteral("Find"), [root] { root->focus_search(); }},
      {"SelectNext", QStringLiteral("Next Mail"), [root] { root->select_next(); }},
      {"SelectPrevious", QStringLiteral("Previous Mail"), [root] { root->select_previous(); }},
      {"PageDown", QStringLiteral("Page Down"), [root] { root->page_down(); }},
      {"PageUp", QStringLiteral("Page Up"), [root] { root->page_up(); }},
      {"SelectFirst", QStringLiteral("First Mail"), [root] { root->select_first(); }},
      {"SelectLast", QStringLiteral("Last Mail"), [root] { root->select_last(); }},
      {"ScrollPreviewDown", QStringLiteral("Scroll Down"), [root] { root->scroll_preview_down(); }},
      {"ScrollPreviewUp", QStringLiteral("Scroll Up"), [root] { root->scroll_preview_up(); }},
      {"Open", QStringLiteral("Open in Outlook"), [root] { root->open(); }},
      {"Complete", QStringLiteral("Complete"), [root] { root->complete(); }},
      {"Cancel", QStringLiteral("Cancel"), [root] { root->cancel(); }},
      {"ToggleSort", QStringLiteral("Sort by Date"), [root] { root->toggle_sort(); }},
      {"ToggleThread", QStringLiteral("Open Thread"), [root] { root->toggle_thread(); }},
      {"ToggleDeleted", QStringLiteral("Include Deleted Mail"), [root] { root->toggle_deleted(); }},
      {"ToggleQuoted", QStringLiteral("Search Quoted Text"), [root] { root->toggle_quoted(); }},
      {"Update", QStringLiteral("Update Index"), [root] { root->update_index(); }},
      {"Rebuild", QStringLiteral("Rebuild Index…"), [root] { root->rebuild(); }},
      {"ShowHelp", QStringLiteral("Search Syntax"), [root] { root->show_help(); }},
      {"About", QStringLiteral("About ") + app, [root] { root->about(); }},
      {"AppearanceSystem", QStringLiteral("Use System Setting"), [root] { root->set_choice(Choice::System); }},
      {"AppearanceLight", QStringLiteral("Light"), [root] { root->set_choice(Choice::Light); }},
      {"AppearanceDark", QStringLiteral("Dark"), [root] { root->set_choice(Choice::Dark); }},
      {"ToggleFullScreen", QStringLiteral("Enter Full Screen"),
       [window] { window->setWindowState(window->windowState() ^ Qt::WindowFullScreen); }},
      {"CloseWindow", QStringLiteral("Close"), [window] { window->close(); }},
      {"Minimize", QStringLiteral("Minimize"), [window] { window->showMinimized(); }},
      {"Zoom", QStringLiteral("Zoom"), [window] { window->setWindowState(window->windowState() ^ Qt::WindowMaximized); }},
      {"Quit", QStringLiteral("Quit ") + app, [] { QApplication::quit(); }},
      // Hiding an application is the platform's; elsewhere the window is minimised.
      {"Hide", QStringLiteral("Hide ") + app, [window] { window->showMinimized(); }},
      {"HideOthers", QStringLiteral("Hide Others"), [] {}},
      {"ShowAll", QStringLiteral("Show All"), [] {}},
  };
  for (const Command& c : commands) {
    QAction* a = make(c.name, c.title);
    connect(a, &QAction::triggered, this, c.run);
  }
  std::map<std::string_view, QList<QKeySequence>> keys;
  for (const Binding& b : kBindings) {
    keys[b.action].append(key_sequence(b.key));
    // Return and the keypad's Enter both open.
    if (b.key == "enter") keys[b.action].append(QKeySequence(Qt::Key_Enter));
  }
  for (auto& [name, list] : keys) action(name)->setShortcuts(list);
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

  QMenuBar* bar = window_->menuBar();
  bar->clear();
  auto add = [this](QMenu* menu, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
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
  TextInput* input = root_->input();
  edit->addAction(QStringLiteral("Cut"), input, &TextInput::cut);
  edit->addAction(QStringLiteral("Copy"), input, &TextInput::copy);
  edit->addAction(QStringLiteral("Paste"), input, &TextInput::paste);
  edit->addAction(QStringLiteral("Select All"), input, &TextInput::select_all);
  add(edit, {"", "FocusSearch", "Complete"});

  QMenu* view = bar->addMenu(QStringLiteral("View"));
  add(view, {"ToggleSort", "ToggleThread", "", "ToggleDeleted", "ToggleQuoted", ""});
  QMenu* appearance = view->addMenu(QStringLiteral("Appearance"));
  add(appearance, {"AppearanceSystem", "AppearanceLight", "AppearanceDark"});
  add(view, {"", "ToggleFullScreen"});

  QMenu* mail = bar->addMenu(QStringLiteral("Mail"));
  add(mail, {"Open", "", "SelectNext", "SelectPrevious", "", "Update", "Rebuild"});
  QMenu* windows = bar->addMenu(QStringLiteral("Window"));
  add(windows, {"Minimize", "Zoom", "", "CloseWindow"});
  QMenu* help = bar->addMenu(QStringLiteral("Help"));
  add(help, {"ShowHelp"});
}

}  // namespace tamsel::menus
