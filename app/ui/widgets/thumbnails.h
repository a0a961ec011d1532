#pragma once
// Small pictures of received files for the transfer and history rows, made once per path
// for the life of the process by the decoding helper and kept. A row reads `image` while it
// draws; the picture's arrival redraws it.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QImage>

#include "app/kit/model/observable.h"
#include "app/ui/widgets/image_decoder.h"

class QObject;

namespace marn::kit::model {
class AppModel;
}  // namespace marn::kit::model
namespace marn::kit::protocol {
struct TransferInfo;
}  // namespace marn::kit::protocol

namespace marn::ui::widgets {

class Thumbnails {
public:
  // The side of a thumbnail in points.
  static constexpr int points = 64;

  explicit Thumbnails(DecoderOptions options = {});
  ~Thumbnails();
  Thumbnails(const Thumbnails&) = delete;
  Thumbnails& operator=(const Thumbnails&) = delete;

  // The one the windows share.
  static Thumbnails& shared();

  // The picture when it is made; otherwise starts making it, once per path, and answers none.
  std::optional<QImage> image(const std::string& path);

  // The one file worth a picture: the single item a completed receive saved, unless it is a
  // text or failed its integrity check.
  static std::optional<std::string> path(const kit::protocol::TransferInfo& transfer, const kit::model::AppModel& model);

  kit::model::Observable<std::map<std::string, QImage>> images;
  kit::model::Observable<int> made{0};
  // How many times the helper was started.
  std::size_t started() const { return started_; }

private:
  void request(const std::string& path);

  DecoderOptions options_;
  std::set<std::string> asked_;
  std::size_t started_ = 0;
  // Owns the running helpers: they end with the cache.
  std::unique_ptr<QObject> helpers_;
};

}  // namespace marn::ui::widgets
