#include "daemon/core/ops/compose.h"

#include "daemon/core/guest_link/open.h"
#include "daemon/core/net/accept.h"
#include "daemon/core/queue/history_links.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/text/kept.h"
#include "daemon/core/transfer/activity.h"

namespace marn::ops {

node::Links concern_links() {
  return node::Links{
      .reach = {.kick = queue::queue_kick, .serve_link = net::serve_dialed_link},
      .pairing = {.paired = queue::queue_kick,
                  .replaced =
                      [](const node::Node& node, const DeviceId& old_id, const DeviceId& new_id, const std::string& name) {
                        (void)queue::queue_retarget(node, old_id, new_id, name);
                      },
                  .slots_changed = transfer::refresh_activity},
      .guests = {.established = guest_link::guest_established},
      .history = {.find_job = queue::job_for_history,
                  .kept_text = text::kept_text,
                  .enqueue = queue::enqueue_for_history},
  };
}

}  // namespace marn::ops
