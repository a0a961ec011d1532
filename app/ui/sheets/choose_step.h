#pragma once
// The first step of pairing: the three ways (a code through the pairing service, a computer
// on this network, an invitation text), how long this computer stays open for requests, and
// what the pairing service sees.
#include <vector>

#include <QPointer>
#include <QTimer>

#include "app/ui/base/popover.h"
#include "app/ui/sheets/pairing_rules.h"
#include "app/ui/sheets/pairing_step.h"

namespace marn::ui::sheets {

class ChooseStep : public Step {
public:
  ChooseStep(base::Context& context, QWidget* parent);
  void show(const kit::model::PairingFlow& flow) override;
  bool showsService() const { return service_ != nullptr; }

private:
  QWidget* way(const char* symbol, const std::string& title, const std::string& text, QLayout* controls);
  QLayout* codeControls();
  QLayout* invitationControls();
  void showWindowLine();
  void showNearby(NearbyWay way, const std::vector<kit::protocol::NearbyDevice>& unpaired);
  void openServiceInfo();

  QLabel* lead_;
  QLabel* codeNote_;
  QPushButton* learnMore_;
  QWidget* windowLine_;
  QLabel* windowText_;
  QPushButton* waitAgain_;
  QVBoxLayout* nearbyControls_;
  QWidget* nearby_;
  std::optional<NearbyWay> nearbyShown_;
  std::vector<kit::protocol::NearbyDevice> nearbyListed_;
  QPointer<base::Popover> service_;
  QTimer everySecond_;
};

// The pairing service's explanation, as the popover and the service step show it.
QWidget* serviceInfoView(QWidget* parent, bool withHeading);

}  // namespace marn::ui::sheets
