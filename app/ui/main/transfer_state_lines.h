#pragma once
// The lines under a transfer's title (its state, why it waits, the answer countdown, counts,
// progress) as labels in the card's column. The answer countdown redraws itself every second
// from the model's clock.
#include <vector>

#include <QTimer>
#include <QWidget>

#include "app/kit/protocol/transfers.h"
#include "app/ui/main/transfer_state_texts.h"

namespace marn::kit::model {
class AppModel;
}  // namespace marn::kit::model

namespace marn::ui::main {

class TransferStateLines : public QWidget {
  Q_OBJECT

public:
  // `spacing`: between lines, as the card that holds them has it.
  TransferStateLines(const kit::model::AppModel& model, int spacing, QWidget* parent);

  void show(const kit::protocol::TransferInfo& transfer);
  // One step of the countdown; the timer calls it once a second while a countdown shows.
  void tick();
  const std::vector<StateLine>& lines() const { return lines_; }

private:
  void draw();

  const kit::model::AppModel& model_;
  kit::protocol::TransferInfo transfer_;
  std::vector<StateLine> lines_;
  std::vector<QWidget*> shown_;
  QTimer timer_;
};

}  // namespace marn::ui::main
