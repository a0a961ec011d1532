#pragma once
// What a send asks of the pins a queued job holds, apart from the send so that the queue's
// block can hold pins without the sending side.
#include <cstdint>
#include <optional>
#include <vector>

#include "daemon/async/watch.h"
#include "daemon/common/result.h"
#include "daemon/core/sending/hash.h"
#include "daemon/core/sending/source_file.h"
#include "daemon/core/wire/manifest.h"

namespace marn::sending {

// Where a queued job's pin pass for `revision` stands: the files before `next` are behind it.
// A pass that found the disk other than the job's snapshot ended there, with what it found.
struct PinPass {
  std::uint32_t revision = 0;
  bool running = false;
  std::uint32_t next = 0;
  std::optional<MarnError> changed;
};

// A queued job's pinned file roots as a send reads and adds them; each call takes the pins'
// own lock.
class RootPins {
public:
  virtual ~RootPins() = default;
  // The root pinned for the file at `index`, when it was pinned with `chunk_size`.
  virtual std::optional<wire::manifest::Root> pinned(std::uint32_t index, std::uint32_t chunk_size) = 0;
  virtual Result<void> pin(std::uint32_t index, std::uint32_t chunk_size, const wire::manifest::Root& root) = 0;
  // The chunk hashes kept when the file at `index` was pinned with `chunk_size`, while it is
  // still `now`.
  virtual std::optional<FileHashes> kept_hashes(std::uint32_t index, std::uint32_t chunk_size,
                                                const FileStamp& now) = 0;
  // The job's pin pass, which runs beside its sends: a send takes the hashes the pass keeps
  // rather than reading the file a second time on the same cores.
  virtual async::Watch<PinPass> pin_pass() const = 0;
};

}  // namespace marn::sending
