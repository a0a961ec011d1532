// The transfers page, the device chooser, the text composer and a device's send area.
#include <algorithm>

#include <QImage>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/ui/main/send_to_view.h"
#include "app/ui/main/text_composer.h"
#include "app/ui/main/transfers_view.h"
#include "app/ui/sheets/text_send_box.h"
#include "app/ui/widgets/send_area.h"
#include "app/ui/widgets/thumbnails.h"
#include "tests/ui/support/screens.h"

namespace {

// Wraps the widget that make builds in a plain window without margins and sizes it in one of three
// ways. make is a plain function pointer, so the lambdas passed in cannot capture anything; that
// is why the world is handed to them as an argument.
QWidget* sendingScreenHolding(QWidget* (*make)(marn::ui::test::UiWorld&, QWidget*), marn::ui::test::UiWorld& world,
                              QSize size) {
  auto* window = new QWidget;
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(make(world, window));
  // The size picks the case: {} is a QSize of -1 x -1, which is invalid, so the window takes its
  // natural size; {520, 0} is valid with height 0, so the height is worked out from the width;
  // {820, 1100} is used as it is. heightForWidth gives -1 when the content's height does not
  // depend on its width, and then the minimum size hint wins. The content must already be in the
  // layout for this to work.
  if (!size.isValid()) {
    window->adjustSize();
  } else if (size.height() == 0) {
    // A wrapping text needs the height its width gives it.
    window->resize(size.width(), std::max(window->heightForWidth(size.width()), window->minimumSizeHint().height()));
  } else {
    window->resize(size);
  }
  return window;
}

}  // namespace

MARN_UI_SCREEN(transfers_overview, "transfers-overview") {
  return sendingScreenHolding(
      [](marn::ui::test::UiWorld& w, QWidget* parent) {
        return marn::ui::main::makeTransfersView(w.context(), std::nullopt, parent);
      },
      world, {820, 1100});
}

MARN_UI_SCREEN(transfers_queued, "transfers-queued") {
  return sendingScreenHolding(
      [](marn::ui::test::UiWorld& w, QWidget* parent) {
        // Naming a list narrows the view to it, where transfers_overview passes std::nullopt.
        return marn::ui::main::makeTransfersView(w.context(), marn::kit::protocol::TransferList::queued, parent);
      },
      world, {820, 600});
}

MARN_UI_SCREEN(send_to_files, "send-to-files") {
  return sendingScreenHolding(
      [](marn::ui::test::UiWorld& w, QWidget* parent) {
        // The request is built inside the lambda because nothing can be captured. It mixes paths
        // with a file extension and one without, "/home/u/Music".
        const marn::kit::model::SendRequest request(
            std::vector<std::string>{"/home/u/Report.pdf", "/home/u/photo.jpg", "/home/u/Music", "/home/u/a.txt",
                                     "/home/u/b.txt", "/home/u/c.txt"},
            marn::kit::model::SendRequest::Origin::toolbar);
        return marn::ui::main::makeSendToView(w.context(), request, parent);
      },
      world, {});
}

MARN_UI_SCREEN(text_composer, "text-composer") {
  return sendingScreenHolding(
      [](marn::ui::test::UiWorld& w, QWidget* parent) { return marn::ui::main::makeTextComposer(w.context(), {}, parent); },
      world, {});
}

MARN_UI_SCREEN(send_area, "send-area") {
  return sendingScreenHolding(
      [](marn::ui::test::UiWorld& w, QWidget* parent) {
        // A copy of the device serves both the send area and the text box inside it, so the two
        // are for the same device. The box is created without a parent and handed straight to
        // makeSendArea.
        const marn::kit::protocol::TrustedDevice device = w.model().devices.get().front();
        return marn::ui::widgets::makeSendArea(w.context(), device, marn::ui::sheets::makeTextSendBox(w.context(), device, nullptr), parent);
      },
      world, {520, 0});
}

// Finished cards with what they offer: a received picture (Open, Preview, Show in Files and
// its thumbnail once made), a received link (Copy, Open Link, Save) and a receive whose items
// were moved away.
MARN_UI_SCREEN(transfers_finished_actions, "transfers-finished-actions") {
  // Static, because the folder is deleted with its object: a local one would take the picture away
  // on return, while the screen is still to be shown.
  static QTemporaryDir folder;
  QImage picture(120, 80, QImage::Format_RGB32);
  picture.fill(QColor(0x2e, 0x86, 0xc1));
  picture.save(folder.filePath(QStringLiteral("Harbour at dusk.png")), "PNG");
  // Builds a completed transfer from the first device, with bytesDone equal to totalBytes. The
  // callers vary the id and the saved names, and those names decide which case a card shows:
  // "Harbour at dusk.png" was written to the destination folder above, "Minutes.odt" never was.
  auto finished = [&](const char* id, const char* direction, std::vector<std::string> saved) {
    marn::kit::protocol::TransferInfo t;
    t.transferId = id;
    t.direction = direction;
    t.state = "completed";
    t.deviceId = world.model().devices.get().front().deviceId;
    t.deviceName = world.model().devices.get().front().name();
    t.destination = folder.path().toStdString();
    t.entryCount = 1;
    t.totalBytes = 48213;
    t.bytesDone = 48213;
    t.savedAs = std::move(saved);
    return t;
  };
  // Nothing was saved for a received text, so savedAs is empty and the content travels in text.
  marn::kit::protocol::TransferInfo link = finished("finished-link", "receive", {});
  link.payload = "text";
  link.text = "https://example.org/tickets/2291";
  // Inserting at the front keeps the world's own transfers and puts these three before them, in
  // the order photo, link, missing file.
  world.model().transfers.mutate([&](std::vector<marn::kit::protocol::TransferInfo>& all) {
    all.insert(all.begin(), {finished("finished-photo", "receive", {"Harbour at dusk.png"}), link,
                             finished("finished-gone", "receive", {"Minutes.odt"})});
  });
  // The thumbnail is made by the decoding helper; the picture waits for it (a few seconds at most).
  const std::string photo = folder.filePath(QStringLiteral("Harbour at dusk.png")).toStdString();
  // Each round asks for the image first and runs the event loop only if it is not there yet, so
  // that the helper's answer can be handled. After 300 rounds the screen goes on without the
  // thumbnail instead of hanging.
  for (int wait = 0; wait < 300 && !marn::ui::widgets::Thumbnails::shared().image(photo); ++wait) {
    marn::ui::test::runEventLoop(20);
  }
  return sendingScreenHolding(
      [](marn::ui::test::UiWorld& w, QWidget* parent) {
        return marn::ui::main::makeTransfersView(w.context(), marn::kit::protocol::TransferList::completed, parent);
      },
      world, {820, 900});
}
