// The transfers page, the device chooser, the text composer and a device's send area.
#include <algorithm>

#include <QVBoxLayout>

#include "app/ui/main/send_to_view.h"
#include "app/ui/main/text_composer.h"
#include "app/ui/main/transfers_view.h"
#include "app/ui/sheets/text_send_box.h"
#include "app/ui/widgets/send_area.h"
#include "tests/ui/support/screens.h"

namespace {

QWidget* sendingScreenHolding(QWidget* (*make)(marn::ui::test::UiWorld&, QWidget*), marn::ui::test::UiWorld& world,
                              QSize size) {
  auto* window = new QWidget;
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(make(world, window));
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
        return marn::ui::makeTransfersView(w.context(), std::nullopt, parent);
      },
      world, {820, 1100});
}

MARN_UI_SCREEN(transfers_queued, "transfers-queued") {
  return sendingScreenHolding(
      [](marn::ui::test::UiWorld& w, QWidget* parent) {
        return marn::ui::makeTransfersView(w.context(), marn::kit::TransferList::queued, parent);
      },
      world, {820, 600});
}

MARN_UI_SCREEN(send_to_files, "send-to-files") {
  return sendingScreenHolding(
      [](marn::ui::test::UiWorld& w, QWidget* parent) {
        const marn::kit::SendRequest request(
            std::vector<std::string>{"/home/u/Report.pdf", "/home/u/photo.jpg", "/home/u/Music", "/home/u/a.txt",
                                     "/home/u/b.txt", "/home/u/c.txt"},
            marn::kit::SendRequest::Origin::toolbar);
        return marn::ui::makeSendToView(w.context(), request, parent);
      },
      world, {});
}

MARN_UI_SCREEN(text_composer, "text-composer") {
  return sendingScreenHolding(
      [](marn::ui::test::UiWorld& w, QWidget* parent) { return marn::ui::makeTextComposer(w.context(), {}, parent); },
      world, {});
}

MARN_UI_SCREEN(send_area, "send-area") {
  return sendingScreenHolding(
      [](marn::ui::test::UiWorld& w, QWidget* parent) {
        const marn::kit::TrustedDevice device = w.model().devices.get().front();
        return marn::ui::makeSendArea(w.context(), device, marn::ui::makeTextSendBox(w.context(), device, nullptr), parent);
      },
      world, {520, 0});
}
