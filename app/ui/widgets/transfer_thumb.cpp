#include "app/ui/widgets/transfer_thumb.h"

#include <cmath>

#include <QPixmap>

#include "app/kit/model/app_model.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/base/icons.h"
#include "app/ui/widgets/thumbnails.h"
#include "app/ui/widgets/transfer_icon.h"

namespace marn::ui {

TransferThumb::TransferThumb(const kit::AppModel& model, int side, QWidget* parent)
    : TransferThumb(model, side, Thumbnails::shared(), parent) {}

TransferThumb::TransferThumb(const kit::AppModel& model, int side, Thumbnails& thumbnails, QWidget* parent)
    : QLabel(parent), model_(model), side_(side), thumbnails_(thumbnails), redraw_([this] { draw(); }) {
  setFixedSize(side, side);
  setAlignment(Qt::AlignCenter);
  // A picture of what the row's texts already say.
  setAccessibleName(QString());
  setFocusPolicy(Qt::NoFocus);
}

void TransferThumb::setTransfer(const kit::TransferInfo& transfer) {
  transfer_ = transfer;
  redraw_.now();
}

void TransferThumb::draw() {
  const qreal ratio = devicePixelRatioF();
  setObjectName(QString());
  if (transfer_.isText()) {
    const bool link = kit::SafeText::link(transfer_.text.value_or("")).has_value();
    const int glyph = static_cast<int>(std::lround(side_ * 0.55));
    setPixmap(symbolIcon(link ? "link" : "text.alignleft").pixmap(QSize(glyph, glyph), ratio));
    return;
  }
  if (const std::optional<std::string> path = Thumbnails::path(transfer_, model_)) {
    if (const std::optional<QImage> image = thumbnails_.image(*path)) {
      QPixmap picture = QPixmap::fromImage(
          image->scaled(QSize(side_, side_) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      picture.setDevicePixelRatio(ratio);
      setPixmap(picture);
      setObjectName(QStringLiteral("thumbnail"));
      return;
    }
  }
  setPixmap(transferIconImage(model_.names(transfer_), transfer_.entryCount).pixmap(QSize(side_, side_), ratio));
}

}  // namespace marn::ui
