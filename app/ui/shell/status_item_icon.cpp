#include "app/ui/shell/status_item_icon.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace marn::ui {

namespace {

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
    const int pixels = std::max(1, static_cast<int>(std::lround(std::min(size.width(), size.height()) * scale)));
    using Key = std::tuple<std::string, QRgb, int>;
    static std::map<Key, QPixmap> cache;
    const Key key{StatusItemIcon::key(picture_, phase_, attention_, resting_), ink_.rgba(), pixels};
    auto found = cache.find(key);
    if (found == cache.end()) {
      QPixmap made = QPixmap::fromImage(StatusItemIcon::draw(picture_, phase_, attention_, resting_, ink_, pixels));
      found = cache.emplace(key, std::move(made)).first;
    }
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
  colour.setAlphaF(colour.alphaF() * alpha);
  return colour;
}

}  // namespace

std::string StatusItemIcon::key(Picture picture, std::optional<double> phase, bool attention, bool resting) {
  const std::string percent = phase ? std::to_string(static_cast<int>(*phase * 100)) : "none";
  return std::string(pictureName(picture)) + "-" + percent + "-" + (attention ? "true" : "false") + "-" +
         (resting ? "true" : "false");
}

QIcon StatusItemIcon::image(Picture picture, std::optional<double> phase, bool attention, bool resting, QColor ink) {
  return QIcon(new StatusIconEngine(picture, phase, attention, resting, ink));
}

int StatusItemIcon::drawings() { return statusIconDrawings; }

QImage StatusItemIcon::draw(Picture picture, std::optional<double> phase, bool attention, bool resting, QColor ink,
                            int pixels) {
  ++statusIconDrawings;
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(pixels / 18.0, pixels / 18.0);

  const bool moving = picture == Picture::sending || picture == Picture::receiving;
  const bool lit = moving && !resting;
  const bool waiting = picture == Picture::waiting;
  auto line = [&](QPointF from, QPointF to, QColor colour) {
    QPen pen(colour, 2.6);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(from, to);
  };

  const QPointF lineStart(7.2, 10.8);
  const QPointF lineEnd = waiting ? QPointF(8.82, 9.18) : QPointF(10.8, 7.2);
  line(lineStart, lineEnd, inkWithAlpha(ink, lit ? 0.35 : 1.0));

  painter.setPen(Qt::NoPen);
  painter.setBrush(ink);
  painter.drawRoundedRect(QRectF(1.2, 9.4, 7.4, 7.4), 2, 2);
  if (waiting) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ink, 1.2));
    painter.drawRoundedRect(QRectF(10.0, 1.8, 6.2, 6.2), 2, 2);
  } else {
    painter.drawRoundedRect(QRectF(9.4, 1.2, 7.4, 7.4), 2, 2);
  }

  if (lit && phase) {
    const double p = picture == Picture::sending ? *phase : 1 - *phase;
    const double head = std::min(1.42 * p, 1.0);
    const double tail = std::max(1.42 * p - 0.42, 0.0);
    if (tail < head) {
      const QPointF s(8.0, 10.0);
      const QPointF e(10.0, 8.0);
      line(s + (e - s) * tail, s + (e - s) * head, ink);
    }
  }

  if (attention) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(QRectF(1.6, 1.6, 4.4, 4.4));
  }
  return image;
}

}  // namespace marn::ui
