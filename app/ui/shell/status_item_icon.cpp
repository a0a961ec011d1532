/*
 * Draws the status picture from one list of shapes on an 18 by 18 grid, so the tray icon and the
 * SVG theme icons cannot drift apart. shapes() gives filled outlines with an opacity; draw()
 * paints them into an image and svg() writes them as path data. image() wraps a picture in an icon
 * engine that draws on demand at the size asked for and shares a cache of finished pixmaps. Theme
 * names and the folder to find them in are worked out separately.
 */
#include "app/ui/shell/status_item_icon.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>

#include "app/ui/base/app_variant.h"

#ifndef MARN_ICONS_BUILD_PATH
#define MARN_ICONS_BUILD_PATH ""
#endif

namespace marn::ui::shell {

namespace {

// Counts real drawings; a picture served from the cache leaves it unchanged.
int statusIconDrawings = 0;

std::string_view pictureName(StatusItemIcon::Picture picture) {
  switch (picture) {
    case StatusItemIcon::Picture::idle: return "idle";
    case StatusItemIcon::Picture::sending: return "sending";
    case StatusItemIcon::Picture::receiving: return "receiving";
    case StatusItemIcon::Picture::waiting: return "waiting";
  }
  return "idle";
}

// Only whole percent tell two phases apart, as the key does.
std::optional<double> quantised(std::optional<double> phase) {
  if (!phase) return std::nullopt;
  // Cuts rather than rounds: 3/11, or 0.2727, becomes 0.27. Phases within the same percent thus
  // draw alike and can share a cache entry.
  return std::trunc(*phase * 100) / 100;
}

class StatusIconEngine : public QIconEngine {
public:
  StatusIconEngine(StatusItemIcon::Picture picture, std::optional<double> phase, bool attention, bool resting, QColor ink)
      : picture_(picture), phase_(quantised(phase)), attention_(attention), resting_(resting), ink_(ink) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, ratio));
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
    // The shorter side decides, and the result is at least one pixel: 24 by 18 at scale 2 gives
    // 36, while an empty size gives 1.
    const int pixels = std::max(1, static_cast<int>(std::lround(std::min(size.width(), size.height()) * scale)));
    using Key = std::tuple<std::string, QRgb, int>;
    // Shared by all engines and not emptied while the process runs. The ink is part of the key, so
    // a changed palette colour gets new pictures.
    static std::map<Key, QPixmap> cache;
    const Key key{StatusItemIcon::key(picture_, phase_, attention_, resting_), ink_.rgba(), pixels};
    auto found = cache.find(key);
    if (found == cache.end()) {
      QPixmap made = QPixmap::fromImage(StatusItemIcon::draw(picture_, phase_, attention_, resting_, ink_, pixels));
      found = cache.emplace(key, std::move(made)).first;
    }
    // The ratio is set on a copy, because the cached pixmap may serve other scales: 18 at scale 2
    // and 36 at scale 1 are the same 36-pixel entry.
    QPixmap result = found->second;
    result.setDevicePixelRatio(scale);
    return result;
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = std::min(size.width(), size.height());
    return {side, side};
  }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(18, 18), QSize(36, 36)}; }
  QIconEngine* clone() const override { return new StatusIconEngine(*this); }
  QString key() const override { return QStringLiteral("marn-status-item"); }

private:
  StatusItemIcon::Picture picture_;
  std::optional<double> phase_;
  bool attention_;
  bool resting_;
  QColor ink_;
};

QColor inkWithAlpha(QColor colour, qreal alpha) {
  // Multiplies instead of replacing, so an ink that is already half transparent gives 0.175 for a
  // shape of 0.35.
  colour.setAlphaF(colour.alphaF() * alpha);
  return colour;
}

constexpr double linkWidth = 2.6;

