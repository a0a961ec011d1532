#pragma once
// One entry of the history: its picture, title, the other device and the date, the kind and
// size, a text message's content, how it ended, and what can be done with it. It keeps no
// state; the history view hands it the entry again whenever the model changes.
#include <optional>
#include <string>
#include <utility>

#include <QFrame>

#include "app/kit/model/history_row.h"

class QPushButton;

namespace marn::ui::base {
class Context;
class PlainLabel;
class WrappingLabel;
}  // namespace marn::ui::base

namespace marn::ui::widgets {
class GuestBadge;
class ReceivedActions;
class TransferThumb;
}  // namespace marn::ui::widgets

namespace marn::ui::main {

class HistoryRowView : public QFrame {
  Q_OBJECT

public:
  static constexpr int thumbSide = 40;

  HistoryRowView(base::Context& context, QWidget* parent);

  void setEntry(const kit::model::HistoryRow& entry);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  base::Context& context_;
  kit::protocol::TransferInfo transfer_;
  widgets::TransferThumb* thumb_;
  base::PlainLabel* title_;
  widgets::GuestBadge* guest_;
  base::PlainLabel* direction_;
  base::PlainLabel* detail_;
  // The text box and its actions, made again only when the text or its sender changes.
  QWidget* textSlot_;
  std::optional<std::pair<std::string, std::string>> shownText_;
  base::WrappingLabel* outcome_;
  widgets::ReceivedActions* received_;
  QPushButton* retry_;
  QPushButton* remove_;
};

}  // namespace marn::ui::main
