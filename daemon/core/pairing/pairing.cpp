/*
 * Binds the pairing to the parts of the node it works with and refuses to be built without its
 * three follow-up steps. Apart from the holder and the links, which it takes over by move, it
 * keeps references, so the objects passed in must outlive it.
 */
#include "daemon/core/pairing/pairing.h"

#include <stdexcept>
#include <utility>

namespace marn::pairing {

// The check in the body reads steps_ and not links, which has been moved from by then. A throw
// here leaves no pairing object behind.
Pairing::Pairing(const identity::Identity& identity, const std::string& key_store,
                 const node::CurrentSettings& settings, const identity::TrustedList& trusted,
                 quic::Endpoint& endpoint, const AddrPort& local_addr, const std::filesystem::path& data_dir,
                 async::Channel<records::Event>& events, async::Clock& clock, const node::Runtime& runtime,
                 trust::Trust& trust, reach::Reach& reach, guest::Guests& guests, const session::Sessions& sessions,
                 node::Holder holder, PairingLinks links)
    : identity_(identity),
      key_store_(key_store),
      settings_(settings),
      trusted_(trusted),
      endpoint_(endpoint),
      local_addr_(local_addr),
      data_dir_(data_dir),
      events_(events),
      clock_(clock),
      runtime_(runtime),
      trust_(trust),
      reach_(reach),
      guests_(guests),
      sessions_(sessions),
      holder_(std::move(holder)),
      steps_(std::move(links)) {
  // A step left out would be passed over silently wherever a pairing sets it off.
  if (!steps_.paired || !steps_.replaced || !steps_.slots_changed)
    throw std::invalid_argument("the pairing is built with every step it sets off above it");
}

}  // namespace marn::pairing
