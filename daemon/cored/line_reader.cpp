/*
 * Cuts the bytes of a descriptor into lines through a buffer that survives between calls, so
 * several lines from one read are handed out one by one without reading again.
 */
#include "daemon/cored/line_reader.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace marn::control {

InputLine LineReader::next() {
  std::size_t scanned = 0;
  for (;;) {
    const std::size_t newline = buffer_.find('\n', scanned);
    if (newline != std::string::npos) {
      // The newline counts: with a limit of 4, "abc\n" fits and "abcd\n" does not.
      if (newline + 1 > limit_) break;
      InputLine line{InputLine::Kind::line, buffer_.substr(0, newline)};
      buffer_.erase(0, newline + 1);
      return line;
    }
    // The bytes so far hold no newline, so the next search starts after them.
    scanned = buffer_.size();
    // More than the limit without a newline can no longer become a line that fits.
    if (buffer_.size() > limit_) break;
    if (ended_) {
      if (buffer_.empty()) return {};
      // Last bytes without a newline still form a line; the call after that reports the end.
      return {InputLine::Kind::line, std::exchange(buffer_, {})};
    }
    std::array<char, 65536> chunk;
    const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
      continue;
    }
    buffer_.append(chunk.data(), static_cast<std::size_t>(n));
  }
  // Later calls find an empty buffer and ended input, so they return Kind::end.
  ended_ = true;
  buffer_.clear();
  return {InputLine::Kind::too_long, {}};
}

}  // namespace marn::control
