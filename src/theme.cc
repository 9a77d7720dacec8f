/*
 * Builds the light and dark palettes and keeps the current one in a function-local static, which
 * set_current_palette replaces before asking every widget to repaint and signalling the notifier.
 * The same palette is also turned into Qt's own QPalette, a tool-tip style sheet and the text
 * formats for query parts and highlights. The appearance choice is read from and written to a
 * one-word settings file and combined with the platform's light or dark state, which
 * AppearanceWatcher follows through Qt's colour-scheme signal and the application's palette and
 * theme events, emitting only when that state flips.
 */
#include "theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>
#include <QWidget>
#include <cstdlib>
#include <system_error>

#include "tm/base/paths.h"
#include "tm/base/utf8.h"

namespace tamsel {
namespace {

// QColor's QRgb constructor makes the colour opaque, so the alpha is set afterwards: rgb(0xffffff,
// 0x8c) is white at 140 of 255.
QColor rgb(QRgb value, int alpha = 0xff) {
  QColor c(value);
  c.setAlpha(alpha);
  return c;
}

// Initialised on the first call with the light palette and then overwritten in place, so a
// reference from current_palette stays valid and sees each new palette.
Palette& mutable_current() {
  static Palette palette = Palette::make(false);
  return palette;
}

}  // namespace

// Each branch sets all sixteen roles; the text and separator roles are white or black with reduced
// alpha, so they take on some of whatever they are drawn over.
Palette Palette::make(bool dark) {
  Palette p;
  p.dark = dark;
  if (dark) {
    p.background = rgb(0x1e1e1e);
    p.panel = rgb(0x262626);
    p.control = rgb(0x343434);
    p.control_strong = rgb(0x3f3f3f);
    p.text = rgb(0xffffff, 0xd9);
    p.text_secondary = rgb(0xffffff, 0x8c);
    p.text_tertiary = rgb(0xffffff, 0x40);
    p.separator = rgb(0xffffff, 0x1a);
    p.selection = rgb(0x0058d0);
    p.selection_text = rgb(0xffffff);
    p.selection_text_secondary = rgb(0xffffff, 0xb3);
    p.accent = rgb(0x0a84ff);
    p.accent_faint = rgb(0x0a84ff, 0x40);
    p.highlight = QColor::fromHslF(0.13333334f, 1.0f, 0.5f, 0.85f);
    p.highlight_text = rgb(0x1d1d1f);
    p.accent_soft = rgb(0x0a84ff, 0x99);
  } else {
    p.background = rgb(0xffffff);
    p.panel = rgb(0xf5f5f5);
    p.control = rgb(0xffffff);
    p.control_strong = rgb(0xebebeb);
    p.text = rgb(0x000000, 0xd9);
    p.text_secondary = rgb(0x000000, 0x80);
    p.text_tertiary = rgb(0x000000, 0x40);
    p.separator = rgb(0x000000, 0x1a);
    p.selection = rgb(0x0063e1);
    p.selection_text = rgb(0xffffff);
    p.selection_text_secondary = rgb(0xffffff, 0xb3);
    p.accent = rgb(0x007aff);
    p.accent_faint = rgb(0x007aff, 0x26);
    p.highlight = QColor::fromHslF(0.1388889f, 1.0f, 0.5f, 0.75f);
    p.highlight_text = rgb(0x1d1d1f);
    p.accent_soft = rgb(0x007aff, 0x80);
  }
  return p;
}

// The order must stay that of the struct's fields, which the header promises to callers.
std::array<QColor, 16> Palette::roles() const {
  return {background,
          panel,
          control,
          control_strong,
          text,
          text_secondary,
          text_tertiary,
          separator,
          selection,
          selection_text,
          selection_text_secondary,
          accent,
          accent_faint,
          highlight,
          highlight_text,
          accent_soft};
}

const Palette& current_palette() { return mutable_current(); }

// The palette is stored before the repaints are asked for, and update() only schedules a paint, so
// each widget draws later with the new colours; the signal then lets views that cached old colours
// rebuild.
void set_current_palette(const Palette& palette) {
  mutable_current() = palette;
  for (QWidget* widget : QApplication::allWidgets()) widget->update();
  emit palette_notifier()->changed();
}

// Created on the first call with no parent and never deleted, so it outlives every listener.
PaletteNotifier* palette_notifier() {
  static PaletteNotifier* notifier = new PaletteNotifier;
  return notifier;
}

QPalette qt_palette(const Palette& palette) {
  QPalette colours;
  // Active and Inactive get the same colours, so a window without focus looks unchanged; of the
  // Disabled group only the three text roles are set, to text_tertiary.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    colours.setColor(group, QPalette::Window, palette.background);
    colours.setColor(group, QPalette::Base, palette.background);
    colours.setColor(group, QPalette::AlternateBase, palette.panel);
    colours.setColor(group, QPalette::Button, palette.control);
    colours.setColor(group, QPalette::WindowText, palette.text);
    colours.setColor(group, QPalette::Text, palette.text);
    colours.setColor(group, QPalette::ButtonText, palette.text);
    colours.setColor(group, QPalette::PlaceholderText, palette.text_tertiary);
    colours.setColor(group, QPalette::Highlight, palette.selection);
    colours.setColor(group, QPalette::HighlightedText, palette.selection_text);
    colours.setColor(group, QPalette::ToolTipBase, palette.control);
    colours.setColor(group, QPalette::ToolTipText, palette.text);
    colours.setColor(group, QPalette::Link, palette.accent);
  }
  colours.setColor(QPalette::Disabled, QPalette::WindowText, palette.text_tertiary);
  colours.setColor(QPalette::Disabled, QPalette::Text, palette.text_tertiary);
  colours.setColor(QPalette::Disabled, QPalette::ButtonText, palette.text_tertiary);
  return colours;
}

