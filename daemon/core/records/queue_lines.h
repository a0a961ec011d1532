#pragma once
// The "queue_changed" line made job by job for one writer: the text of every job of the last
// listing is kept with its record, and only the jobs that changed since are written again. The
// queue keeps every ended job until the user clears them, so a listing grows with the sends
// before it while each one changes a job or two.
#include <string>
#include <vector>

#include "daemon/common/result.h"
#include "daemon/core/records/queue.h"

namespace marn::records {

class QueueLines {
public:
  // The same bytes as event_line of the "queue_changed" event of `jobs`.
  Result<std::string> line(std::vector<QueueJob> jobs);

private:
  struct Kept {
    QueueJob job;
    std::string text;  // the job written sorted, as it stands in the line
  };
  std::vector<Kept> kept_;  // the last listing's jobs, in its order
};

}  // namespace marn::records
