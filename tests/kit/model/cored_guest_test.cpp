// A guest session between two real marn-cored processes, each driven by its own model
// through the real client: the host invites by text, the guest joins with that text, the
// host approves, both confirm the code, the host sends a text that the guest accepts, and
// the host ends the session, which the guest is told.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/kit/client/daemon_marn_service.h"
#include "app/kit/model/app_model.h"
#include "tests/kit/model/real_loop.h"
#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"

namespace marn::kit::model {
namespace {

using namespace std::chrono_literals;

// A fresh daemon on loopback in its own data folder, and a model over it.
std::shared_ptr<AppModel> side(const std::filesystem::path& folder, Loop& loop) {
  client::DaemonConfiguration configuration(marn::test::cored_program(), folder,
                                            client::DaemonConfiguration::KeyStore::file, std::nullopt, "127.0.0.1:0");
  configuration.downloadsDirectory = (folder / "downloads").string();
  auto service = std::make_shared<client::DaemonMarnService>(configuration);
  auto preferences = std::make_shared<Preferences>(std::make_shared<MemoryPreferencesStore>());
  return AppModel::make({service, preferences, std::make_shared<async::SystemClock>(), loop.io.get_executor()});
}

template <typename Case>
const Case* step(const AppModel& model) {
  const std::optional<GuestFlow>& flow = model.guest.get();
  return flow ? flow->get<Case>() : nullptr;
}

TEST(CoredGuestModelTest, InvitedByTextJoinedConfirmedSentAndEnded) {
  marn::test::Sandbox box;
  Loop loop;
  std::shared_ptr<AppModel> host = side(box.path() / "host", loop);
  std::shared_ptr<AppModel> guest = side(box.path() / "guest", loop);
  host->start();
  guest->start();
  ASSERT_TRUE(loop.until([&] { return host->phase.get().isReady() && guest->phase.get().isReady(); }));
  ASSERT_EQ(host->guestBlock(), std::nullopt);

  host->guestTransfer();
  ASSERT_TRUE(loop.finish(host->inviteGuestWithText()));
  const GuestFlow::InvitationText* invitation = step<GuestFlow::InvitationText>(*host);
  ASSERT_NE(invitation, nullptr) << (host->guest.get() ? "another step" : "no sheet");
  ASSERT_TRUE(invitation->text.starts_with("marnguest1."));
  // Pasted as a person would, broken over two lines.
  const std::string pasted = invitation->text.substr(0, 20) + "\n " + invitation->text.substr(20);

  guest->joinAsGuest();
  ASSERT_TRUE(loop.finish(guest->submitGuestCode(pasted)));
  ASSERT_TRUE(loop.until([&] { return step<GuestFlow::Request>(*host) != nullptr; }));
  EXPECT_EQ(step<GuestFlow::Request>(*host)->name, guest->status.get()->deviceName);

  ASSERT_TRUE(loop.finish(host->answerGuest(true)));
  ASSERT_TRUE(loop.until([&] {
    return step<GuestFlow::Verify>(*host) != nullptr && step<GuestFlow::Verify>(*guest) != nullptr;
  }));
  EXPECT_EQ(step<GuestFlow::Verify>(*host)->code, step<GuestFlow::Verify>(*guest)->code);
  ASSERT_TRUE(loop.finish(host->confirmGuestCode(true)));
  ASSERT_TRUE(loop.finish(guest->confirmGuestCode(true)));
  ASSERT_TRUE(loop.until([&] {
    const auto* h = step<GuestFlow::Active>(*host);
    const auto* g = step<GuestFlow::Active>(*guest);
    return h != nullptr && g != nullptr && h->state == "ready" && g->state == "ready";
  }));
  EXPECT_TRUE(step<GuestFlow::Active>(*host)->host);
  EXPECT_FALSE(step<GuestFlow::Active>(*guest)->host);
  ASSERT_TRUE(host->activeGuest());
  EXPECT_EQ(host->activeGuest(), guest->activeGuest());
  EXPECT_TRUE(host->devices.get().empty()) << "a guest is never trusted";

  ASSERT_TRUE(loop.finish(host->sendTextToGuest("for the guest")));
  EXPECT_EQ(host->problem.get(), std::nullopt);
  ASSERT_TRUE(loop.until([&] { return !guest->guestOffers().empty(); }));
  const protocol::Offer offer = guest->guestOffers().front();
  ASSERT_TRUE(loop.finish(guest->answer(offer, true, std::nullopt, std::nullopt)));
  const auto completed = [](const AppModel& model) {
    const std::vector<protocol::TransferInfo> mine = model.guestTransfers();
    return mine.size() == 1 && mine.front().state == "completed";
  };
  ASSERT_TRUE(loop.until([&] { return completed(*host) && completed(*guest); }));
  EXPECT_EQ(host->guestTransfers().front().text, "for the guest");

  ASSERT_TRUE(loop.finish(host->endGuest()));
  EXPECT_EQ(host->guest.get(), std::nullopt);
  ASSERT_TRUE(loop.until([&] { return step<GuestFlow::Ended>(*guest) != nullptr; }));
  EXPECT_EQ(guest->guestSession, std::nullopt);

  ASSERT_TRUE(loop.finish(host->stop()));
  ASSERT_TRUE(loop.finish(guest->stop()));
}

}  // namespace
}  // namespace marn::kit::model