void style_tool_tips(const Palette& palette, const QFont& font) {
  // HexArgb writes "#AARRGGBB", keeping the alpha that the text and separator colours carry; the
  // family is quoted so a name with spaces still works.
  qApp->setStyleSheet(
      QStringLiteral("QToolTip { background-color: %1; color: %2; border: 1px solid %3; "
                     "border-radius: 5px; padding: 3px 7px; font-family: \"%4\"; "
                     "font-size: 11.5px; }")
          .arg(palette.control.name(QColor::HexArgb), palette.text.name(QColor::HexArgb),
               palette.separator.name(QColor::HexArgb), font.family()));
}

QColor hsla_brown(bool dark) { return dark ? rgb(0xac8e68) : rgb(0xa2845e); }

QColor hsla_purple(bool dark) { return dark ? rgb(0xbf5af2) : rgb(0xaf52de); }

QColor warning_colour() { return QColor::fromHslF(35.0f / 360.0f, 1.0f, 0.5f); }

QTextCharFormat query_part_format(syntax::Part part, const Palette& palette) {
  QTextCharFormat format;
  switch (part) {
    case syntax::Part::Key:
      format.setForeground(palette.accent);
      format.setFontWeight(QFont::DemiBold);
      break;
    case syntax::Part::Value:
      format.setForeground(palette.text);
      break;
    case syntax::Part::Operator:
      format.setForeground(hsla_purple(palette.dark));
      format.setFontWeight(QFont::DemiBold);
      break;
    case syntax::Part::Phrase:
      format.setForeground(hsla_brown(palette.dark));
      break;
  }
  return format;
}

QTextCharFormat highlight_format(const Palette& palette) {
  QTextCharFormat format;
  format.setBackground(palette.highlight);
  format.setForeground(palette.highlight_text);
  return format;
}

std::optional<std::filesystem::path> settings_file() {
#ifdef __APPLE__
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / "Library" / "Application Support" / "tm" / "appearance";
#else
  // The XDG base directory rules: a relative $XDG_CONFIG_HOME is to be ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
    std::filesystem::path dir(config);
    if (dir.is_absolute()) return dir / "tm" / "appearance";
  }
  // Reached when $XDG_CONFIG_HOME is unset, empty or relative.
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config" / "tm" / "appearance";
#endif
}

namespace choice {

// Choice::System, and any value outside the three enumerators, leaves the switch and gives
// "system".
std::string_view word(Choice choice) {
  switch (choice) {
    case Choice::Light:
      return "light";
    case Choice::Dark:
      return "dark";
    case Choice::System:
      break;
  }
  return "system";
}

Choice load() {
  auto file = settings_file();
  return file ? load_from(*file) : Choice::System;
}

Choice load_from(const std::filesystem::path& file) {
  auto content = read_file(file);
  if (!content.ok() || !utf8::valid(*content)) return Choice::System;
  std::string_view text = *content;
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return Choice::System;
  // Trims both ends: "\tlight \n" has its first non-space at 1 and its last at 5, so substr(1, 5)
  // is "light"; the last cannot be npos because a non-space was found.
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  // The comparison is exact, so "Dark" or "dark." gives System.
  if (text == "dark") return Choice::Dark;
  if (text == "light") return Choice::Light;
  return Choice::System;
}

void save(Choice choice) {
  if (auto file = settings_file()) save_to(*file, choice);
}

void save_to(const std::filesystem::path& file, Choice choice) {
  std::error_code ignored;
  // Errors go into `ignored`; the write's own result is discarded as well, so save never reports
  // anything.
  std::filesystem::create_directories(file.parent_path(), ignored);
  // Written beside and renamed over the old file, so a failed write leaves the old choice.
  (void)write_file_atomic(file, word(choice));
}

}  // namespace choice

bool system_is_dark() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  // From Qt 6.5 the platform's colour scheme decides; Unknown, like an older Qt, falls through to
  // the palette test.
  switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
      return true;
    case Qt::ColorScheme::Light:
      return false;
    case Qt::ColorScheme::Unknown:
      break;
  }
#endif
  // lightness() runs from 0 to 255, so below 128 means darker than middle grey.
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

bool is_dark(Choice choice, bool system_dark) {
  switch (choice) {
    case Choice::Light:
      return false;
    case Choice::Dark:
      return true;
    case Choice::System:
      break;
  }
  return system_dark;
}

// Samples the platform's appearance at the moment of the call; later changes arrive only through
// AppearanceWatcher.
Palette palette_for(Choice choice) { return Palette::make(is_dark(choice, system_is_dark())); }

// dark_ starts at the current appearance, so nothing is emitted until it actually changes; the
// colour-scheme signal and the event filter may both fire for one switch, and check() emits once
// for it.
AppearanceWatcher::AppearanceWatcher(QObject* parent) : QObject(parent), dark_(system_is_dark()) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this,
          &AppearanceWatcher::check);
#endif
  // Older Qt reports a new platform theme only through the application's palette.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

// Only the application object's palette and theme events trigger a check; returning the base
// result lets every event go on to its target.
bool AppearanceWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() &&
      (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange)) {
    check();
  }
  return QObject::eventFilter(watched, event);
}

void AppearanceWatcher::check() {
  bool dark = system_is_dark();
  // A trigger that finds the same appearance as last time emits nothing.
  if (dark == dark_) return;
  dark_ = dark;
  emit changed(dark);
}

}  // namespace tamsel
