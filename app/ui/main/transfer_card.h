#pragma once
// One card of the transfers page: a transfer alone, or a job sent to several devices with a
// line per device. Cards keep no state; the page hands each its row again whenever the model
// changes, and the card updates its labels in place.
#include <map>
#include <string>
#include <utility>

#include <QFrame>

#include "app/kit/model/app_model.h"

class QIcon;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace marn::ui::base {
class Context;
class PlainLabel;
}  // namespace marn::ui::base

namespace marn::ui::widgets {
class ReceivedActions;
class TransferThumb;
}  // namespace marn::ui::widgets

namespace marn::ui::main {

class TransferButtons;
class TransferStateLines;

class TransferCard : public QFrame {
  Q_OBJECT

public:
  TransferCard(base::Context& context, QWidget* parent);

  // Loads what a first card would, a part a turn of the event loop, once per process: for a
  // page, when it is built.
  static void prepare(QWidget& page);

  void show(const kit::model::TransferGroup& row);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  struct Member {
    QWidget* line = nullptr;
    base::PlainLabel* name = nullptr;
    TransferStateLines* states = nullptr;
    TransferButtons* buttons = nullptr;
  };

  void build(bool group);
  void showSingle(const kit::protocol::TransferInfo& transfer);
  void showGroup(const kit::model::TransferGroup& row);
  Member makeMember();
  void showIcon(const QIcon& icon);
  // The actions on what a completed transfer brought: Copy and Save for a text, Open,
  // Preview and Show in Files for received items.
  void buildActions(QVBoxLayout* column);
  void showActions(const kit::protocol::TransferInfo& transfer);

  base::Context& context_;
  std::optional<bool> group_;
  kit::model::TransferGroup row_;
  QWidget* content_ = nullptr;
  QLabel* icon_ = nullptr;
  std::optional<qint64> iconKey_;
  widgets::TransferThumb* thumb_ = nullptr;
  base::PlainLabel* title_ = nullptr;
  QLabel* guest_ = nullptr;
  base::PlainLabel* deviceLine_ = nullptr;
  base::PlainLabel* detail_ = nullptr;
  TransferStateLines* states_ = nullptr;
  TransferButtons* buttons_ = nullptr;
  QWidget* textActions_ = nullptr;
  std::optional<std::pair<std::string, std::string>> textShown_;
  QWidget* receivedRow_ = nullptr;
  widgets::ReceivedActions* received_ = nullptr;
  QPushButton* cancelAll_ = nullptr;
  QVBoxLayout* members_ = nullptr;
  std::map<std::string, Member> memberLines_;
};

}  // namespace marn::ui::main
