#pragma once
// The running guest session: who is connected and how, the session's state, the host's ways
// to send (files, a folder, the clipboard, a typed text; only while the session is ready),
// the guest's offers to answer, the session's transfers, and the end of it.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "app/ui/base/popover.h"
#include "app/ui/sheets/guest_step.h"

class QVBoxLayout;

namespace marn::ui::widgets {
class DetailGroup;
}  // namespace marn::ui::widgets

namespace marn::ui::sheets {

class GuestSessionView : public GuestStep {
public:
  GuestSessionView(base::Context& context, QWidget* parent);
  void show(const kit::model::GuestFlow& flow) override;

private:
  void choose(bool folders);
  void sendClipboard();
  void sendText();
  void enable();
  void showOffers();
  void showTransfers();

  kit::model::GuestFlow::Active session_;
  QLabel* dot_;
  QLabel* path_;
  QLabel* state_;
  QPushButton* resume_;
  QWidget* sendRow_ = nullptr;
  QWidget* textRow_ = nullptr;
  QPushButton* clipboardButton_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QPushButton* sendText_ = nullptr;
  QVBoxLayout* offers_;
  widgets::DetailGroup* transfers_;
  QPointer<base::Popover> clipboard_;
  bool built_ = false;
};

}  // namespace marn::ui::sheets
