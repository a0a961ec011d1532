#pragma once
// Pictures of received files are decoded by ondrix-marn-decoder, a small program of our own,
// never in the application: a file a peer sent could aim at a fault of an image decoder.
// The helper runs in a process group of its own with limits on its time, memory and writes,
// and is killed, with anything it started, at the cut-off.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QImage>

class QObject;

namespace marn::ui::widgets {

// Larger files are never handed to the helper.
inline constexpr std::int64_t kLargestDecodedFile = 262'144'000;

struct DecoderOptions {
  // The helper installed beside the application, else the one of the build tree.
  std::string program = decoderProgram();
  std::chrono::milliseconds cutOff{6000};

  static std::string decoderProgram();
};

// Whether the path names, without following a link, a regular file within the size limit:
// what is worth starting the helper for. The helper checks the file it opened once more.
bool decodable(const std::string& path);

// Starts the helper on the path; `done` runs once, from the event loop, with the picture
// scaled to fit `side` pixels, or none. Nothing runs after `owner` is gone; the helper is
// killed with it.
void decodeImage(QObject& owner, const std::string& path, int side, const DecoderOptions& options,
                 std::function<void(std::optional<QImage>)> done);

}  // namespace marn::ui::widgets
