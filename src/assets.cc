/*
 * Serves the program's SVG icons from the Qt resource system and draws them into pixmaps. A fixed
 * table maps public asset paths to resource names, and load and list scan it in order. tinted
 * draws an icon, recolours it with SourceIn compositing and keeps the result in QPixmapCache under
 * its name, size, ratio and colour; app_icon does the same for the application icon without
 * recolouring. The resulting pixmaps carry their device pixel ratio, so callers size them in
 * logical pixels.
 */
#include "assets.h"

#include <QFile>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <array>

namespace tamsel {
namespace {

// The asset table in its fixed order; each entry names its file among the compiled resources.
struct Entry {
  // Public key, such as "icons/search.svg".
  std::string_view path;
  const char* resource;
};

// Adding an entry also means raising the 11 in the array type.
constexpr std::array<Entry, 11> kTable = {{
    {"icons/search.svg", ":/assets/search.svg"},
    {"icons/clear.svg", ":/assets/clear.svg"},
    {"icons/refresh.svg", ":/assets/refresh.svg"},
    {"icons/thread.svg", ":/assets/thread.svg"},
    {"icons/trash.svg", ":/assets/trash.svg"},
    {"icons/quote.svg", ":/assets/quote.svg"},
    {"icons/open.svg", ":/assets/open.svg"},
    {"icons/paperclip.svg", ":/assets/paperclip.svg"},
    {"icons/chevron-right.svg", ":/assets/chevron-right.svg"},
    {"icons/chevron-down.svg", ":/assets/chevron-down.svg"},
    {"icons/warning.svg", ":/assets/warning.svg"},
}};

QByteArray read_resource(const char* resource) {
  QFile file(QString::fromLatin1(resource));
  // An unreadable resource yields empty bytes, so load still returns a value; rendering those
  // bytes then gives a null pixmap.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Draws `svg` into a transparent square pixmap of `size` logical pixels.
QPixmap render(const QByteArray& svg, int size, qreal ratio) {
  QSvgRenderer renderer(svg);
  if (!renderer.isValid() || size <= 0) return {};
  // Device pixels: size 16 at ratio 2 gives 32 × 32, and setDevicePixelRatio below makes it paint
  // as 16 × 16.
  int device = qRound(size * ratio);
  QPixmap pixmap(device, device);
  // The transparent fill leaves every pixel the drawing misses at zero alpha, which the SourceIn
  // step keeps uncoloured.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, device, device));
  painter.end();
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

}  // namespace

std::optional<QByteArray> Assets::load(std::string_view path) {
  for (const Entry& entry : kTable) {
    if (entry.path == path) return read_resource(entry.resource);
  }
  return std::nullopt;
}

std::vector<std::string> Assets::list(std::string_view prefix) {
  std::vector<std::string> paths;
  for (const Entry& entry : kTable) {
    // An empty prefix matches every entry.
    if (entry.path.starts_with(prefix)) paths.emplace_back(entry.path);
  }
  return paths;
}

namespace assets {

QPixmap tinted(std::string_view name, int size, const QColor& colour, qreal device_pixel_ratio) {
  // The colour enters the key as eight hex digits of ARGB, so opaque red adds "ffff0000" and every
  // colour is cached apart.
  QString key = QStringLiteral("tm-icon/%1/%2/%3/%4")
                    .arg(QString::fromUtf8(name.data(), qsizetype(name.size())))
                    .arg(size)
                    .arg(device_pixel_ratio)
                    .arg(colour.rgba(), 8, 16, QLatin1Char('0'));
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  auto svg = Assets::load("icons/" + std::string(name) + ".svg");
  // An unknown name caches nothing, so each call repeats the table scan.
  if (!svg) return {};
  pixmap = render(*svg, size, device_pixel_ratio);
  if (pixmap.isNull()) return {};
  // Keeps the drawing's coverage and replaces its black by the colour.
  QPainter painter(&pixmap);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  // The painter works in logical pixels on a pixmap that has a ratio, so size × size covers the
  // whole device area.
  painter.fillRect(QRectF(0, 0, size, size), colour);
  painter.end();
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

QIcon tinted_icon(std::string_view name, int size, const QColor& colour) {
  QIcon icon;
  // Both ratios go into one icon so QIcon can pick the sharper one on high-density screens.
  for (qreal ratio : {1.0, 2.0}) {
    QPixmap pixmap = tinted(name, size, colour, ratio);
    if (!pixmap.isNull()) icon.addPixmap(pixmap);
  }
  return icon;
}

const QByteArray& app_icon_svg(bool dark) {
  // Made once on first use, like every other interface-thread static here.
  static const QByteArray light = read_resource(":/assets/app-icon.svg");
  static const QByteArray night = read_resource(":/assets/app-icon-dark.svg");
  return dark ? night : light;
}

QPixmap app_icon(bool dark, int size, qreal device_pixel_ratio) {
  QString key = QStringLiteral("tm-app-icon/%1/%2/%3").arg(dark).arg(size).arg(device_pixel_ratio);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  pixmap = render(app_icon_svg(dark), size, device_pixel_ratio);
  // A null result is not cached, so a failed render is tried again on the next call.
  if (!pixmap.isNull()) QPixmapCache::insert(key, pixmap);
  return pixmap;
}

}  // namespace assets
}  // namespace tamsel
