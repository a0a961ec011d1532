/*
 * Looks up pictures by path and has missing ones decoded: a miss in the map leads to a request,
 * whose callback adds the picture to the observable map and then raises a counter. A set of paths
 * already asked for keeps a row that draws repeatedly from starting the decoder again.
 */
#include "app/ui/widgets/thumbnails.h"

#include <cmath>

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

#include "app/kit/model/app_model.h"

namespace marn::ui::widgets {

Thumbnails::Thumbnails(DecoderOptions options)
    : options_(std::move(options)), helpers_(std::make_unique<QObject>()) {}

Thumbnails::~Thumbnails() = default;

Thumbnails& Thumbnails::shared() {
  // Never destroyed: rows of any window may ask until the process ends.
  static Thumbnails* const cache = new Thumbnails();
  return *cache;
}

std::optional<QImage> Thumbnails::image(const std::string& path) {
  const std::map<std::string, QImage>& cached = images.get();
  if (auto found = cached.find(path); found != cached.end()) return found->second;
  request(path);
  return std::nullopt;
}

std::optional<std::string> Thumbnails::path(const kit::protocol::TransferInfo& t, const kit::model::AppModel& model) {
  if (t.isSend() || t.kind() != kit::protocol::TransferState::completed || t.isText() || t.verified == false) {
    return std::nullopt;
  }
  std::vector<std::string> saved = model.savedPaths(t);
  if (saved.size() != 1) return std::nullopt;
  return std::move(saved.front());
}

void Thumbnails::request(const std::string& path) {
  // The path is noted before the checks, so one that can't be decoded, or whose decoding fails, is
  // not tried again and stays without a picture.
  if (!asked_.insert(path).second) return;
  if (!decodable(path)) return;
  const QScreen* screen = QGuiApplication::primaryScreen();
  // With a ratio of 1.5, 64 points become 96 pixels; without a screen, 2.0 gives 128.
  const double scale = screen != nullptr ? screen->devicePixelRatio() : 2.0;
  ++started_;
  decodeImage(*helpers_, path, static_cast<int>(std::lround(points * scale)), options_,
              [this, path](std::optional<QImage> image) {
                if (!image) return;
                images.mutate([&](std::map<std::string, QImage>& all) { all.emplace(path, *image); });
                made.set(made.get() + 1);
              });
}

}  // namespace marn::ui::widgets
