/*
 * Alternates the model's own steps with the other side's simulated ones, settling the world after
 * simulated events so that the model can take them in before the test goes on.
 */
#include "tests/ui/support/guest_steps.h"

namespace marn::ui::test {

std::string guestAskedToJoin(UiWorld& world) {
  world.run(world.model().inviteGuest());
  const std::string id = world.service().waitingGuestInvitation().value_or("");
  world.service().simulateGuestJoined(id, "Dana's Laptop");
  world.settle();
  return id;
}

std::string guestSessionJoined(UiWorld& world) {
  world.model().joinAsGuest();
  world.settle();
  world.run(world.model().submitGuestCode(kit::simulated::FakeMarnService::guestCode));
  // Read only after the code is submitted; the approval and confirmation below must name this same
  // session.
  const std::string id = world.model().guestPairingID().value_or("");
  world.service().simulateGuestApproved(id);
  world.settle();
  world.run(world.model().confirmGuestCode(true));
  world.service().simulateGuestConfirmed(id);
  world.settle();
  return id;
}

}  // namespace marn::ui::test
