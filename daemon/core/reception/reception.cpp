/*
 * Builds the reception from what the node hands it and gives its methods short ways to reach the
 * settings, the event channel and the blocking pool. The constructor starts no work: it keeps
 * references, and only the holder is taken over by move. What is passed by reference therefore has
 * to outlive this object.
 */
#include "daemon/core/reception/reception.h"

#include <utility>

#include "daemon/core/node/core.h"
#include "daemon/core/node/current_settings.h"

namespace marn::reception {

Reception::Reception(const std::filesystem::path& data_dir, const node::CurrentSettings& settings, async::Clock& clock,
                     async::Channel<records::Event>& events, const node::Runtime& runtime, async::TaskGroup& tasks,
                     intake::Throttle& receive_throttle, node::Limiter<DeviceId>& text_limit,
                     transfer::TransferList& transfers, trust::Trust& trust, guest::Guests& guests,
                     history::History& history, text::Texts& texts, node::Holder holder)
    : data_dir_(data_dir),
      settings_(settings),
      clock_(clock),
      events_(events),
      runtime_(runtime),
      tasks_(tasks),
      receive_throttle_(receive_throttle),
      text_limit_(text_limit),
      transfers_(transfers),
      trust_(trust),
      guests_(guests),
      history_(history),
      texts_(texts),
      holder_(std::move(holder)) {}

// Returned by value: a caller that keeps the result works on one state of the settings, and has to
// call again to see a later change.
store::Settings Reception::settings() const { return settings_.snapshot(); }

void Reception::emit(records::Event event) const { events_.send(std::move(event)); }

boost::asio::thread_pool& Reception::pool() const { return runtime_.blocking; }

}  // namespace marn::reception
