/*
 * Wires up the guest link object and gives its other methods two shared helpers, one that starts
 * background tasks and one that reads wall time. Nearly everything is kept by reference, so the
 * referenced objects must outlive this one; the clock is shared and the holder is owned.
 */
#include "daemon/core/guest_link/guest_link.h"

#include <utility>

#include "daemon/async/clock.h"

namespace marn::guest_link {

GuestLink::GuestLink(const identity::Identity& identity, const node::CurrentSettings& settings,
                     const node::Overrides& overrides, const std::filesystem::path& data_dir, quic::Endpoint& endpoint,
                     async::Channel<records::Event>& events, std::shared_ptr<async::Clock> clock,
                     const node::Runtime& runtime, async::TaskGroup& tasks, guest::Guests& guests,
                     session::Sessions& sessions, reach::Reach& reach, pairing::Pairing& pairing,
                     transfer::TransferList& transfers, sending::Sending& sending, reception::Reception& reception,
                     node::Holder holder)
    : identity_(identity),
      settings_(settings),
      overrides_(overrides),
      data_dir_(data_dir),
      endpoint_(endpoint),
      events_(events),
      clock_(std::move(clock)),
      runtime_(runtime),
      tasks_(tasks),
      guests_(guests),
      sessions_(sessions),
      reach_(reach),
      pairing_(pairing),
      transfers_(transfers),
      sending_(sending),
      reception_(reception),
      holder_(std::move(holder)) {}

// Runs the task on the endpoint's executor and returns at once; callers pass a held block into the
// task so that it outlives the call.
void GuestLink::spawn(boost::asio::awaitable<void> task) { tasks_.spawn(endpoint_.executor(), std::move(task)); }

// Whole seconds of wall time, comparable with a session's resume_until.
std::uint64_t GuestLink::unix_now() const { return async::unix_seconds(clock_->wall_now()); }

}  // namespace marn::guest_link