// A line of the link's width with round ends, as an outline.
QPainterPath roundLine(QPointF from, QPointF to) {
  QPainterPath line(from);
  line.lineTo(to);
  QPainterPathStroker stroker;
  stroker.setWidth(linkWidth);
  stroker.setCapStyle(Qt::RoundCap);
  // Turning the stroke into an outline lets both the painter and the SVG simply fill it.
  return stroker.createStroke(line);
}

QPainterPath roundedSquare(QRectF rect) {
  QPainterPath path;
  path.addRoundedRect(rect, 2, 2);
  return path;
}

// Short decimal numbers for the SVG: at most three places, no trailing zeros.
QString svgNumber(double value) {
  QString text = QString::number(value, 'f', 3);
  // The check for a point protects whole numbers: "10.000" shrinks to "10" and stops there, while
  // "10.800" becomes "10.8".
  while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
    text.chop(1);
  // A tiny negative such as -0.0001 is printed as "-0.000" and trimmed to "-0".
  return text == QStringLiteral("-0") ? QStringLiteral("0") : text;
}

QString svgPathData(const QPainterPath& path) {
  QStringList parts;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element element = path.elementAt(i);
    const QString point = svgNumber(element.x) + QLatin1Char(' ') + svgNumber(element.y);
    switch (element.type) {
      case QPainterPath::MoveToElement:
        // Each new move closes the outline before it; the last one is closed after the loop.
        if (i > 0) parts << QStringLiteral("Z");
        parts << QStringLiteral("M") + point;
        break;
      case QPainterPath::LineToElement: parts << QStringLiteral("L") + point; break;
      case QPainterPath::CurveToElement: parts << QStringLiteral("C") + point; break;
      // Qt stores a cubic curve as one CurveTo element and two data elements, so these are the
      // second and third points of the "C" just written.
      case QPainterPath::CurveToDataElement: parts << point; break;
    }
  }
  parts << QStringLiteral("Z");
  return parts.join(QLatin1Char(' '));
}

}  // namespace

// Two pictures with equal keys count as the same to the cache and to callers. A sending picture at
// phase 0.5 gives "sending-50-false-false"; without a phase the second part is "none".
std::string StatusItemIcon::key(Picture picture, std::optional<double> phase, bool attention, bool resting) {
  const std::string percent = phase ? std::to_string(static_cast<int>(*phase * 100)) : "none";
  return std::string(pictureName(picture)) + "-" + percent + "-" + (attention ? "true" : "false") + "-" +
         (resting ? "true" : "false");
}

QIcon StatusItemIcon::image(Picture picture, std::optional<double> phase, bool attention, bool resting, QColor ink) {
  // QIcon takes ownership of the engine.
  return QIcon(new StatusIconEngine(picture, phase, attention, resting, ink));
}

int StatusItemIcon::drawings() { return statusIconDrawings; }

// The order of the list is the painting order: the link lies under both squares, and the moving
// piece and the attention dot come on top.
std::vector<StatusItemIcon::Shape> StatusItemIcon::shapes(Picture picture, std::optional<double> phase,
                                                          bool attention, bool resting) {
  const bool moving = picture == Picture::sending || picture == Picture::receiving;
  const bool lit = moving && !resting;
  const bool waiting = picture == Picture::waiting;
  std::vector<Shape> out;

  const QPointF lineStart(7.2, 10.8);
  // While waiting, the link stops 45 percent of the way to the second square.
  const QPointF lineEnd = waiting ? QPointF(8.82, 9.18) : QPointF(10.8, 7.2);
  out.push_back({roundLine(lineStart, lineEnd), lit ? 0.35 : 1.0});

  out.push_back({roundedSquare(QRectF(1.2, 9.4, 7.4, 7.4)), 1.0});
  if (waiting) {
    QPainterPathStroker outline;
    // Half of the 1.2 stroke falls outside the 6.2 square, so its outer edge is 7.4 wide and
    // starts at 9.4, 1.2, just like the filled square below.
    outline.setWidth(1.2);
    out.push_back({outline.createStroke(roundedSquare(QRectF(10.0, 1.8, 6.2, 6.2))), 1.0});
  } else {
    out.push_back({roundedSquare(QRectF(9.4, 1.2, 7.4, 7.4)), 1.0});
  }

  if (lit && phase) {
    const double p = picture == Picture::sending ? *phase : 1 - *phase;
    // The head runs ahead of the tail by up to 0.42 of the way, and both are clamped to the link.
    // At p = 0.5 they are 0.71 and 0.29, a piece from (8.58, 9.42) to (9.42, 8.58). At p = 0 both
    // are 0 and nothing is added.
    const double head = std::min(1.42 * p, 1.0);
    const double tail = std::max(1.42 * p - 0.42, 0.0);
    if (tail < head) {
      const QPointF s(8.0, 10.0);
      const QPointF e(10.0, 8.0);
      out.push_back({roundLine(s + (e - s) * tail, s + (e - s) * head), 1.0});
    }
  }

  if (attention) {
    QPainterPath dot;
    dot.addEllipse(QRectF(1.6, 1.6, 4.4, 4.4));
    out.push_back({dot, 1.0});
  }
  return out;
}

