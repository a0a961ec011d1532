// The history page over a real marn-cored: the entries of real transfers are shown, and
// "Try Again" on a cancelled send sends the file again through the daemon's history.
#include <filesystem>

#include <gtest/gtest.h>
#include <QPushButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/main/history_row.h"
#include "app/ui/main/history_view.h"
#include "app/ui/main/transfer_operations.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"
#include "tests/ui/support/daemon_shell.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace history_e2e_test {

namespace fs = std::filesystem;

// Looks through the model's current transfer list for a send in the wanted state whose list of
// names is exactly this one name, so a send of several files that includes it does not match. The
// result is a copy, which stays valid when the list changes.
std::optional<kit::protocol::TransferInfo> sendOf(kit::model::AppModel& model, const std::string& name, kit::protocol::TransferState state) {
  for (const kit::protocol::TransferInfo& t : model.transfers.get()) {
    if (t.isSend() && t.kind() == state && model.names(t) == std::vector<std::string>{name}) return t;
  }
  return std::nullopt;
}

// Searches by file name at any depth, since only the downloads root is known here. Errors go into
// the error code instead of being thrown: a folder that is missing or changes during the walk ends
// the loop with false, and the polling caller simply asks again. Only the name is checked, not the
// content.
bool arrived(const fs::path& downloads, const std::string& name) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(downloads, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().filename() == name) return true;
  }
  return false;
}

TEST(RealDaemonHistory, EndedTransfersAreListedAndACancelledSendIsSentAgain) {
  marn::test::Sandbox box;
  marn::test::TrustedPair pair(box.path());
  pair.accept_automatically();
  // The pair's own process for A ends before the shell is given A's data directory, so the app
  // takes A's place beside B.
  pair.kill(pair.a());
  // An optional, so that the app can be destroyed and built again on the same directory further
  // down.
  std::optional<DaemonShell> app(std::in_place, pair.a().data_dir.string());
  app->shell().launch();
  // The device list must be non-empty before front() is called on it below.
  ASSERT_TRUE(app->waitFor([&] { return app->model().phase.get().isReady() && !app->model().devices.get().empty(); }));
  ASSERT_TRUE(app->model().has(kit::protocol::MarnFeature::historyStore));
  auto context = std::make_unique<base::Context>(app->model(), app->shell().router());
  const std::string peer = app->model().devices.get().front().deviceId;
  std::unique_ptr<QWidget> page(main::makeHistoryView(*context, nullptr));
  page->resize(820, 900);
  page->show();

  const fs::path outgoing = box.path() / "outgoing";
  fs::create_directories(outgoing);
  marn::test::Sandbox::write_pseudo_random(outgoing / "first.bin", 64 << 10, 3);
  marn::test::Sandbox::write_pseudo_random(outgoing / "second.bin", 64 << 10, 4);
  main::startSend(app->model(), {(outgoing / "first.bin").string()}, {peer});
  // B may be killed only after this wait, or the first send could not reach completed.
  ASSERT_TRUE(app->waitFor([&] { return sendOf(app->model(), "first.bin", kit::protocol::TransferState::completed).has_value(); }))
      << app->model().problem.get().value_or("no problem shown");

  // The second waits for a peer that is gone, and is cancelled there.
  pair.kill(pair.b());
  main::startSend(app->model(), {(outgoing / "second.bin").string()}, {peer});
  std::optional<kit::protocol::TransferInfo> waiting;
  ASSERT_TRUE(app->waitFor([&] {
    for (const kit::protocol::TransferInfo& t : app->model().transfers.get()) {
      // Any state that is not final will do. The entry is copied out, because the cancel below
      // needs it after the list has moved on.
      if (t.isSend() && !t.isFinal() && app->model().names(t) == std::vector<std::string>{"second.bin"}) waiting = t;
    }
    return waiting.has_value();
  }));
  main::startOperation(app->model(), main::TransferOperation::cancel, *waiting);

  // Both entries come from the daemon's history store.
  auto rows = [&] { return page->findChildren<main::HistoryRowView*>(); };
  ASSERT_TRUE(app->waitFor([&] {
    settle();
    return app->model().historyFromCore.get() && app->model().history().size() == 2 && rows().size() == 2;
  })) << app->model().history().size();
  EXPECT_EQ(app->model().historyCount(), 2);

  // After a restart the transfer list has forgotten the cancelled send; the history has not,
  // and offers to send it again.
  page.reset();
  // Taken down from the user to the used: the page was built on the context, and the context on
  // the app's model and router.
  context.reset();
  app.reset();
  // B is back before the app is, so the repeated send has a peer to reach.
  pair.start(pair.b());
  app.emplace(pair.a().data_dir.string());
  app->shell().launch();
  ASSERT_TRUE(app->waitFor([&] { return app->model().phase.get().isReady(); }));
  context = std::make_unique<base::Context>(app->model(), app->shell().router());
  page.reset(main::makeHistoryView(*context, nullptr));
  page->show();
  const QString tryAgain = qtext(kit::strings::L10n::transferRetry());
  QPushButton* retry = nullptr;
  ASSERT_TRUE(app->waitFor([&] {
    settle();
    // Cleared on each poll, because a button found earlier may belong to a row that has since been
    // replaced.
    retry = nullptr;
    for (main::HistoryRowView* row : rows()) {
      auto* b = findByName<QPushButton>(row, tryAgain);
      // Having the button is not enough: a row may hold it hidden, and then it offers nothing.
      if (b != nullptr && !b->isHidden()) retry = b;
    }
    return retry != nullptr;
  })) << "the cancelled send offers Try Again";
  retry->click();
  // Up to 120,000 ms, two minutes. The second file never reached B before, so finding its name
  // there proves that the click sent it.
  EXPECT_TRUE(app->waitFor([&] { return arrived(pair.b().downloads, "second.bin"); }, 120000))
      << app->model().problem.get().value_or("no problem shown");
}

}  // namespace history_e2e_test
}  // namespace marn::ui::test
