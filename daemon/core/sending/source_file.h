#pragma once
// A file read at explicit offsets: several threads may read one open file at once, and a
// resumed read needs no separate positioning step.
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "daemon/core/common/result.h"

namespace marn::transfer {

class SourceFile {
public:
  // Failure: the path, ": " and the system's text, code `io`.
  static Result<SourceFile> open(const std::string& path);

  SourceFile(SourceFile&& other) noexcept;
  SourceFile& operator=(SourceFile&& other) noexcept;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  enum class Read { full, ended_early, failed };
  struct ReadResult {
    Read status = Read::full;
    std::error_code error;  // set when failed
  };
  // Fills all of `into` from `offset`, repeating short and interrupted reads. Thread-safe.
  ReadResult read_at(std::span<std::uint8_t> into, std::uint64_t offset) const;

  // Tells the kernel the whole file will be read front to back once.
  void expect_sequential() const;

private:
  explicit SourceFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace marn::transfer
