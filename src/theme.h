#pragma once
// The window's colours: the palette of sixteen roles in a light and a dark variant, the two extra
// colours of the query colouring, the style of highlighted words, and the appearance choice with
// its one-word settings file. Everything here runs on the interface thread unless it says
// otherwise.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QTextCharFormat>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tm/index/syntax.h"

namespace tamsel {

// The sixteen colour roles, then the variant. A plain value; copy it freely.
struct Palette {
  QColor background;                // window, preview, home, loading and problem screens
  QColor panel;                     // toolbar, result list pane, status bar
  QColor control;                   // search box, tool tips, popup, secondary buttons
  QColor control_strong;            // hover backgrounds; the selected sort segment (dark)
  QColor text;                      // primary text
  QColor text_secondary;            // secondary text, inactive tool icons
  QColor text_tertiary;             // tertiary text, empty states, the field's placeholder
  QColor separator;                 // borders, separator lines, row hover
  QColor selection;                 // selected result row and popup item
  QColor selection_text;            // primary text on the selection, primary button text
  QColor selection_text_secondary;  // secondary text on the selection
  QColor accent;                    // active tool icons, unread dot, progress, field names
  QColor accent_faint;              // background of an active tool button
  QColor highlight;                 // background of highlighted words
  QColor highlight_text;            // text of highlighted words
  QColor accent_soft;               // the line joining the rows of an opened conversation
  bool dark = false;

  // The dark or the light variant, with `dark` set accordingly.
  static Palette make(bool dark);

  // The sixteen roles in the order above.
  std::array<QColor, 16> roles() const;
};

// The palette the window draws with now, light until `set_current_palette` says otherwise. Every
// view reads it when it paints, so a replaced palette shows everywhere at the next paint.
// Interface thread only, as are the two below.
const Palette& current_palette();

// Replaces the current palette, repaints every widget of the application and then emits
// `PaletteNotifier::changed` for the views that keep text or styles drawn in the old colours.
void set_current_palette(const Palette& palette);

// Tells of a replaced current palette. Only views that cache something drawn in its colours
// (shaped text, a style sheet, a Qt widget's own colours) listen; the others read
// `current_palette()` when they paint.
class PaletteNotifier : public QObject {
  Q_OBJECT

 signals:
  void changed();
};

// The one notifier of the program; it lives as long as the program.
PaletteNotifier* palette_notifier();

// The palette in Qt's roles, for the widgets that Qt draws itself (menu bar, alerts): window
// and base in `background`, buttons in `control`, text in `text`, selected items in `selection`.
QPalette qt_palette(const Palette& palette);

// Styles the tool tips for `palette` in the family of `font` (the window's general font): on
// `control` with a `separator` border, corner radius 5, padding 3 by 7, text of 11.5 px in `text`.
// The application's style sheet does it, and a new sheet polishes every widget again, which
// hands a widget that keeps colours in its QPalette the palette it had at the last polish: call
// this before any widget is given colours of the new palette.
void style_tool_tips(const Palette& palette, const QFont& font);

// The query colouring's brown (phrases) and purple (operators) for the variant.
QColor hsla_brown(bool dark);
QColor hsla_purple(bool dark);
// The warning orange of the problem screens' icon and the home screen's warnings: hue 35°,
// saturation 100 %, lightness 50 %, in either variant.
QColor warning_colour();

// How the search field and the help's examples colour a part of a query: field names in the
// accent and operators in purple, both semibold; values in the text colour; phrases in brown.
QTextCharFormat query_part_format(syntax::Part part, const Palette& palette);

// The style of a highlighted range: background `highlight`, text `highlight_text`; font, size
// and weight stay those of the surrounding text.
QTextCharFormat highlight_format(const Palette& palette);

// The appearance the user picked.
enum class Choice : uint8_t { System = 0, Light = 1, Dark = 2 };

// Where the choice is kept: on macOS "Library/Application Support/tm/appearance" under the home
// directory; elsewhere "tm/appearance" under $XDG_CONFIG_HOME (an absolute path), else under
// "~/.config". nullopt when the home directory cannot be determined. Thread-safe.
std::optional<std::filesystem::path> settings_file();

namespace choice {

// The settings word: "system", "light" or "dark".
std::string_view word(Choice choice);

// The choice stored in the settings file; System when there is no file, it cannot be read, is
// not UTF-8, or holds anything but "light" or "dark" (white space around the word is ignored,
// case matters). Never fails.
Choice load();
Choice load_from(const std::filesystem::path& file);

// Writes the choice's word (no line break) to the settings file, creating its directory. A
// failure is ignored and leaves the old file in place: the choice then lasts until the program
// ends.
void save(Choice choice);
void save_to(const std::filesystem::path& file, Choice choice);

}  // namespace choice

// True when the platform currently shows a dark appearance: its colour scheme where Qt reports
// one, otherwise a window colour darker than middle grey in the application's palette.
bool system_is_dark();

// True when `choice` asks for the dark palette, with `system_dark` standing for the platform's
// appearance under `System`.
bool is_dark(Choice choice, bool system_dark);

// The palette for `choice` and the platform's current appearance.
Palette palette_for(Choice choice);

// Reports every change of the platform's light or dark appearance. Create one on the interface
// thread after the QGuiApplication; it lives as a child of `parent`.
class AppearanceWatcher : public QObject {
  Q_OBJECT

 public:
  explicit AppearanceWatcher(QObject* parent = nullptr);

 signals:
  // The platform's appearance may have changed; `dark` is `system_is_dark()` now.
  void changed(bool dark);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void check();

  bool dark_;
};

}  // namespace tamsel
