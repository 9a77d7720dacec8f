#pragma once
// The embedded vector assets: the eleven 16 × 16 icons, drawn in black and recoloured when drawn,
// and the two application icons. All are compiled into the program; nothing is read from disk.
// Interface thread only (the pixmap cache is not thread-safe).

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

// The asset table, addressed by paths such as "icons/search.svg".
struct Assets {
  // The embedded bytes of `path`, or nullopt when the path is not in the table.
  static std::optional<QByteArray> load(std::string_view path);

  // The paths of the table that begin with `prefix`, in table order.
  static std::vector<std::string> list(std::string_view prefix);
};

namespace assets {

// The icon "icons/{name}.svg" drawn `size` × `size` logical pixels at `device_pixel_ratio`,
// every painted pixel in `colour` (its alpha included). A null pixmap when the icon is unknown.
// Cached by name, size, ratio and colour.
QPixmap tinted(std::string_view name, int size, const QColor& colour,
               qreal device_pixel_ratio = 1.0);

// The same as a QIcon for tool buttons and actions, drawn for the ratios 1 and 2.
QIcon tinted_icon(std::string_view name, int size, const QColor& colour);

// The application icon for the dark or the light appearance (APP_ICON_DARK, APP_ICON) as SVG
// bytes (1024 × 1024).
const QByteArray& app_icon_svg(bool dark);

// The application icon drawn `size` × `size` logical pixels at `device_pixel_ratio`. Cached.
QPixmap app_icon(bool dark, int size, qreal device_pixel_ratio = 1.0);

}  // namespace assets
}  // namespace tamsel