QImage StatusItemIcon::draw(Picture picture, std::optional<double> phase, bool attention, bool resting, QColor ink,
                            int pixels) {
  ++statusIconDrawings;
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Maps the 18-unit grid to the image, so 36 pixels double each coordinate.
  painter.scale(pixels / 18.0, pixels / 18.0);
  painter.setPen(Qt::NoPen);
  for (const Shape& shape : shapes(picture, phase, attention, resting)) {
    painter.setBrush(inkWithAlpha(ink, shape.alpha));
    painter.drawPath(shape.outline);
  }
  return image;
}

std::string StatusItemIcon::themeName(Picture picture, bool attention) {
  std::string name = base::AppVariant::desktopName();
  // Both directions share one name, which works because svg() draws them alike.
  if (picture == Picture::sending || picture == Picture::receiving) name += "-moving";
  if (picture == Picture::waiting) name += "-waiting";
  if (attention) name += "-attention";
  return name + "-symbolic";
}

std::string StatusItemIcon::svg(Picture picture, bool attention) {
  const bool moving = picture == Picture::sending || picture == Picture::receiving;
  QString text = QStringLiteral(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 18 18\">\n"
      "  <style id=\"current-color-scheme\" type=\"text/css\">.ColorScheme-Text { color: #232629; }</style>\n");
  // At phase 0.5 the mirrored phase is 0.5 as well, so sending and receiving give the same still
  // picture.
  for (const Shape& shape : shapes(picture, moving ? std::optional<double>(0.5) : std::nullopt, attention, false)) {
    text += QStringLiteral("  <path class=\"ColorScheme-Text\" fill=\"currentColor\"");
    if (shape.alpha < 1) text += QStringLiteral(" fill-opacity=\"") + svgNumber(shape.alpha) + QLatin1Char('"');
    text += QStringLiteral(" d=\"") + svgPathData(shape.outline) + QStringLiteral("\"/>\n");
  }
  return (text + QStringLiteral("</svg>\n")).toStdString();
}

QString StatusItemIcon::themePath() {
  // The idle icon stands for the whole set: a folder that has it is taken as the theme folder. The
  // one beside the program is tried before the build folder, and an empty result means neither has
  // it.
  const QString probe = QStringLiteral("/hicolor/symbolic/apps/") +
                        QString::fromStdString(themeName(Picture::idle, false)) + QStringLiteral(".svg");
  for (const QString& folder : {QCoreApplication::applicationDirPath() + QStringLiteral("/../share/icons"),
                                QStringLiteral(MARN_ICONS_BUILD_PATH)}) {
    // An empty folder is skipped, as the probe alone would be looked up from the file system's
    // root.
    if (!folder.isEmpty() && QFileInfo::exists(folder + probe)) return QDir::cleanPath(folder);
  }
  return {};
}

}  // namespace marn::ui::shell
