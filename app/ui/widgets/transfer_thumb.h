#pragma once
// The square picture at the start of a transfer or history row: a symbol for a text, the
// thumbnail of a single received file once it is made, else the icon of the items. The
// transfer cards hand it their record on every change: a picture from the same source as the
// one shown is not drawn again.
#include <functional>
#include <optional>
#include <utility>

#include <QLabel>

#include "app/kit/protocol/transfers.h"
#include "app/ui/base/redraw.h"

namespace marn::kit::model {
class AppModel;
}  // namespace marn::kit::model

namespace marn::ui::widgets {

class Thumbnails;

class TransferThumb : public QLabel {
  Q_OBJECT

public:
  TransferThumb(const kit::model::AppModel& model, int side, QWidget* parent);
  TransferThumb(const kit::model::AppModel& model, int side, Thumbnails& thumbnails, QWidget* parent);

  void setTransfer(const kit::protocol::TransferInfo& transfer);

private:
  void draw();
  // `source` is the cache key of the icon or image the picture is made from.
  void showPicture(qint64 source, bool thumbnail, const std::function<QPixmap()>& picture);

  const kit::model::AppModel& model_;
  int side_;
  Thumbnails& thumbnails_;
  kit::protocol::TransferInfo transfer_;
  std::optional<std::pair<qint64, qreal>> shown_;
  base::Redraw redraw_;
};

}  // namespace marn::ui::widgets
