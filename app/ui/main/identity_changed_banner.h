#pragma once
// The warning a paired device's detail shows when the device answered with another key than
// the one paired with: both fingerprints, advice, Pair Again… and Remove Trust….
#include <string>


#include "app/ui/main/device_part.h"

namespace marn::ui {

class Context;
class FingerprintLine;
class WrappingLabel;

class IdentityChangedBanner : public DevicePart {
public:
  IdentityChangedBanner(Context& context, std::string deviceId, QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void draw(const kit::protocol::TrustedDevice& device) override;

  WrappingLabel* title_;
  FingerprintLine* saved_;
  FingerprintLine* seen_;
  WrappingLabel* advice_;
};

}  // namespace marn::ui
