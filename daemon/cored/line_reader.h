#pragma once
// Standard input split into request lines, each read only up to the line limit.
#include <cstddef>
#include <string>

namespace marn::control {

// The longest request line, its newline included.
inline constexpr std::size_t kLineLimit = 1'048'576;

struct InputLine {
  enum class Kind { line, too_long, end };
  Kind kind = Kind::end;
  std::string bytes;  // a line without its newline
};

// Blocking reads from one descriptor. End of input and a read error both end the input;
// after a line that is too long nothing more is read.
class LineReader {
public:
  explicit LineReader(int fd, std::size_t limit = kLineLimit) : fd_(fd), limit_(limit) {}

  InputLine next();

private:
  int fd_;
  std::size_t limit_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace marn::control
