/*
 * Picks one picture for a transfer in order of preference and puts it on the label. setTransfer
 * stores the record and sets off a redraw; draw chooses a symbol, a thumbnail or an icon, and
 * showPicture makes the pixmap only when its source or the device pixel ratio differs from what is
 * shown.
 */
#include "app/ui/widgets/transfer_thumb.h"

#include <cmath>

#include <QIcon>
#include <QPixmap>

#include "app/kit/model/app_model.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/base/icons.h"
#include "app/ui/widgets/thumbnails.h"
#include "app/ui/widgets/transfer_icon.h"

namespace marn::ui::widgets {

TransferThumb::TransferThumb(const kit::model::AppModel& model, int side, QWidget* parent)
    : TransferThumb(model, side, Thumbnails::shared(), parent) {}

TransferThumb::TransferThumb(const kit::model::AppModel& model, int side, Thumbnails& thumbnails, QWidget* parent)
    : QLabel(parent), model_(model), side_(side), thumbnails_(thumbnails), redraw_([this] { draw(); }) {
  setFixedSize(side, side);
  setAlignment(Qt::AlignCenter);
  // A picture of what the row's texts already say.
  setAccessibleName(QString());
  setFocusPolicy(Qt::NoFocus);
}

void TransferThumb::setTransfer(const kit::protocol::TransferInfo& transfer) {
  transfer_ = transfer;
  redraw_.now();
}

void TransferThumb::draw() {
  const qreal ratio = devicePixelRatioF();
  if (transfer_.isText()) {
    // Kept, so that the same symbol keeps its key (never destroyed: after the application).
    static const QIcon& link = *new QIcon(base::symbolIcon("link"));
    static const QIcon& text = *new QIcon(base::symbolIcon("text.alignleft"));
    const QIcon& symbol = kit::strings::SafeText::link(transfer_.text.value_or("")) ? link : text;
    // A text's symbol takes 55 % of the side: a side of 40 gives 22.
    const int glyph = static_cast<int>(std::lround(side_ * 0.55));
    showPicture(symbol.cacheKey(), false, [&] { return symbol.pixmap(QSize(glyph, glyph), ratio); });
    return;
  }
  // While the thumbnail isn't made yet, control falls through to the icon below; the call to
  // image() has asked for it.
  if (const std::optional<std::string> path = Thumbnails::path(transfer_, model_)) {
    if (const std::optional<QImage> image = thumbnails_.image(*path)) {
      showPicture(image->cacheKey(), true, [&] {
        QPixmap picture = QPixmap::fromImage(
            image->scaled(QSize(side_, side_) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // The image was scaled in device pixels, a side of 40 at ratio 2 being 80; without the
        // ratio it would count as 80 wide on a label of 40.
        picture.setDevicePixelRatio(ratio);
        return picture;
      });
      return;
    }
  }
  const QIcon icon = transferIconImage(model_.names(transfer_), transfer_.entryCount);
  showPicture(icon.cacheKey(), false, [&] { return icon.pixmap(QSize(side_, side_), ratio); });
}

void TransferThumb::showPicture(qint64 source, bool thumbnail, const std::function<QPixmap()>& picture) {
  const std::pair<qint64, qreal> key(source, devicePixelRatioF());
  // Callers pass a function, not a pixmap, so that scaling and rendering are skipped here. The
  // ratio is in the key because another ratio needs new pixels from the same source.
  if (shown_ == key) return;
  shown_ = key;
  setPixmap(picture());
  setObjectName(thumbnail ? QStringLiteral("thumbnail") : QString());
}

}  // namespace marn::ui::widgets
