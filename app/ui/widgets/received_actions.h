#pragma once
// What a finished receive offers for the items it saved: Open, Preview and Show in File
// Manager, or "Moved or deleted" once every item is gone. Open shows the items in the file
// manager instead when one of them could start a program, unless the history says they
// open safely.
#include <string>
#include <vector>

#include <QWidget>

#include "app/kit/protocol/transfers.h"

class QLabel;
class QPushButton;

namespace marn::ui::base {
class Context;
}  // namespace marn::ui::base

namespace marn::ui::widgets {

// Whether a saved item may go straight to the desktop's default handler: a folder (but one
// named like a macOS application), or a picture, PDF, plain text, audio or video file that
// is no program, script or desktop launcher and has no execute permission.
bool isViewable(const std::string& path);

// The saved paths at which a file or folder exists now, in their order.
std::vector<std::string> presentPaths(const std::vector<std::string>& saved);

// Open: the first five items with their handlers, or all of them revealed (see above).
inline constexpr std::size_t kOpenedAtOnce = 5;
void openReceived(base::Context& context, bool opensSafely, const std::vector<std::string>& present);

class ReceivedActions : public QWidget {
  Q_OBJECT

public:
  ReceivedActions(base::Context& context, QWidget* parent);

  // The present items are looked up now; the buttons act on that list.
  void setTransfer(const kit::protocol::TransferInfo& transfer);

private:
  base::Context& context_;
  kit::protocol::TransferInfo transfer_;
  std::vector<std::string> present_;
  QPushButton* open_;
  QPushButton* preview_;
  QPushButton* reveal_;
  QLabel* missing_;
};

}  // namespace marn::ui::widgets
